// Today's per-stage GSLIB export and map pages of one grid, for comparison
// with the ensemble's files and pages.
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

}  // namespace classic
