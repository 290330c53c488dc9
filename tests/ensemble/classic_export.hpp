// Today's per-stage GSLIB export and map pages of one grid, reached through a plain
// interface: its headers build on the run's Tables, which cannot share a
// file with the Deck headers.
#pragma once

#include <cstdint>
#include <string>

namespace classic {

// The first line of transformed.gslib as write_exports writes it into dir
// for a one-variable grid of that geometry.
std::string transformed_gslib_title(int32_t nrow, int32_t ncol, float dx, float dy, float xmin, float ymax,
                                    const std::string& dir);

// The report bytes of SIMMAP (histogram, digit map and legend pages) for
// one field of nrow x ncol values, z[(r - 1) + nrow (c - 1)].
std::string simmap_bytes(int32_t nrow, int32_t ncol, const float* z);

// node_of, node_east and node_north of the run's Tables for that grid:
// row, column, east of column col and north of row row.
struct ClassicNode {
  int32_t row, col;
  float east, north;
};
ClassicNode classic_node(int32_t nrow, int32_t ncol, float dx, float dy, float xmin, float ymax, float east,
                         float north, int32_t row, int32_t col);

}  // namespace classic
