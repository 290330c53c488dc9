// Covariance models in double precision: the shapes, one structure's
// geometric anisotropy, and a model of one or more variables as a sum of
// structures (a linear model of coregionalisation: each structure carries a
// symmetric sill matrix over the variables).
//
// Ranges follow gstat's vgm(): the spherical and cubic models reach their
// sill at the range; the exponential is 1 - exp(-h/a), the Gaussian
// 1 - exp(-(h/a)^2) and the Matern has scale a, with a the range. The
// azimuth is that of the major axis, in degrees clockwise from north; the
// range along it is `range`, across it `range_minor`.
//
// Everything here is a pure function of its arguments; the classic run's
// spherical model in its own arithmetic lives beside it (classic.hpp) and
// does not use these.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace bandsim::models {

enum class Shape { nugget, spherical, exponential, gaussian, cubic, matern };

// The shape of a name as run files write it ("spherical", ...), or none.
std::optional<Shape> shape_named(std::string_view name);
std::string_view name_of(Shape s);
// Every shape's name, in the order of the enumeration.
const std::vector<std::string_view>& shape_names();

// The correlation of a shape at reduced distance r = h / range (r >= 0):
// 1 at r = 0; the nugget is 1 at r = 0 and 0 elsewhere. nu is the Matern
// smoothness (ignored by the other shapes).
double correlation(Shape s, double r, double nu = 0.5);

// Geometric anisotropy of one structure.
struct Geometry {
  double range = 1.0;        // along the major axis
  double range_minor = 1.0;  // across it
  double azimuth = 0.0;      // of the major axis, degrees clockwise from north
};

// The reduced distance of a separation (dx east, dy north): the length of
// the separation with its component along the major axis divided by range
// and its component across divided by range_minor. 1 is one range away.
double reduced_distance(const Geometry& g, double dx, double dy);

// The geometry the classic decks describe: the major axis at `angle`
// radians counter-clockwise from east, with range `range`, and distances
// across it multiplied by `ratio` (so the range across is range / ratio).
Geometry geometry_from_angle(double range, double angle, double ratio);

// A geometry with its major axis taken once: reduced_distance over Axes
// gives the very value of reduced_distance over the geometry, without the
// azimuth's sine and cosine at every call.
struct Axes {
  double ux = 0.0;  // the major axis as a unit vector (east, north)
  double uy = 1.0;
  double range = 1.0;
  double range_minor = 1.0;
};
Axes axes_of(const Geometry& g);
double reduced_distance(const Axes& a, double dx, double dy);

struct Structure {
  Shape shape = Shape::spherical;
  Geometry geometry{};
  double nu = 0.5;           // Matern only
  std::vector<double> sill;  // nvar x nvar, row-major, symmetric
};

// A model of nvar variables: the sum of its structures.
struct Model {
  int nvar = 1;
  std::vector<Structure> structures;

  // C_ij(dx, dy) and gamma_ij(dx, dy) = C_ij(0) - C_ij(dx, dy); i, j are
  // 0-based variable indices.
  double covariance(int i, int j, double dx, double dy) const;
  double variogram(int i, int j, double dx, double dy) const;
  // C_ij(0): the sum of the structures' sills.
  double sill(int i, int j) const;
};

// The smallest eigenvalue of the symmetric n x n matrix a (row-major), by
// Jacobi rotations; a matrix is positive semi-definite when it is >= a
// small negative tolerance relative to its largest entry.
double smallest_eigenvalue(const std::vector<double>& a, int n);

// A factor B with B B^T = a of a positive semi-definite matrix (row-major
// n x n): V sqrt(D) from the eigenvectors V and eigenvalues D of a (by
// Jacobi rotations), negative rounding in D taken as 0. Used to combine
// independent factors into correlated variables.
std::vector<double> psd_factor(const std::vector<double>& a, int n);

}  // namespace bandsim::models
