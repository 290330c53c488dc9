// Grid geometry shared by the conditioning and the test-location listing.
#pragma once

#include <cstdint>

#include "bandsim/tables.hpp"

namespace bandsim {

// Truncates x toward zero into 1..hi: values at or below 0 give 1, values
// above hi give hi. Safe for any finite or infinite x (NaN gives 1).
inline int32_t clamp_index(long double x, int32_t hi) {
  if (!(x >= 1.0L)) return 1;  // below 1 after truncation, or NaN
  if (x >= static_cast<long double>(hi)) return hi;
  return static_cast<int32_t>(x);
}

// North edge of the cells: DY * 0.5 + YMAX, in single precision.
inline float grid_ytop(const Tables& t) {
  return static_cast<float>(static_cast<long double>(t.DY) * 0.5L + static_cast<long double>(t.YMAX));
}
// West edge of the cells: XMIN - DX * 0.5, in single precision.
inline float grid_xleft(const Tables& t) {
  return static_cast<float>(static_cast<long double>(t.XMIN) - static_cast<long double>(t.DX) * 0.5L);
}

// The node (row, column) whose cell holds (east, north): the node at the
// point or less than one cell north and west of it, clamped to the grid.
struct Node {
  int32_t row = 1;
  int32_t col = 1;
};
inline Node node_of(const Tables& t, float east, float north) {
  const long double ytop = grid_ytop(t);
  const long double xleft = grid_xleft(t);
  Node n;
  n.row = clamp_index((ytop - static_cast<long double>(north)) / static_cast<long double>(t.DY), t.NROW);
  n.col = clamp_index((static_cast<long double>(east) - xleft) / static_cast<long double>(t.DX), t.NCOL);
  return n;
}

}  // namespace bandsim
