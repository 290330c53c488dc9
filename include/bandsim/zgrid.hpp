// The simulated fields of one realisation: NROW x NCOL nodes in up to
// MAXSLAB slabs (one per variable, then the sum of the pair).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/limits.hpp"

namespace bandsim {

struct ZGrid {
  // 50 rows x 50 columns x 3 slabs, first index fastest.
  std::array<float, MAXROW * MAXCOL * MAXSLAB> ZGRID{};

  float& zgrid(int32_t i, int32_t j, int32_t k) {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
  float zgrid(int32_t i, int32_t j, int32_t k) const {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
};

}  // namespace bandsim
