// A small hand-made ensemble for the picture tests: two conditioned
// variables on 6 rows x 20 columns of 10 x 10, summarised over three
// realisations, with a field of a classic run on the same grid.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bandsim/core/zgrid.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/stats/summary.hpp"
#include "support/deck_builder.hpp"

namespace ensemble_fixture {

using namespace bandsim;

// Node centres: east 5 + 10 (c - 0.5), north 55 - 10 (r - 0.5).
inline testkit::DeckSpec deck_spec() {
  testkit::DeckSpec d;
  d.nvar = 2;
  d.nrow = 6;
  d.ncol = 20;
  d.dx = 10.0f;
  d.dy = 10.0f;
  d.xmin = 5.0f;
  d.ymax = 55.0f;
  d.seed = 12345.0;
  d.var[0].tmean = 0.0f;
  d.var[1].tmean = 10.0f;
  d.var[0].tvar = 1.0f;
  d.var[1].tvar = 4.0f;
  d.var[0].vnoise = 0.0f;
  d.var[1].vnoise = 0.04f;
  d.icond = 1;
  d.itest = 1;
  d.iunder = 1;
  d.vmodel[0] = testkit::ModelSpec{0.1f, 1.0f, 60.0f, 0.0f, 1.0f};
  d.vmodel[1] = testkit::ModelSpec{0.2f, 4.0f, 80.0f, 0.0f, 1.0f};
  d.pmodel = testkit::ModelSpec{0.3f, 5.0f, 70.0f, 0.0f, 1.0f};
  // Datum 1 at node (2, 3), datum 2 at node (5, 15) without variable 2.
  d.data = {testkit::DatumSpec{{1.5f, 12.0f}, 45.0f, 25.0f}, testkit::DatumSpec{{-0.5f, 0.0f}, 15.0f, 145.0f}};
  d.tests = {testkit::TestSpec{100.0f, 30.0f}};
  return d;
}
inline std::unique_ptr<Deck> deck(const testkit::DeckSpec& spec = deck_spec()) {
  return std::make_unique<Deck>(testkit::read_deck(spec));
}

// The probability of the exceedance map of variable k, threshold j at a node:
// 0.2 at column 1 to 0.6 at column 20 (plus 0.1 j), never 0 or 1.
inline float probability(int32_t k, int32_t j, int32_t c) {
  return 0.2f + 0.4f * static_cast<float>(c - 1) / 19.0f + 0.1f * static_cast<float>(j) + 0.01f * static_cast<float>(k);
}

inline std::unique_ptr<EnsembleSummary> summary(const Deck& d) {
  auto s = std::make_unique<EnsembleSummary>();
  s->first = 1;
  s->count = 3;
  s->nvar = 2;
  s->conditioned = true;
  s->request.count = 3;
  s->request.first = 1;
  s->request.thresholds = {{0, 1.0f, "1"}, {2, 12.5f, "12.5"}};
  for (int32_t k = 1; k <= 2; ++k) {
    VariableSummary& v = s->vars[static_cast<std::size_t>(k - 1)];
    v.var = k;
    const float m = d.TMEAN[static_cast<std::size_t>(k - 1)];
    for (int32_t r = 1; r <= d.NROW; ++r) {
      for (int32_t c = 1; c <= d.NCOL; ++c) {
        v.mean.z(r, c) = m + 0.1f * static_cast<float>(c) - 0.2f * static_cast<float>(r);
        v.variance.z(r, c) = 0.05f * static_cast<float>(r + c);
      }
    }
    for (const double q : s->request.quantiles) {
      NodeMap map;
      for (int32_t r = 1; r <= d.NROW; ++r) {
        for (int32_t c = 1; c <= d.NCOL; ++c) map.z(r, c) = v.mean.z(r, c) + static_cast<float>(2.0 * (q - 0.5));
      }
      v.quantile.push_back(map);
    }
    v.thresholds = k == 1 ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1};
    for (std::size_t j = 0; j < v.thresholds.size(); ++j) {
      NodeMap map;
      for (int32_t r = 1; r <= d.NROW; ++r) {
        for (int32_t c = 1; c <= d.NCOL; ++c) map.z(r, c) = probability(k, static_cast<int32_t>(j), c);
      }
      v.exceed.push_back(map);
    }
    // 20 columns: LAGINC 1; class 20 has no pair.
    v.LAGINC = 1;
    const float sill = d.VMODEL[static_cast<std::size_t>(k - 1)].SILL;
    for (int32_t L = 1; L <= NLAG; ++L) {
      const auto i = static_cast<std::size_t>(L - 1);
      v.NP[i] = L < 20 ? 6 * (20 - L) : 0;
      v.gam_mean[i] = L < 20 ? sill * (1.0f - std::exp(-static_cast<float>(L) / 4.0f)) : 0.0f;
      v.gam_p05[i] = 0.8f * v.gam_mean[i];
      v.gam_p95[i] = 1.2f * v.gam_mean[i];
    }
    v.has_model = true;
    for (int32_t n = 0; n < 3; ++n) {
      std::array<float, NLAG> g{};
      for (std::size_t i = 0; i < g.size(); ++i) g[i] = v.gam_mean[i] * (0.9f + 0.1f * static_cast<float>(n));
      v.vario_curves.push_back(g);
      std::array<float, NCDF> f{};
      const float sd = std::sqrt(d.TVAR[static_cast<std::size_t>(k - 1)]);
      for (int32_t p = 0; p < NCDF; ++p) {
        f[static_cast<std::size_t>(p)] =
            m + sd * (-2.5f + 5.0f * static_cast<float>(p) / (NCDF - 1)) + 0.1f * static_cast<float>(n);
      }
      v.cdf_curves.push_back(f);
    }
    v.of_mean = Spread{m - 0.2f, m - 0.1f, m, m + 0.1f, m + 0.2f};
    v.of_variance = Spread{0.8f * sill, 0.85f * sill, 0.95f * sill, 1.05f * sill, 1.1f * sill};
  }
  return s;
}

// A classic run's conditioned field of variable 1 on the grid of the deck.
inline FieldCollection fields(const Deck& d) {
  auto z = std::make_unique<ZGrid>();
  for (int32_t r = 1; r <= d.NROW; ++r) {
    for (int32_t c = 1; c <= d.NCOL; ++c) z->zgrid(r, c, 1) = std::sin(0.3f * static_cast<float>(r * c));
  }
  FieldCollection c;
  c.record(d, *z, StageView{Stage::Conditioned, 1, 1, 0, 0.1f, 0.9f});
  return c;
}

}  // namespace ensemble_fixture
