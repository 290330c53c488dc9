// The ten value classes of a field.
#include "bandsim/stats/classes.hpp"

#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"

namespace bandsim {

namespace {

// M x CLASSW + ZMIN, carried in extended precision and stored in single.
float class_bound(int32_t M, float CLASSW, float ZMIN) {
  return static_cast<float>(static_cast<LD>(M) * static_cast<LD>(CLASSW) + static_cast<LD>(ZMIN));
}

}  // namespace

MapClasses map_classes(const SlabView& f) {
  check_grid(f.NROW, f.NCOL);
  MapClasses c;
  float ZMIN = 73057.0f;
  float ZMAX = -73057.0f;
  for (int32_t I = 1; I <= f.NROW; ++I) {
    for (int32_t J = 1; J <= f.NCOL; ++J) {
      const float v = f.z(I, J);
      if (v < ZMIN) ZMIN = v;
      if (v > ZMAX) ZMAX = v;
    }
  }
  // The range is stored in single precision before it is divided.
  const float range = ZMAX - ZMIN;
  const float CLASSW = range / 10.0f;
  c.ZMIN = ZMIN;
  c.ZMAX = ZMAX;
  c.CLASSW = CLASSW;
  for (int32_t L = 1; L <= NCLASS; ++L) {
    c.LO[static_cast<std::size_t>(L - 1)] = class_bound(L - 1, CLASSW, ZMIN);
    c.HI[static_cast<std::size_t>(L - 1)] = class_bound(L, CLASSW, ZMIN);
  }
  for (int32_t I = 1; I <= f.NROW; ++I) {
    for (int32_t J = 1; J <= f.NCOL; ++J) {
      const float v = f.z(I, J);
      for (std::size_t L = 0; L < NCLASS; ++L) {
        if (c.LO[L] <= v && v < c.HI[L]) ++c.HCOUNT[L];
      }
    }
  }
  return c;
}

int32_t map_digit(const MapClasses& c, float v) {
  if (v == c.ZMIN) return 0;
  for (int32_t L = 0; L < NCLASS; ++L) {
    if (c.LO[static_cast<std::size_t>(L)] < v && v <= c.HI[static_cast<std::size_t>(L)]) return L;
  }
  return 9;
}

}  // namespace bandsim
