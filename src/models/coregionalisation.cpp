// A classic deck's models in double precision and the validity of a pair:
// see coregionalisation.hpp.
#include "bandsim/models/coregionalisation.hpp"

#include <cmath>
#include <cstddef>

#include "bandsim/core/limits.hpp"

namespace bandsim::models {

// ANIS is an angle in radians from east towards north and RATIO is major over minor range.
// Dividing by the minor range RANGE / RATIO therefore does what ANISDIST does by multiplying by
// RATIO.
Geometry geometry_of(const VarModel& m) {
  return geometry_from_angle(static_cast<double>(m.RANGE), static_cast<double>(m.ANIS), static_cast<double>(m.RATIO));
}

double covariance(const VarModel& m, const Axes& a, double dE, double dN) {
  const double nugget = m.NUGGET;
  const double sill = m.SILL;
  // The nugget structure: all of its sill at distance 0, none elsewhere.
  const double at_origin = dE == 0.0 && dN == 0.0 ? nugget : 0.0;
  // SILL includes the nugget, so the spherical part carries only the difference. With nugget 0.2
  // and sill 1, the result is 1 at the origin, just under 0.8 beside it and 0 from the range on.
  return at_origin + (sill - nugget) * correlation(Shape::spherical, reduced_distance(a, dE, dN));
}

double covariance(const VarModel& m, const Geometry& g, double dE, double dN) {
  return covariance(m, axes_of(g), dE, dN);
}

namespace {

// The range of one model with the direction and ratio of another.
Geometry with_range(const VarModel& m, const VarModel& anisotropy) {
  return geometry_from_angle(static_cast<double>(m.RANGE), static_cast<double>(anisotropy.ANIS),
                             static_cast<double>(anisotropy.RATIO));
}

}  // namespace

// The axes are worked out once here, so at() needs no sine or cosine per separation. Each
// initialiser reads only the arguments, so the order of the members does not matter.
PairModel::PairModel(const VarModel& v1, const VarModel& v2, const VarModel& pair)
    : v1_(v1),
      v2_(v2),
      p_(pair),
      a1_(axes_of(geometry_of(v1))),
      a2_(axes_of(geometry_of(v2))),
      ap_(axes_of(geometry_of(pair))),
      a1p_(axes_of(with_range(v1, pair))),
      a2p_(axes_of(with_range(v2, pair))) {}

PairCovariance PairModel::at(double dE, double dN) const {
  PairCovariance c;
  c.c11 = covariance(v1_, a1_, dE, dN);
  c.c22 = covariance(v2_, a2_, dE, dN);
  // The pair's model is that of the sum of the two variables, Cp = C1 + C2 + 2 C12, solved for
  // C12. C1 and C2 are taken with the pair's anisotropy here, as CROSSCOV takes all three at one
  // distance. Sills 1, 1 and 3 give 0.5 at the origin.
  c.c12 = (covariance(p_, ap_, dE, dN) - covariance(v1_, a1p_, dE, dN) - covariance(v2_, a2p_, dE, dN)) * 0.5;
  return c;
}

// The limits follow from |C12| <= sqrt(S1 S2) at the origin. Sills 1 and 4 allow a pair sill from
// 1 to 9.
std::array<double, 2> sill_bounds(double S1, double S2) {
  const double r1 = std::sqrt(S1);
  const double r2 = std::sqrt(S2);
  return {(r1 - r2) * (r1 - r2), (r1 + r2) * (r1 + r2)};
}

// Factors in place, row by row storage with stride ld. On false the lower triangle is left partly
// overwritten; n = 0 gives true.
bool cholesky(double* a, int32_t n, int32_t ld) {
  for (int32_t j = 0; j < n; ++j) {
    double p = a[j * ld + j];
    const double diag = p;
    for (int32_t k = 0; k < j; ++k) p -= a[j * ld + k] * a[j * ld + k];
    // The pivot is compared with its own diagonal before elimination, so the test does not depend
    // on the units. The negated form also refuses NaN.
    if (!(p > 1e-10 * std::fabs(diag)) || !(p > 0.0)) return false;
    const double r = std::sqrt(p);
    a[j * ld + j] = r;
    for (int32_t i = j + 1; i < n; ++i) {
      double s = a[i * ld + j];
      for (int32_t k = 0; k < j; ++k) s -= a[i * ld + k] * a[j * ld + k];
      a[i * ld + j] = s / r;
    }
  }
  return true;
}

PairValidity pair_validity(const Deck& d) {
  PairValidity out;
  if (d.ICOND == 0 || d.NVAR != 2) return out;
  const std::array<double, 2> b = sill_bounds(d.VMODEL[0].SILL, d.VMODEL[1].SILL);
  out.low = b[0];
  out.high = b[1];
  const double S12 = d.PMODEL[0].SILL;
  if (S12 < b[0] || S12 > b[1]) {
    out.kind = PairValidity::Kind::SillOutside;
    return out;
  }
  // The distinct data locations: data at one place give equal rows whatever
  // the models.
  std::array<int32_t, MAXDATA> at{};
  int32_t m = 0;
  for (int32_t i = 0; i < d.NDATA && i < MAXDATA; ++i) {
    bool seen = false;
    for (int32_t j = 0; j < m && !seen; ++j) {
      const auto a = static_cast<std::size_t>(at[static_cast<std::size_t>(j)]);
      seen = d.EAST[a] == d.EAST[static_cast<std::size_t>(i)] && d.NORTH[a] == d.NORTH[static_cast<std::size_t>(i)];
    }
    // The first datum of each place stands for the others; m is both the count and the next free
    // slot.
    if (!seen) at[static_cast<std::size_t>(m++)] = i;
  }
  out.locations = m;
  const PairModel model(d.VMODEL[0], d.VMODEL[1], d.PMODEL[0]);
  constexpr int32_t ld = 2 * MAXDATA;
  std::array<double, static_cast<std::size_t>(ld) * ld> a{};
  // The block is symmetric and cholesky reads its lower triangle only: the
  // blocks of j <= i.
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const auto I = static_cast<std::size_t>(at[static_cast<std::size_t>(i)]);
      const auto J = static_cast<std::size_t>(at[static_cast<std::size_t>(j)]);
      // Widened before subtracting, so the difference is not rounded to float.
      const double dE = static_cast<double>(d.EAST[I]) - d.EAST[J];
      const double dN = static_cast<double>(d.NORTH[I]) - d.NORTH[J];
      const PairCovariance c = model.at(dE, dN);
      // Each pair of locations fills a 2 by 2 block: i = 2, j = 1 takes rows 4 and 5, columns 2
      // and 3.
      const auto r = static_cast<std::size_t>(2 * i);
      const auto col = static_cast<std::size_t>(2 * j);
      const auto L = static_cast<std::size_t>(ld);
      a[r * L + col] = c.c11;
      a[r * L + col + 1] = c.c12;
      a[(r + 1) * L + col] = c.c12;
      a[(r + 1) * L + col + 1] = c.c22;
    }
  }
  if (!cholesky(a.data(), 2 * m, ld)) out.kind = PairValidity::Kind::NotPositiveDefinite;
  return out;
}

}  // namespace bandsim::models
