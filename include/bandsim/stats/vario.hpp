// Moments and the row-direction experimental semivariogram of one field:
// the computation behind the report's variogram page, the exports and the
// pictures.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/limits.hpp"
#include "bandsim/core/zgrid.hpp"

namespace bandsim {

// What the variogram page prints of a field. Lag class L pairs nodes L x
// LAGINC columns apart within a row (LAGINC = NCOL / 20); a class counts at
// most MAXPAIRS + 1 pairs; GAM is 0.0 for a class without pairs.
struct RowVariogram {
  int32_t LAGINC = 0;
  std::array<float, NLAG> GAM{};
  std::array<int32_t, NLAG> NP{};
};

struct VarioResult {
  float FMEAN = 0.0f;  // mean of the nodes
  float FVAR = 0.0f;   // variance of the nodes, divided by NROW x NCOL - 1
  RowVariogram gamma{};
};

// The mean, the variance and the row variogram of a field, with the sums of
// the variogram page: each term in extended precision, each sum stored in
// single precision, nodes rows outer. Throws Failure for a grid outside the
// tables or of one node (no variance).
VarioResult vario_of(const SlabView& f);

// Only the mean and variance of vario_of (the gamma left empty): what the
// transformation of an unreported field needs.
VarioResult moments_of(const SlabView& f);

}  // namespace bandsim
