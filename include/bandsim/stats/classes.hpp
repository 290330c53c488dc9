// The ten value classes of a field: the histogram counts and the digits of
// the map.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/limits.hpp"
#include "bandsim/stats/vario.hpp"

namespace bandsim {

// Class L (1..10) spans LO(L) = (L-1) x CLASSW + ZMIN to HI(L) = L x CLASSW +
// ZMIN, CLASSW = (ZMAX - ZMIN) / 10 with the range stored first.
struct MapClasses {
  float ZMIN = 0.0f;
  float ZMAX = 0.0f;
  float CLASSW = 0.0f;
  std::array<float, NCLASS> LO{};
  std::array<float, NCLASS> HI{};
  // Histogram classes are closed below: LO(L) <= value < HI(L).
  std::array<int32_t, NCLASS> HCOUNT{};
};

// The classes and histogram counts of a field (nodes rows outer).
MapClasses map_classes(const SlabView& f);

// The map digit of a value: LO(L) < value <= HI(L) gives L - 1, the minimum
// itself 0, a value beyond HI(10) (or in no class) 9.
int32_t map_digit(const MapClasses& c, float v);

}  // namespace bandsim
