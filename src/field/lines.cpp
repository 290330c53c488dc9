#include "lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "random.hpp"

namespace bandsim::field {

LinePlan make_line_plan(const models::Structure& s, int index, int64_t lines) {
  LinePlan p;
  p.structure = index;
  p.lines = lines;
  p.radial = &radial_sampler(s.shape, s.nu);
  // The major axis (east, north) and the one across it, as reduced_distance
  // takes them.
  const double az = s.geometry.azimuth * (std::numbers::pi / 180.0);
  const double ux = std::sin(az);
  const double uy = std::cos(az);
  p.ax = ux / s.geometry.range;
  p.ay = uy / s.geometry.range;
  p.bx = -uy / s.geometry.range_minor;
  p.by = ux / s.geometry.range_minor;
  return p;
}

void make_lines(uint64_t seed, int64_t k, const LinePlan& plan, int f, LineSet& out) {
  const auto n = static_cast<std::size_t>(plan.lines);
  const auto kk = static_cast<uint64_t>(k);
  const auto st = static_cast<uint64_t>(plan.structure);
  const auto ff = static_cast<uint64_t>(f);
  // A uniform rotation: the unit quaternion of four normals.
  const std::array<double, 4> q0 = draw_normals(seed, Purpose::rotation, {kk, st, ff, 0});
  const double qn = std::sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3]);
  const double w = q0[0] / qn, x = q0[1] / qn, y = q0[2] / qn, z = q0[3] / qn;
  const double R[2][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)}};
  // The shift of the Kronecker sequence.
  const std::array<double, 4> shift = draw_uniforms(seed, Purpose::rotation, {kk, st, ff, 1});
  // The R3 sequence: frac(shift + l alpha), alpha the powers of 1/g, g the
  // real root of g^4 = g + 1; of all additive sequences in three dimensions
  // the most evenly spread.
  constexpr double g = 1.2207440846057596;
  constexpr double alpha[3] = {1.0 / g, 1.0 / (g * g), 1.0 / (g * g * g)};
  out.wx.resize(n);
  out.wy.resize(n);
  out.phase.resize(n);
  for (std::size_t l = 0; l < n; ++l) {
    double q[3];
    for (std::size_t a = 0; a < 3; ++a) {
      const double t = shift[a] + static_cast<double>(l + 1) * alpha[a];
      q[a] = t - std::floor(t);
    }
    // The direction on the upper half-sphere (z uniform, the azimuth uniform:
    // an area-preserving map), turned; |w| the q[2]-quantile of the radial law.
    const double dz = q[0];
    const double rho = std::sqrt(std::max(0.0, 1.0 - dz * dz));
    const double t = 2.0 * std::numbers::pi * q[1];
    const double d[3] = {rho * std::cos(t), rho * std::sin(t), dz};
    const double r = plan.radial->quantile(std::clamp(q[2], 0x1.0p-60, 1.0 - 0x1.0p-53));
    // The turned direction's components on the plane z = 0, in reduced
    // coordinates; then the frequency in the grid's coordinates.
    const double e1 = r * (R[0][0] * d[0] + R[0][1] * d[1] + R[0][2] * d[2]);
    const double e2 = r * (R[1][0] * d[0] + R[1][1] * d[1] + R[1][2] * d[2]);
    out.wx[l] = e1 * plan.ax + e2 * plan.bx;
    out.wy[l] = e1 * plan.ay + e2 * plan.by;
    out.phase[l] = 2.0 * std::numbers::pi * unit_open(draw_words(seed, Purpose::line, {kk, st, ff, l})[0]);
  }
}

}  // namespace bandsim::field
