// The distribution the transformation aims at, as quantiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/transform/transform.hpp"
#include "support/deck_builder.hpp"

namespace bandsim {
namespace {

TEST(TargetDistribution, QuantilesOfTheTransformationsTarget) {
  // Expected values from python3: statistics.NormalDist().inv_cdf at
  // p = 0.125, 0.375, 0.625, 0.875, and for the normal plus uniform noise
  // a bisection on the normal distribution averaged over the noise by
  // Simpson's rule.
  const double z1 = 1.1503493803760079;
  const double z2 = 0.31863936396437514;
  struct Case {
    const char* what;
    int32_t itrans;
    float tmean, tvar, vnoise;
    std::vector<float> hcoef;
    std::vector<double> expect;
  };
  const Case cases[] = {
      {"normal", 0, 2.0f, 4.0f, 0.0f, {}, {2 - 2 * z1, 2 - 2 * z2, 2 + 2 * z2, 2 + 2 * z1}},
      {"noise only: uniform on 0..2", 0, 1.0f, 0.0f, 0.16f, {}, {0.25, 0.75, 1.25, 1.75}},
      {"normal plus noise on +-0.5",
       0,
       0.0f,
       1.0f,
       0.04f,
       {},
       {-1.1979333760737387, -0.3319561451277423, 0.33195614512774074, 1.1979333760737343}},
      {"constant", 0, 3.0f, 0.0f, 0.0f, {}, {3, 3, 3, 3}},
      // 0.5 He0 + He1 + 0.1 He2 + 0.05 He3 = 0.4 + 0.85 y + 0.1 y^2 + 0.05 y^3.
      {"Hermite, increasing",
       1,
       0.0f,
       0.0f,
       0.0f,
       {0.5f, 1.0f, 0.1f, 0.05f},
       {-0.5215796830171797, 0.1376920556886396, 0.6826141531648848, 1.586240422403473}},
      // He2 = y^2 - 1 meets each value twice: sorted.
      {"Hermite, y^2 - 1",
       1,
       0.0f,
       0.0f,
       0.0f,
       {0.0f, 0.0f, 1.0f},
       {-0.8984689557323785, -0.8984689557323785, 0.3233036969314653, 0.3233036969314653}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::DeckSpec spec;
    spec.nvar = 2;
    spec.itrans = k.itrans;
    // Variable 2 carries the case.
    spec.var[1].tmean = k.tmean;
    spec.var[1].tvar = k.tvar;
    spec.var[1].vnoise = k.vnoise;
    spec.var[1].hcoef = {};
    for (std::size_t n = 0; n < k.hcoef.size(); ++n) spec.var[1].hcoef[n] = static_cast<float>(k.hcoef[n]);
    const Deck d = testkit::read_deck(spec);
    const std::vector<double> q = target_quantiles(d, 2, 4);
    ASSERT_EQ(q.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(q[j], k.expect[j], 1e-6 * (1.0 + std::fabs(k.expect[j]))) << j;
  }
  testkit::DeckSpec spec;
  const Deck d = testkit::read_deck(spec);
  EXPECT_THROW(target_quantiles(d, 3, 4), Failure);
  EXPECT_THROW(target_quantiles(d, 1, 0), Failure);
}

}  // namespace
}  // namespace bandsim
