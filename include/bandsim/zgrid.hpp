// The simulated fields of one realisation: NROW x NCOL nodes in up to
// MAXSLAB slabs (one per variable, then the sum of the pair).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/core/limits.hpp"

namespace bandsim {

// A field of NROW x NCOL nodes stored as a slab: node (i, j) at
// Z[(i - 1) + MAXROW x (j - 1)].
struct SlabView {
  const float* Z = nullptr;
  int32_t NROW = 0;
  int32_t NCOL = 0;
  float z(int32_t i, int32_t j) const { return Z[(i - 1) + MAXROW * (j - 1)]; }
};

struct ZGrid {
  // 50 rows x 50 columns x 3 slabs, first index fastest.
  std::array<float, MAXROW * MAXCOL * MAXSLAB> ZGRID{};

  float& zgrid(int32_t i, int32_t j, int32_t k) {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
  float zgrid(int32_t i, int32_t j, int32_t k) const {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
  // Slab K (1..MAXSLAB) as a field of nrow x ncol nodes.
  SlabView slab(int32_t K, int32_t nrow, int32_t ncol) const {
    return SlabView{&ZGRID[static_cast<std::size_t>(MAXROW * MAXCOL * (K - 1))], nrow, ncol};
  }
};

}  // namespace bandsim
