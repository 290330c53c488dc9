// The radial distribution of a structure's spectral measure in three
// dimensions: the law of |w| when w is drawn from the normalised spectral
// measure of the isotropic correlation rho(|h|) (range 1), so that
// E[cos(w . h)] = E[sin(|w| |h|) / (|w| |h|)] = rho(|h|).
//
//   gaussian     exp(-r^2): w ~ N(0, 2 I), |w| = sqrt(2) chi_3 (closed CDF)
//   exponential  exp(-r): multivariate Cauchy, F(p) = (2/pi)(atan p - p/(1+p^2))
//   matern nu    multivariate t with 2 nu degrees of freedom,
//                F(p) = I_{p^2/(1+p^2)}(3/2, nu) (regularised incomplete beta)
//   spherical    the squared Fourier transform of a ball of diameter 1:
//                density (6/pi) j1(p/2)^2 / 2 in p, j1 the spherical Bessel
//                function, integrated numerically
//   cubic        density (2p/pi) int_0^1 r rho(r) sin(p r) dr (the 3-D
//                Hankel transform), integrated numerically
//
// Each CDF is tabulated once on a geometric grid of |w|, with power-law
// tails below and above the table, and inverted by interpolation.
#pragma once

#include <vector>

#include "bandsim/models/structure.hpp"

namespace bandsim::field {

class RadialSampler {
 public:
  RadialSampler(models::Shape shape, double nu);
  // The u-quantile of |w| (0 < u < 1), non-decreasing in u.
  double quantile(double u) const;
  // The CDF at p (for tests).
  double cdf(double p) const;

 private:
  std::vector<double> logp_;  // ln |w| at the table's points
  std::vector<double> F_;     // the CDF there, non-decreasing
  double tail_ = 1.0;         // the exponent a of 1 - F ~ p^-a beyond the table
};

// The sampler of a shape (one per shape and nu, built on first use and kept;
// thread-safe).
const RadialSampler& radial_sampler(models::Shape shape, double nu);

}  // namespace bandsim::field
