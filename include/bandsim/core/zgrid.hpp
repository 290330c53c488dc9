// The simulated fields of one realisation: NROW x NCOL nodes in up to
// MAXSLAB slabs (one per variable, then the sum of the pair).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/core/limits.hpp"

namespace bandsim {

// The layout of every table with a value per node (the slabs of ZGRID, the
// summaries, the exported fields, the weights, the line positions): node
// (row, col), 1-based, of a MAXROW x MAXCOL table at node_index(row, col),
// rows fastest; table k (1-based) of a stack of them starts k - 1 tables in.
inline constexpr int32_t node_index(int32_t row, int32_t col) { return (row - 1) + MAXROW * (col - 1); }
inline constexpr int32_t node_index(int32_t row, int32_t col, int32_t k) {
  return node_index(row, col) + MAXROW * MAXCOL * (k - 1);
}

// A field of NROW x NCOL nodes stored as a slab: node (i, j) at
// Z[node_index(i, j)].
struct SlabView {
  const float* Z = nullptr;
  int32_t NROW = 0;
  int32_t NCOL = 0;
  float z(int32_t i, int32_t j) const { return Z[node_index(i, j)]; }
};

struct ZGrid {
  // 50 rows x 50 columns x 3 slabs, first index fastest.
  std::array<float, MAXROW * MAXCOL * MAXSLAB> ZGRID{};

  float& zgrid(int32_t i, int32_t j, int32_t k) { return ZGRID[static_cast<std::size_t>(node_index(i, j, k))]; }
  float zgrid(int32_t i, int32_t j, int32_t k) const { return ZGRID[static_cast<std::size_t>(node_index(i, j, k))]; }
  // Slab K (1..MAXSLAB) as a field of nrow x ncol nodes.
  SlabView slab(int32_t K, int32_t nrow, int32_t ncol) const {
    return SlabView{&ZGRID[static_cast<std::size_t>(node_index(1, 1, K))], nrow, ncol};
  }
};

}  // namespace bandsim
