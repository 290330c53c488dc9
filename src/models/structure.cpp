/*
 * Evaluates correlation shapes and the covariances of nested models built from them, and analyses
 * symmetric matrices through their eigenvalues. A separation is turned into the frame of a
 * structure's geometry and divided by its ranges; the resulting dimensionless distance goes to the
 * shape's correlation, which each structure scales by its sill before the sum. Both matrix
 * functions rest on the same Jacobi iteration. Nothing is kept between calls except the list of
 * shape names, built at first use.
 */
#include "bandsim/models/structure.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bandsim::models {

namespace {

struct Named {
  Shape shape;
  std::string_view name;
};
// Lookups in both directions and the list of names all read this table, so a shape left out could
// not be named or parsed.
constexpr Named kShapes[] = {
    {Shape::nugget, "nugget"},     {Shape::spherical, "spherical"}, {Shape::exponential, "exponential"},
    {Shape::gaussian, "gaussian"}, {Shape::cubic, "cubic"},         {Shape::matern, "matern"},
};

// Eigenvalues (returned) and eigenvectors (columns of v) of the symmetric
// matrix a, by cyclic Jacobi rotations.
std::vector<double> jacobi(std::vector<double> a, int n, std::vector<double>& v) {
  const auto at = [n](std::vector<double>& m, int i, int j) -> double& {
    return m[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
  };
  v.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) at(v, i, i) = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += at(a, p, q) * at(a, p, q);
    // The sum of squares above the diagonal; a diagonal matrix leaves at once, with the identity
    // as its eigenvectors.
    if (off < 1e-300) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double apq = at(a, p, q);
        if (apq == 0.0) continue;
        const double theta = (at(a, q, q) - at(a, p, p)) / (2.0 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45 degrees.
        // For the matrix 2 1 / 1 2, theta is 0 and t is 1, giving eigenvalues 1 and 3.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = at(a, k, p);
          const double akq = at(a, k, q);
          at(a, k, p) = c * akp - s * akq;
          at(a, k, q) = s * akp + c * akq;
        }
        // The rows are turned after the columns, from the values just updated; together the two
        // loops clear entry (p, q) and keep a symmetric.
        for (int k = 0; k < n; ++k) {
          const double apk = at(a, p, k);
          const double aqk = at(a, q, k);
          at(a, p, k) = c * apk - s * aqk;
          at(a, q, k) = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = at(v, k, p);
          const double vkq = at(v, k, q);
          at(v, k, p) = c * vkp - s * vkq;
          at(v, k, q) = s * vkp + c * vkq;
        }
      }
    }
  }
  // The eigenvalues are not sorted: d[k] belongs to column k of v.
  std::vector<double> d(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) d[static_cast<std::size_t>(i)] = at(a, i, i);
  return d;
}

// The Matern correlation 2 (r/2)^nu K_nu(r) / Gamma(nu) for 0 < r <= 700.
// Near the origin K_nu(r), about Gamma(nu) 2^(nu-1) r^-nu, overflows (for
// nu = 30 below r = 1e-10, for nu = 100 below r = 0.06): there the regular
// series sum over k < nu of Gamma(nu - k) / (Gamma(nu) k!) (-(r/2)^2)^k
// gives it, the part in r^(2 nu) being far below rounding. Beyond nu = 170
// Gamma(nu) overflows too, so the product is taken in logarithms.
double matern(double r, double nu) {
  const double k = std::cyl_bessel_k(nu, r);
  if (std::isfinite(k)) {
    const double c = nu < 170.0 ? std::pow(r, nu) * k / (std::pow(2.0, nu - 1.0) * std::tgamma(nu))
                                : std::exp(std::log(2.0) + nu * std::log(0.5 * r) + std::log(k) - std::lgamma(nu));
    // Rounding could lift the value just above 1, which no correlation may exceed.
    return std::min(c, 1.0);
  }
  const double q = -0.25 * r * r;
  double sum = 1.0;
  double term = 1.0;
  for (int j = 1; j < nu && std::fabs(term) > 1e-17 * sum; ++j) {
    // Each term follows from the last because Gamma(nu - j + 1) = (nu - j) Gamma(nu - j). The
    // bound j < nu keeps the divisor positive. For nu = 100 and r = 0.05 the first term is
    // -0.000625 / 99.
    term *= q / (j * (nu - j));
    sum += term;
  }
  return std::min(sum, 1.0);
}

}  // namespace

// The match is exact, including case; an unknown name gives no value.
std::optional<Shape> shape_named(std::string_view name) {
  for (const Named& s : kShapes)
    if (s.name == name) return s.shape;
  return std::nullopt;
}

