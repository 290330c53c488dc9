// The sizes of the turning-bands lines for a grid and a variable: what the
// reader checks and the pass uses, from one definition.
#pragma once

#include <cstdint>

#include "bandsim/core/limits.hpp"
#include "bandsim/core/precision.hpp"

namespace bandsim {

// Points of every line: trunc(sqrt(NROW^2 + NCOL^2) + 5), the root of the
// single-precision sum taken in extended precision. For every grid the
// tables allow this is also trunc of the single-precision root plus 5.
inline int32_t ngmax_of(int32_t nrow, int32_t ncol) {
  const int32_t S = nrow * nrow + ncol * ncol;
  return static_cast<int32_t>(ld_sqrt(static_cast<LD>(static_cast<float>(S))) + 5.0L);
}

// The half-width of the moving window, NR = trunc(SRANGE / (DX x 2.0)), or
// why there is none.
enum class WindowStatus { Ok, NotFinite, BeyondInt32, BelowOne, TooLong };
struct Window {
  WindowStatus status = WindowStatus::Ok;
  int32_t NR = 0;
  int64_t points = 0;  // NGMAX + 2 NR + 1 white-noise values per line (status Ok or TooLong)
};
inline Window window_of(float srange, float dx, int32_t ngmax) {
  Window w;
  const LD q = static_cast<LD>(srange) / (static_cast<LD>(dx) * 2.0L);
  if (!ld_isfinite(q)) {
    w.status = WindowStatus::NotFinite;
    return w;
  }
  if (q >= 2147483648.0L || q <= -2147483649.0L) {
    w.status = WindowStatus::BeyondInt32;
    return w;
  }
  w.NR = static_cast<int32_t>(q);
  if (w.NR < 1) {
    w.status = WindowStatus::BelowOne;
    return w;
  }
  w.points = static_cast<int64_t>(ngmax) + 2 * static_cast<int64_t>(w.NR) + 1;
  if (w.points > MAXLINE) w.status = WindowStatus::TooLong;
  return w;
}

}  // namespace bandsim
