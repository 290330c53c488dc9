// Grid geometry: the check of the grid size, the cell edges, the node that
// holds a point and the centres of the nodes.
#pragma once

#include <cstdint>
#include <string>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/precision.hpp"

namespace bandsim {

// A grid of 1..MAXROW rows and 1..MAXCOL columns: what every table of a run
// is sized for. Throws Failure otherwise.
inline void check_grid(int32_t nrow, int32_t ncol) {
  if (!rows_fit(nrow) || !cols_fit(ncol)) {
    throw Failure("the grid must have 1 to " + std::to_string(MAXROW) + " rows and 1 to " + std::to_string(MAXCOL) +
                  " columns, not " + std::to_string(nrow) + " x " + std::to_string(ncol));
  }
}
inline void check_grid(const Deck& d) { check_grid(d.NROW, d.NCOL); }

// One or two variables. Throws Failure otherwise.
inline void check_nvar(int32_t nvar) {
  if (!nvar_fits(nvar)) {
    throw Failure("the run needs 1 to " + std::to_string(MAXVAR) + " variables, not " + std::to_string(nvar));
  }
}

// Truncates x toward zero into 1..hi: values at or below 0 give 1, values
// above hi give hi. Safe for any finite or infinite x (NaN gives 1).
inline int32_t clamp_index(LD x, int32_t hi) {
  if (!(x >= 1.0L)) return 1;  // below 1 after truncation, or NaN
  if (x >= static_cast<LD>(hi)) return hi;
  return static_cast<int32_t>(x);
}

// North edge of the cells: DY * 0.5 + YMAX, in single precision.
inline float grid_ytop(const Deck& d) {
  return static_cast<float>(static_cast<LD>(d.DY) * 0.5L + static_cast<LD>(d.YMAX));
}
// West edge of the cells: XMIN - DX * 0.5, in single precision.
inline float grid_xleft(const Deck& d) {
  return static_cast<float>(static_cast<LD>(d.XMIN) - static_cast<LD>(d.DX) * 0.5L);
}

// The far edges of the cells from XMIN and YMAX, in extended precision:
// east XMIN + NCOL DX and north YMAX - NROW DY.
inline LD grid_east_end(const Deck& d) {
  return static_cast<LD>(d.XMIN) + static_cast<LD>(d.NCOL) * static_cast<LD>(d.DX);
}
inline LD grid_north_end(const Deck& d) {
  return static_cast<LD>(d.YMAX) - static_cast<LD>(d.NROW) * static_cast<LD>(d.DY);
}

// The node (row, column) whose cell holds (east, north): the node at the
// point or less than one cell north and west of it, clamped to the grid.
struct Node {
  int32_t row = 1;
  int32_t col = 1;
};
inline Node node_of(const Deck& d, float east, float north) {
  const LD ytop = grid_ytop(d);
  const LD xleft = grid_xleft(d);
  Node n;
  n.row = clamp_index((ytop - static_cast<LD>(north)) / static_cast<LD>(d.DY), d.NROW);
  n.col = clamp_index((static_cast<LD>(east) - xleft) / static_cast<LD>(d.DX), d.NCOL);
  return n;
}

// Node centres as the conditioning computes them (single precision):
// east DX * col + XLEFT, north YTOP - DY * row, from the cell edges xleft =
// grid_xleft(d) and ytop = grid_ytop(d) (a loop over the nodes keeps them).
inline float node_east(float xleft, float DX, int32_t col) {
  return static_cast<float>(static_cast<LD>(DX) * static_cast<LD>(col) + static_cast<LD>(xleft));
}
inline float node_north(float ytop, float DY, int32_t row) {
  return static_cast<float>(static_cast<LD>(ytop) - static_cast<LD>(DY) * static_cast<LD>(row));
}
inline float node_east(const Deck& d, int32_t col) { return node_east(grid_xleft(d), d.DX, col); }
inline float node_north(const Deck& d, int32_t row) { return node_north(grid_ytop(d), d.DY, row); }

}  // namespace bandsim
