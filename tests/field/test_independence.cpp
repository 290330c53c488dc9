// Neighbouring realisations are independent: neither their values nor their
// lines' frequencies (what makes a realisation's own variogram) are related.
//
// Two statistics over a sequence of N realisations on a small grid:
//  - the mean over k of c_k = the spatial mean of z_k(x) z_{k+L}(x) (z the
//    field less its model mean, over its sill), against its own standard
//    error: shared phases or overlapping counters make it non-zero;
//  - the lag-L autocorrelation of the realisations' own covariances at a few
//    separations (the largest of them), whose null standard error is
//    1 / sqrt(N): shared line directions (or a quasi-random sequence carried
//    on from one realisation to the next) give neighbouring realisations the
//    same covariance.
// Their power is shown on sequences whose pairs of realisations share their
// lines' directions and lengths (with their own phases), or one whole line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"
#include "lines.hpp"

namespace bandsim::field {
namespace {

constexpr int64_t kSide = 24;
constexpr int64_t kRealisations = 3000;
constexpr double kSill = 1.5;
constexpr double kMean = 2.0;
constexpr double kTolerance = 4.0;  // standard errors

FieldRun small_run() {
  FieldRun run;
  run.grid.columns = kSide;
  run.grid.rows = kSide;
  run.grid.cell_x = 1.0;
  run.grid.cell_y = 1.0;
  run.variables = {{"z", "", kMean}};
  run.model.nvar = 1;
  run.model.structures = {{models::Shape::spherical, {4.0, 3.0, 30.0}, 0.5, {kSill}}};
  run.simulation.seed = 20261226;
  // Few lines: a realisation's own covariance then varies most, and so does
  // what shared lines carry from one realisation to the next.
  run.simulation.lines = 24;
  return run;
}

// The field of a set of lines at the grid's nodes, as the engine sums it.
std::vector<double> field_of(const FieldRun& run, const LineSet& ls) {
  const double amp = std::sqrt(kSill * 2.0 / static_cast<double>(ls.wx.size()));
  std::vector<double> z(static_cast<std::size_t>(kSide * kSide), kMean);
  for (int64_t r = 0; r < kSide; ++r)
    for (int64_t c = 0; c < kSide; ++c) {
      const double x = run.grid.x_of(c) - run.grid.origin_x;
      const double y = run.grid.y_of(r) - run.grid.origin_y;
      double s = 0.0;
      for (std::size_t l = 0; l < ls.wx.size(); ++l) s += std::cos(ls.wx[l] * x + ls.wy[l] * y + ls.phase[l]);
      z[static_cast<std::size_t>(r * kSide + c)] += amp * s;
    }
  return z;
}

struct Dependence {
  double product_t[3];     // mean of c_k over its standard error, lags 1..3
  double covariance_r[3];  // the largest autocorrelation of the covariances, lags 1..3
  double covariance_se;    // 1 / sqrt(N)
};

// The covariance of a realisation at a few lags (dx, dy) in nodes, from the
// model's mean and sill.
constexpr int kLags = 4;
constexpr int64_t kLag[kLags][2] = {{1, 0}, {0, 1}, {2, 1}, {1, -2}};

Dependence measure(const std::function<std::vector<double>(int64_t)>& realisation) {
  std::vector<std::vector<double>> z(kRealisations);
  std::vector<std::vector<double>> cov(kLags, std::vector<double>(kRealisations));
  for (int64_t k = 0; k < kRealisations; ++k) {
    std::vector<double>& v = z[static_cast<std::size_t>(k)];
    v = realisation(k);
    for (double& x : v) x = (x - kMean) / std::sqrt(kSill);
    for (int h = 0; h < kLags; ++h) {
      double s = 0.0;
      int64_t n = 0;
      for (int64_t r = std::max<int64_t>(0, -kLag[h][1]); r < kSide - std::max<int64_t>(0, kLag[h][1]); ++r)
        for (int64_t c = 0; c < kSide - kLag[h][0]; ++c, ++n)
          s += v[static_cast<std::size_t>(r * kSide + c)] *
               v[static_cast<std::size_t>((r + kLag[h][1]) * kSide + c + kLag[h][0])];
      cov[static_cast<std::size_t>(h)][static_cast<std::size_t>(k)] = s / static_cast<double>(n);
    }
  }
  Dependence d{};
  d.covariance_se = 1.0 / std::sqrt(static_cast<double>(kRealisations));
  for (int lag = 1; lag <= 3; ++lag) {
    const auto n = static_cast<std::size_t>(kRealisations - lag);
    std::vector<double> c(n);
    double cm = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::vector<double>& a = z[k];
      const std::vector<double>& b = z[k + static_cast<std::size_t>(lag)];
      double s = 0.0;
      for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
      cm += (c[k] = s / static_cast<double>(a.size()));
    }
    cm /= static_cast<double>(n);
    double cs = 0.0;
    for (double x : c) cs += (x - cm) * (x - cm);
    d.product_t[lag - 1] = cm / std::sqrt(cs / static_cast<double>(n - 1) / static_cast<double>(n));
    d.covariance_r[lag - 1] = 0.0;
    for (const std::vector<double>& g : cov) {
      double gm = 0.0;
      for (double x : g) gm += x;
      gm /= static_cast<double>(g.size());
      double g0 = 0.0, gl = 0.0;
      for (std::size_t k = 0; k < g.size(); ++k) g0 += (g[k] - gm) * (g[k] - gm);
      for (std::size_t k = 0; k < n; ++k) gl += (g[k] - gm) * (g[k + static_cast<std::size_t>(lag)] - gm);
      if (std::fabs(gl / g0) > std::fabs(d.covariance_r[lag - 1])) d.covariance_r[lag - 1] = gl / g0;
    }
  }
  return d;
}

TEST(FieldIndependence, NeighbouringRealisationsAreIndependent) {
  const FieldRun run = small_run();
  const FieldEngine engine(run);
  const LinePlan plan = make_line_plan(run.model.structures[0], 0, run.simulation.lines);

  // The evaluator below sums the engine's own lines.
  {
    std::vector<double> grid(engine.values_per_realisation());
    engine.realise(7, grid.data(), nullptr);
    LineSet ls;
    make_lines(run.simulation.seed, 7, plan, 0, ls);
    const std::vector<double> mine = field_of(run, ls);
    for (std::size_t i = 0; i < grid.size(); ++i) ASSERT_NEAR(grid[i], mine[i], 1e-9) << i;
  }

  const Dependence engine_d = measure([&](int64_t k) {
    std::vector<double> out(engine.values_per_realisation());
    engine.realise(k, out.data(), nullptr);
    return out;
  });
  for (int l = 0; l < 3; ++l) {
    EXPECT_LT(std::fabs(engine_d.product_t[l]), kTolerance) << "lag " << l + 1;
    EXPECT_LT(std::fabs(engine_d.covariance_r[l]), kTolerance * engine_d.covariance_se) << "lag " << l + 1;
  }

  // Power: realisations 2j and 2j + 1 share their lines' frequencies (the
  // same rotation, shift and lengths), each with its own phases.
  const Dependence shared_d = measure([&](int64_t k) {
    LineSet ls, own;
    make_lines(run.simulation.seed, k - k % 2, plan, 0, ls);
    make_lines(run.simulation.seed, k, plan, 0, own);
    ls.phase = own.phase;
    return field_of(run, ls);
  });
  EXPECT_GT(std::fabs(shared_d.covariance_r[0]), kTolerance * shared_d.covariance_se);
  // And realisations 2j + 1 whose first line of 24 is that of 2j (as
  // overlapping counters would make it): values correlated by 1/24.
  const Dependence overlap_d = measure([&](int64_t k) {
    LineSet ls, first;
    make_lines(run.simulation.seed, k, plan, 0, ls);
    make_lines(run.simulation.seed, k - k % 2, plan, 0, first);
    ls.wx[0] = first.wx[0];
    ls.wy[0] = first.wy[0];
    ls.phase[0] = first.phase[0];
    return field_of(run, ls);
  });
  EXPECT_GT(overlap_d.product_t[0], kTolerance);
}

}  // namespace
}  // namespace bandsim::field