std::string_view name_of(Shape s) {
  for (const Named& n : kShapes)
    if (n.shape == s) return n.name;
  return "?";
}

const std::vector<std::string_view>& shape_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const Named& s : kShapes) v.push_back(s.name);
    return v;
  }();
  return names;
}

// r is already divided by the range, so spherical and cubic reach 0 at r = 1, while exponential is
// still exp(-1), about 0.37, there. Only matern reads nu.
double correlation(Shape s, double r, double nu) {
  switch (s) {
    case Shape::nugget:
      return r == 0.0 ? 1.0 : 0.0;
    case Shape::spherical:
      return r >= 1.0 ? 0.0 : 1.0 - r * (1.5 - 0.5 * r * r);
    case Shape::exponential:
      return std::exp(-r);
    case Shape::gaussian:
      return std::exp(-r * r);
    case Shape::cubic: {
      if (r >= 1.0) return 0.0;
      const double r2 = r * r;
      const double r3 = r2 * r;
      const double r5 = r3 * r2;
      return 1.0 - 7.0 * r2 + 8.75 * r3 - 3.5 * r5 + 0.75 * r5 * r2;
    }
    case Shape::matern: {
      // K_nu is infinite at 0, so the origin is answered directly.
      if (r == 0.0) return 1.0;
      if (r > 700.0) return 0.0;
      return matern(r, nu);
    }
  }
  return 0.0;
}

// Azimuth is in degrees clockwise from north: 0 gives the axis (0, 1) and 90 gives (1, 0).
Axes axes_of(const Geometry& g) {
  const double az = g.azimuth * (std::numbers::pi / 180.0);
  return Axes{std::sin(az), std::cos(az), g.range, g.range_minor};
}

// Both ranges must be nonzero. With azimuth 0, ranges 100 and 50 and a separation of (30, 40),
// along is 0.4, across is -0.6 and the result about 0.72. Opposite separations give the same
// distance.
double reduced_distance(const Axes& a, double dx, double dy) {
  const double along = (dx * a.ux + dy * a.uy) / a.range;
  const double across = (-dx * a.uy + dy * a.ux) / a.range_minor;
  return std::sqrt(along * along + across * across);
}

double reduced_distance(const Geometry& g, double dx, double dy) { return reduced_distance(axes_of(g), dx, dy); }

// The angle is in radians from east towards north: pi / 6 becomes azimuth 60. A ratio of 2 halves
// the minor range.
Geometry geometry_from_angle(double range, double angle, double ratio) {
  return Geometry{range, range / ratio, 90.0 - angle * (180.0 / std::numbers::pi)};
}

double Model::covariance(int i, int j, double dx, double dy) const {
  double c = 0.0;
  const std::size_t ij = static_cast<std::size_t>(i) * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(j);
  for (const Structure& s : structures) {
    const double b = s.sill[ij];
    if (b == 0.0) continue;
    // A nugget only asks whether the separation is zero, so its geometry is not read and its
    // ranges need not be usable.
    const double r = s.shape == Shape::nugget ? std::hypot(dx, dy) : reduced_distance(s.geometry, dx, dy);
    c += b * correlation(s.shape, r, s.nu);
  }
  return c;
}

// Each correlation is 1 at distance 0, so this sum is also the covariance at the origin, and the
// variogram starts from 0.
double Model::sill(int i, int j) const {
  double c = 0.0;
  const std::size_t ij = static_cast<std::size_t>(i) * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(j);
  for (const Structure& s : structures) c += s.sill[ij];
  return c;
}

double Model::variogram(int i, int j, double dx, double dy) const { return sill(i, j) - covariance(i, j, dx, dy); }

double smallest_eigenvalue(const std::vector<double>& a, int n) {
  std::vector<double> v;
  if (n <= 0) return HUGE_VAL;  // no eigenvalue: nothing is negative
  const std::vector<double> d = jacobi(a, n, v);
  return *std::min_element(d.begin(), d.end());
}

// Returns b with b b^T = a, each eigenvector scaled by the root of its eigenvalue; b is in general
// not triangular. Unlike cholesky, this also takes singular matrices.
std::vector<double> psd_factor(const std::vector<double>& a, int n) {
  std::vector<double> v;
  const std::vector<double> d = jacobi(a, n, v);
  std::vector<double> b(v.size());
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const std::size_t ik = static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
      // A negative eigenvalue, even one from rounding, counts as 0; its root would be NaN. The
      // product b b^T then differs from a by the part dropped.
      b[ik] = v[ik] * std::sqrt(std::max(d[static_cast<std::size_t>(k)], 0.0));
    }
  return b;
}

}  // namespace bandsim::models
