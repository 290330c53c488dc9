// The double-precision models: the shapes at reduced distances derived by
// hand, geometric anisotropy, sums of structures over several variables,
// and the eigenvalue and factor routines the field engine checks and
// combines sill matrices with.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bandsim/models/classic.hpp"
#include "bandsim/models/structure.hpp"

namespace bandsim::models {
namespace {

const double e = std::numbers::e;

TEST(Shapes, CorrelationAtReducedDistances) {
  struct Case {
    Shape shape;
    double nu;
    double r;
    double want;
  };
  const Case cases[] = {
      // The nugget: all of its sill at distance 0, none elsewhere.
      {Shape::nugget, 0.5, 0.0, 1.0},
      {Shape::nugget, 0.5, 1e-9, 0.0},
      {Shape::nugget, 0.5, 2.0, 0.0},
      // Spherical: 1 - 1.5 r + 0.5 r^3 up to the range, 0 beyond.
      {Shape::spherical, 0.5, 0.0, 1.0},
      {Shape::spherical, 0.5, 0.25, 1.0 - 0.375 + 0.0078125},
      {Shape::spherical, 0.5, 0.5, 1.0 - 0.75 + 0.0625},
      {Shape::spherical, 0.5, 1.0, 0.0},
      {Shape::spherical, 0.5, 3.0, 0.0},
      // Exponential exp(-r) and Gaussian exp(-r^2), the range as the scale.
      {Shape::exponential, 0.5, 0.0, 1.0},
      {Shape::exponential, 0.5, 1.0, 1.0 / e},
      {Shape::exponential, 0.5, 3.0, 1.0 / (e * e * e)},
      {Shape::gaussian, 0.5, 0.5, std::exp(-0.25)},
      {Shape::gaussian, 0.5, 2.0, 1.0 / (e * e * e * e)},
      // Cubic 1 - 7 r^2 + 35/4 r^3 - 7/2 r^5 + 3/4 r^7, at r = 1/2:
      // 1 - 7/4 + 35/32 - 7/64 + 3/512 = 123/512.
      {Shape::cubic, 0.5, 0.5, 123.0 / 512.0},
      {Shape::cubic, 0.5, 1.0, 0.0},
      {Shape::cubic, 0.5, 1.5, 0.0},
      // Matern: nu = 1/2 is the exponential, nu = 3/2 is (1 + r) exp(-r),
      // nu = 5/2 is (1 + r + r^2 / 3) exp(-r).
      {Shape::matern, 0.5, 0.0, 1.0},
      {Shape::matern, 0.5, 0.5, std::exp(-0.5)},
      {Shape::matern, 0.5, 2.0, 1.0 / (e * e)},
      {Shape::matern, 1.5, 0.5, 1.5 * std::exp(-0.5)},
      {Shape::matern, 1.5, 1.0, 2.0 / e},
      {Shape::matern, 1.5, 4.0, 5.0 / (e * e * e * e)},
      {Shape::matern, 2.5, 3.0, (1.0 + 3.0 + 3.0) / (e * e * e)},
      {Shape::matern, 1.5, 1000.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.shape)) + " nu " + std::to_string(c.nu) + " r " + std::to_string(c.r));
    EXPECT_NEAR(correlation(c.shape, c.r, c.nu), c.want, 1e-14);
  }
}

// The Matern correlation's regular series, sum over k < nu of
// Gamma(nu - k) / (Gamma(nu) k!) (-(r/2)^2)^k: for a large smoothness and
// r well below 2 nu the rest, in (r/2)^(2 nu), is far below rounding.
double matern_series(double r, double nu) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < nu && k < 60; ++k) {
    term *= -0.25 * r * r / (k * (nu - k));
    sum += term;
  }
  return sum;
}

TEST(Shapes, MaternStaysFiniteNearTheOriginAndForALargeSmoothness) {
  // Near the origin K_nu overflows (for nu = 100 below r = 0.06), and
  // beyond nu = 170 so does Gamma(nu): the correlation is still the
  // series, on either side of those limits (taken in logarithms beyond
  // nu = 170, to some 1e-13).
  struct Case {
    double nu, r, tol;
  };
  for (const Case c : {Case{30, 1e-12, 1e-15}, Case{30, 1e-3, 1e-14}, Case{100, 1e-3, 1e-14}, Case{100, 0.05, 1e-15},
                       Case{100, 0.07, 1e-14}, Case{100, 0.5, 1e-14}, Case{100, 3.0, 1e-14}, Case{200, 1e-3, 1e-12},
                       Case{200, 1.0, 1e-12}, Case{200, 5.0, 1e-12}, Case{5, 1e-100, 1e-15}}) {
    const double got = correlation(Shape::matern, c.r, c.nu);
    EXPECT_NEAR(got, matern_series(c.r, c.nu), c.tol) << "nu " << c.nu << " r " << c.r;
    EXPECT_LE(got, 1.0) << "nu " << c.nu << " r " << c.r;
  }
}

