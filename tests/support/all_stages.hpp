// The fields a run reports, collected as the exports and pictures take them,
// for tests that make the fields by hand: every stage of the deck's run in
// the report's order, each taken from its slab of z.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/stage.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/output/export.hpp"

namespace testkit {

// The mean and variance a variogram page shows for a field.
struct Moments {
  float mean = 0.0f;
  float variance = 0.0f;
};

// Raw and transformed field of each variable (slab k), then, in a
// conditioned run, the conditioned field of each variable and, with two
// variables, their sum (slab 3). m[k - 1] are the moments of slab k.
inline bandsim::FieldCollection all_stages(const bandsim::Deck& d, const bandsim::ZGrid& z,
                                           const std::array<Moments, bandsim::MAXVAR + 1>& m) {
  using bandsim::Stage;
  using bandsim::StageView;
  bandsim::FieldCollection c;
  const auto at = [&m](int32_t slab) { return m[static_cast<std::size_t>(slab - 1)]; };
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    c.record(d, z, StageView{Stage::Raw, k, k, 0, at(k).mean, at(k).variance});
    c.record(d, z, StageView{Stage::Transformed, k, k, 0, at(k).mean, at(k).variance});
  }
  if (!d.conditioned()) return c;
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    c.record(d, z, StageView{Stage::Conditioned, k, k, 0, at(k).mean, at(k).variance});
  }
  if (d.NVAR == 2) c.record(d, z, StageView{Stage::PairSum, 3, 1, 2, at(3).mean, at(3).variance});
  return c;
}

}  // namespace testkit
