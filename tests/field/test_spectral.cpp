// The spectral samplers: the characteristic function of the sampled
// frequencies is the structure's correlation. With |w| = the u-quantile of
// the radial law and w isotropic in 3-D, E[cos(w . h)] = E[sinc(|w| |h|)];
// averaged over 200000 strata of u this is the correlation to within 2e-3,
// while the correlation of a range 10 % longer differs by more than 1e-2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bandsim/models/structure.hpp"
#include "spectral.hpp"

namespace bandsim::field {
namespace {

using models::Shape;

struct Case {
  Shape shape;
  double nu;
};

double sampled_correlation(const RadialSampler& s, double r) {
  constexpr int n = 200000;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double p = s.quantile((i + 0.5) / n);
    const double x = p * r;
    sum += x < 1e-8 ? 1.0 : std::sin(x) / x;
  }
  return sum / n;
}

TEST(Spectral, CharacteristicFunctionIsTheCorrelation) {
  const Case cases[] = {{Shape::spherical, 0.5}, {Shape::exponential, 0.5}, {Shape::gaussian, 0.5}, {Shape::cubic, 0.5},
                        {Shape::matern, 0.5},    {Shape::matern, 1.5},      {Shape::matern, 3.0}};
  for (const Case& c : cases) {
    const RadialSampler& s = radial_sampler(c.shape, c.nu);
    double worst_off_range = 0.0;
    for (double r : {0.05, 0.2, 0.4, 0.6, 0.8, 1.0, 1.3, 2.0}) {
      const double got = sampled_correlation(s, r);
      const double want = models::correlation(c.shape, r, c.nu);
      EXPECT_NEAR(got, want, 2e-3) << models::name_of(c.shape) << " nu " << c.nu << " at r " << r;
      worst_off_range = std::max(worst_off_range, std::fabs(got - models::correlation(c.shape, r / 1.1, c.nu)));
    }
    // The test's power: a range 10 % longer is told apart.
    EXPECT_GT(worst_off_range, 1e-2) << models::name_of(c.shape);
  }
}

TEST(Spectral, QuantileInvertsTheCdf) {
  for (Shape sh : {Shape::spherical, Shape::exponential, Shape::gaussian, Shape::cubic, Shape::matern}) {
    const RadialSampler& s = radial_sampler(sh, 1.5);
    double last = 0.0;
    for (double u : {1e-9, 1e-4, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.9999, 1 - 1e-9}) {
      const double p = s.quantile(u);
      EXPECT_GE(p, last) << models::name_of(sh);
      last = p;
      if (u > 1e-6 && u < 0.9999) {
        EXPECT_NEAR(s.cdf(p), u, 1e-6 + 1e-4 * u) << models::name_of(sh) << " u " << u;
      }
    }
  }
}

}  // namespace
}  // namespace bandsim::field
