// Grid geometry of a Deck: node centres and the node that holds a point,
// with the arithmetic of grid.hpp and export.hpp (which work on the run's
// Tables), so that ensemble outputs place values exactly where the report
// and the per-run exports do.
#pragma once

#include <cstdint>

#include "bandsim/deck.hpp"

namespace bandsim {

// Truncates x toward zero into 1..hi: values at or below 0 give 1, values
// above hi give hi; NaN gives 1.
inline int32_t deck_clamp_index(long double x, int32_t hi) {
  if (!(x >= 1.0L)) return 1;
  if (x >= static_cast<long double>(hi)) return hi;
  return static_cast<int32_t>(x);
}

// North edge of the cells: DY * 0.5 + YMAX, in single precision.
inline float deck_ytop(const Deck& d) {
  return static_cast<float>(static_cast<long double>(d.DY) * 0.5L + static_cast<long double>(d.YMAX));
}
// West edge of the cells: XMIN - DX * 0.5, in single precision.
inline float deck_xleft(const Deck& d) {
  return static_cast<float>(static_cast<long double>(d.XMIN) - static_cast<long double>(d.DX) * 0.5L);
}

// Node centre east of column col and north of row row (single precision).
inline float deck_node_east(const Deck& d, int32_t col) {
  return static_cast<float>(static_cast<long double>(d.DX) * static_cast<long double>(col) +
                            static_cast<long double>(deck_xleft(d)));
}
inline float deck_node_north(const Deck& d, int32_t row) {
  return static_cast<float>(static_cast<long double>(deck_ytop(d)) -
                            static_cast<long double>(d.DY) * static_cast<long double>(row));
}

// The node whose cell holds (east, north), clamped to the grid: the rule
// the test-location listing uses.
struct GridNode {
  int32_t row = 1;
  int32_t col = 1;
};
inline GridNode deck_node_of(const Deck& d, float east, float north) {
  const long double ytop = deck_ytop(d);
  const long double xleft = deck_xleft(d);
  GridNode n;
  n.row = deck_clamp_index((ytop - static_cast<long double>(north)) / static_cast<long double>(d.DY), d.NROW);
  n.col = deck_clamp_index((static_cast<long double>(east) - xleft) / static_cast<long double>(d.DX), d.NCOL);
  return n;
}

}  // namespace bandsim