TEST(Shapes, NamesRoundTripAndUnknownNamesHaveNoShape) {
  ASSERT_EQ(shape_names().size(), 6u);
  for (const std::string_view n : shape_names()) {
    const auto s = shape_named(n);
    ASSERT_TRUE(s.has_value()) << n;
    EXPECT_EQ(name_of(*s), n);
  }
  EXPECT_EQ(shape_named("Spherical"), std::nullopt);
  EXPECT_EQ(shape_named("sph"), std::nullopt);
  EXPECT_EQ(shape_named(""), std::nullopt);
}

TEST(Geometry, ReducedDistanceUnderAnAzimuthOf30DegreesAndA2To1Anisotropy) {
  // The major axis 30 degrees east of north: the unit vector (east, north)
  // (1/2, sqrt(3)/2) along it, (sqrt(3)/2, -1/2) across it. Range 2
  // along, 1 across.
  const Geometry g{2.0, 1.0, 30.0};
  const double s3 = std::sqrt(3.0);
  struct Case {
    const char* what;
    double dx, dy, want;
  };
  const Case cases[] = {
      {"one range along the major axis", 1.0, s3, 1.0},
      {"half a range along it, backwards", -0.5, -s3 / 2, 0.5},
      {"one range across it", s3 / 2, -0.5, 1.0},
      {"two ranges across it", -s3, 1.0, 2.0},
      // 1 along (0.5 of its range) and 0.5 across (0.5 of its range).
      {"along and across", 0.5 + s3 / 4, s3 / 2 - 0.25, std::sqrt(0.5)},
      // Due east: 1/2 along (a quarter of the range), sqrt(3)/2 across.
      {"due east", 1.0, 0.0, std::sqrt(0.0625 + 0.75)},
      {"no separation", 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(reduced_distance(g, c.dx, c.dy), c.want, 1e-14) << c.what;
    EXPECT_EQ(reduced_distance(axes_of(g), c.dx, c.dy), reduced_distance(g, c.dx, c.dy)) << c.what << ": the axes";
  }
  // Isotropic: the length over the range, whatever the azimuth.
  EXPECT_NEAR(reduced_distance(Geometry{5.0, 5.0, 77.0}, 3.0, 4.0), 1.0, 1e-15);
}

TEST(Geometry, FromTheClassicAngleIsTheClassicAnisotropicDistance) {
  // The classic record: direction at ANIS radians counter-clockwise from
  // east, distances across it multiplied by RATIO. Its distance over the
  // range is the reduced distance, to the rounding of the float distance.
  const float deg = 0.01745329f;
  struct Case {
    float anis_deg, ratio;
  };
  const Case models[] = {{0.0f, 1.0f}, {0.0f, 2.0f}, {30.0f, 2.0f}, {90.0f, 3.0f}, {137.0f, 0.5f}, {-60.0f, 4.0f}};
  const float seps[][2] = {{3.0f, 4.0f}, {-7.5f, 1.25f}, {0.0f, -10.0f}, {12.0f, 0.0f}, {0.3f, 0.7f}};
  const float range = 8.0f;
  for (const Case& c : models) {
    const VarModel m{0.0f, 1.0f, range, c.anis_deg * deg, c.ratio};
    const Geometry g = geometry_from_angle(range, static_cast<double>(m.ANIS), c.ratio);
    for (const auto& s : seps) {
      const double classic = ANISDIST(s[0], s[1], m);
      const double reduced = reduced_distance(g, s[0], s[1]) * range;
      EXPECT_NEAR(reduced, classic, 4e-7 * classic)
          << c.anis_deg << " " << c.ratio << " (" << s[0] << ", " << s[1] << ")";
    }
  }
}

TEST(Eigen, SmallestEigenvalueOfHandMatrices) {
  struct Case {
    const char* what;
    int n;
    std::vector<double> a;
    double want;
  };
  const Case cases[] = {
      {"[[1, 2], [2, 1]]: eigenvalues 3 and -1", 2, {1, 2, 2, 1}, -1.0},
      {"diagonal", 3, {4, 0, 0, 0, -2, 0, 0, 0, 7}, -2.0},
      // The second difference: 2 - sqrt(2), 2, 2 + sqrt(2).
      {"tridiagonal 2, -1", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, 2.0 - std::sqrt(2.0)},
      // v v^T for v = (1, 2, 3): 0, 0, 14.
      {"rank one", 3, {1, 2, 3, 2, 4, 6, 3, 6, 9}, 0.0},
      {"one by one", 1, {-5}, -5.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(smallest_eigenvalue(c.a, c.n), c.want, 1e-12) << c.what;
  }
  // No variable, no eigenvalue: nothing is negative.
  EXPECT_EQ(smallest_eigenvalue({}, 0), HUGE_VAL);
}

// B B^T, row-major n x n.
std::vector<double> times_transpose(const std::vector<double>& b, int n) {
  std::vector<double> p(b.size(), 0.0);
  const auto N = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j)
      for (std::size_t k = 0; k < N; ++k) p[i * N + j] += b[i * N + k] * b[j * N + k];
  return p;
}

TEST(Eigen, PsdFactorTimesItsTransposeIsTheMatrix) {
  struct Case {
    const char* what;
    int n;
    std::vector<double> a;
  };
  const Case cases[] = {
      {"positive definite", 2, {4, 2, 2, 3}},
      {"positive definite 3 x 3", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}},
      {"singular: v v^T", 3, {1, 2, 3, 2, 4, 6, 3, 6, 9}},
      // Rank 2: (1, 1, 0)(1, 1, 0)^T + (0, 1, 1)(0, 1, 1)^T.
      {"singular, rank 2", 3, {1, 1, 0, 1, 2, 1, 0, 1, 1}},
      {"zero", 2, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> b = psd_factor(c.a, c.n);
    ASSERT_EQ(b.size(), c.a.size()) << c.what;
    const std::vector<double> p = times_transpose(b, c.n);
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], c.a[k], 1e-12) << c.what << " entry " << k;
  }
  // A factor of a correlation matrix gives correlated variables: its rows
  // have the unit length of the variances.
  const std::vector<double> b = psd_factor({1, 0.8, 0.8, 1}, 2);
  EXPECT_NEAR(b[0] * b[0] + b[1] * b[1], 1.0, 1e-14);
  EXPECT_NEAR(b[0] * b[2] + b[1] * b[3], 0.8, 1e-14);
}

