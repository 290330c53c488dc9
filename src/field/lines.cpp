#include "lines.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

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
  p.directions.resize(static_cast<std::size_t>(3 * lines));
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int64_t l = 0; l < lines; ++l) {
    const double z = (static_cast<double>(l) + 0.5) / static_cast<double>(lines);
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double t = golden * static_cast<double>(l);
    double* d = &p.directions[static_cast<std::size_t>(3 * l)];
    d[0] = rho * std::cos(t);
    d[1] = rho * std::sin(t);
    d[2] = z;
  }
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
  const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  // The strata of |w|, permuted (Fisher-Yates).
  std::vector<uint64_t> stratum(n);
  std::iota(stratum.begin(), stratum.end(), uint64_t{0});
  for (std::size_t l = n; l > 1; --l) {
    const uint64_t word = draw_words(seed, Purpose::permutation, {kk, st, ff, l - 1})[0];
    std::swap(stratum[l - 1], stratum[below(word, l)]);
  }
  out.wx.resize(n);
  out.wy.resize(n);
  out.phase.resize(n);
  for (std::size_t l = 0; l < n; ++l) {
    const std::array<double, 4> u = draw_uniforms(seed, Purpose::line, {kk, st, ff, l});
    const double r = plan.radial->quantile((static_cast<double>(stratum[l]) + u[0]) / static_cast<double>(n));
    const double* d = &plan.directions[3 * l];
    // The turned direction's components on the plane z = 0, in reduced
    // coordinates; then the frequency in the grid's coordinates.
    const double e1 = r * (R[0][0] * d[0] + R[0][1] * d[1] + R[0][2] * d[2]);
    const double e2 = r * (R[1][0] * d[0] + R[1][1] * d[1] + R[1][2] * d[2]);
    out.wx[l] = e1 * plan.ax + e2 * plan.bx;
    out.wy[l] = e1 * plan.ay + e2 * plan.by;
    out.phase[l] = 2.0 * std::numbers::pi * u[1];
  }
}

}  // namespace bandsim::field
