// The colour scale of the maps and histograms.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bandsim/pictures/pictures.hpp"
#include "svg.hpp"

namespace bandsim {

namespace pictures {

// Viridis, a perceptually uniform scale from dark blue-violet to yellow:
// 33 control points at even steps, interpolated linearly in sRGB.
constexpr std::array<uint32_t, 33> VIRIDIS = {
    0x440154, 0x470d60, 0x48186a, 0x482374, 0x472d7b, 0x453781, 0x424086, 0x3e4989, 0x3b528b, 0x375b8d, 0x33638d,
    0x2f6b8e, 0x2c728e, 0x297a8e, 0x26828e, 0x23898e, 0x21918c, 0x1f978b, 0x1f9f88, 0x21a685, 0x27ad81, 0x31b57b,
    0x3dbc74, 0x4cc26c, 0x5cc863, 0x6ece58, 0x81d34d, 0x95d840, 0xaadc32, 0xc0df25, 0xd5e21a, 0xeae51a, 0xfde725};

std::string hex_colour(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb & 0xffffffu));
  return buf;
}

}  // namespace pictures

using pictures::hex_colour;
using pictures::VIRIDIS;

std::string viridis(double u) {
  if (!(u >= 0.0)) u = 0.0;  // NaN too
  if (u > 1.0) u = 1.0;
  const double x = u * static_cast<double>(VIRIDIS.size() - 1);
  auto i = static_cast<std::size_t>(x);
  if (i >= VIRIDIS.size() - 1) i = VIRIDIS.size() - 2;
  const double w = x - static_cast<double>(i);
  uint32_t rgb = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double a = static_cast<double>((VIRIDIS[i] >> shift) & 0xffu);
    const double b = static_cast<double>((VIRIDIS[i + 1] >> shift) & 0xffu);
    const auto c = static_cast<uint32_t>(std::lround(a + (b - a) * w));
    rgb |= c << shift;
  }
  return hex_colour(rgb);
}

}  // namespace bandsim