// Two variables: a nugget, an anisotropic spherical structure (range 10
// east-west, 5 north-south) and an isotropic exponential of range 5.
Model lmc() {
  Model m;
  m.nvar = 2;
  m.structures.push_back(Structure{Shape::nugget, Geometry{}, 0.5, {0.5, 0.1, 0.1, 0.2}});
  m.structures.push_back(Structure{Shape::spherical, Geometry{10.0, 5.0, 90.0}, 0.5, {2.0, 1.0, 1.0, 3.0}});
  m.structures.push_back(Structure{Shape::exponential, Geometry{5.0, 5.0, 0.0}, 0.5, {1.0, -0.5, -0.5, 1.0}});
  return m;
}

TEST(Model, CovarianceOfASumOfStructures) {
  const Model m = lmc();
  // At distance 0: the sums of the sills.
  EXPECT_DOUBLE_EQ(m.covariance(0, 0, 0.0, 0.0), 3.5);
  EXPECT_DOUBLE_EQ(m.covariance(0, 1, 0.0, 0.0), 0.6);
  EXPECT_DOUBLE_EQ(m.covariance(1, 1, 0.0, 0.0), 4.2);
  EXPECT_DOUBLE_EQ(m.sill(1, 0), 0.6);
  // 5 east: the spherical at r = 1/2 (0.3125), the exponential at r = 1.
  // 2.5 north: the spherical at r = 1/2 again, the exponential at r = 1/2.
  struct Case {
    double dx, dy, sph, ex;
  };
  for (const Case c : {Case{5.0, 0.0, 0.3125, 1.0 / e}, Case{0.0, 2.5, 0.3125, std::exp(-0.5)},
                       Case{-5.0, 0.0, 0.3125, 1.0 / e}, Case{0.0, -2.5, 0.3125, std::exp(-0.5)}}) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    EXPECT_NEAR(m.covariance(0, 0, c.dx, c.dy), 2.0 * c.sph + c.ex, 1e-14);
    EXPECT_NEAR(m.covariance(0, 1, c.dx, c.dy), 1.0 * c.sph - 0.5 * c.ex, 1e-14);
    EXPECT_NEAR(m.covariance(1, 0, c.dx, c.dy), 1.0 * c.sph - 0.5 * c.ex, 1e-14);
    EXPECT_NEAR(m.covariance(1, 1, c.dx, c.dy), 3.0 * c.sph + c.ex, 1e-14);
    EXPECT_NEAR(m.variogram(0, 0, c.dx, c.dy), 3.5 - (2.0 * c.sph + c.ex), 1e-14);
    EXPECT_NEAR(m.variogram(0, 1, c.dx, c.dy), 0.6 - (1.0 * c.sph - 0.5 * c.ex), 1e-14);
  }
  // Beyond the spherical's range only the exponential is left.
  EXPECT_NEAR(m.covariance(1, 1, 20.0, 0.0), std::exp(-4.0), 1e-15);
  EXPECT_NEAR(m.variogram(1, 1, 20.0, 0.0), 4.2 - std::exp(-4.0), 1e-14);
  // Every structure's sill matrix is positive semi-definite, so the model is valid.
  for (const Structure& s : m.structures) EXPECT_GE(smallest_eigenvalue(s.sill, 2), 0.0);
}

}  // namespace
}  // namespace bandsim::models
