// The normal-score transform of weighted samples and its back transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandsim/transform/normal_score.hpp"
#include "normal.hpp"

namespace bandsim::transform {
namespace {

double G(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The standard normal quantile by bisection on G: slow, but independent of
// the transform's own.
double bisect_quantile(double p) {
  double lo = -40.0;
  double hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    (G(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(NormalQuantile, AgreesWithRToTheLastPlaces) {
  // R 4: qnorm(p), printed with 17 digits.
  struct Case {
    double p, x;
  };
  const Case cases[] = {{1e-300, -37.047096299361201},  {1e-20, -9.2623400897984052},
                        {1e-10, -6.3613409024040557},   {1e-3, -3.0902323061678132},
                        {0.02425, -1.9729610513118845}, {0.125, -1.1503493803760079},
                        {0.3, -0.52440051270804067},    {0.5, 0.0},
                        {0.8125, 0.88714655901887585},  {0.975, 1.9599639845400536},
                        {1 - 1e-10, 6.3613408896974208}};
  for (const Case& c : cases) {
    EXPECT_NEAR(normal_quantile(c.p), c.x, 4e-16 * std::max(1.0, std::fabs(c.x))) << "p = " << c.p;
  }
  EXPECT_EQ(normal_quantile(0.0), -HUGE_VAL);
  EXPECT_EQ(normal_quantile(1.0), HUGE_VAL);
  EXPECT_TRUE(std::isnan(normal_quantile(1.5)));
}

TEST(NormalScore, ScoresOfWeightedSamplesWithTiesAtTheMiddleOfTheirClasses) {
  // Sorted: 1 (weight 2), 2.5 twice (0.5 + 1.5 = 2), 3 (weight 0), 4 (1),
  // 7 (3), and a missing value; total weight 8. The middles of the classes:
  // (0 + 1) / 8, (2 + 1) / 8, (4 + 0.5) / 8, (5 + 1.5) / 8, whose quantiles
  // R gives as below.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values{4.0, 2.5, 7.0, nan, 1.0, 3.0, 2.5};
  const std::vector<double> weights{1.0, 0.5, 3.0, 9.0, 2.0, 0.0, 1.5};
  const NormalScore ns(values, weights, {.min = 0.0, .max = 10.0});
  const double y[] = {-1.1503493803760079, -0.31863936396437514, 0.15731068461017067, 0.88714655901887585};
  const double z[] = {1.0, 2.5, 4.0, 7.0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(ns.forward(z[k]), y[k], 1e-15) << z[k];
    EXPECT_EQ(ns.back(ns.forward(z[k])), z[k]);
  }
  // The sample of weight 0 takes no part: its score lies on the line
  // between its neighbours', and it comes back.
  EXPECT_NEAR(ns.forward(3.0), y[1] + (y[2] - y[1]) * (0.5 / 1.5), 1e-15);
  EXPECT_NEAR(ns.back(ns.forward(3.0)), 3.0, 1e-15);

  // Equal weights: scores symmetric, (k - 1/2) / 4 -> -+1.1503..., -+0.3186...
  const NormalScore eq(std::vector<double>{8.0, 2.0, 5.0, 3.0}, {}, {.min = 0.0, .max = 10.0});
  EXPECT_NEAR(eq.forward(2.0), -1.1503493803760079, 1e-15);
  EXPECT_NEAR(eq.forward(3.0), -0.31863936396437514, 1e-15);
  EXPECT_EQ(eq.forward(5.0), -eq.forward(3.0));
  EXPECT_EQ(eq.forward(8.0), -eq.forward(2.0));
}

TEST(NormalScore, RoundTripAtEverySampleAndMonotoneBoundedEverywhere) {
  std::mt19937_64 gen(18);
  std::uniform_int_distribution<int> integer(0, 40);
  std::uniform_real_distribution<double> uniform(0.1, 3.0);
  struct Case {
    const char* what;
    std::vector<double> values, weights;
    Tail lower, upper;
  };
  std::vector<Case> cases{{"one sample", {4.0}, {}, Tail::linear, Tail::power},
                          {"all equal", {4.0, 4.0, 4.0}, {1.0, 2.0, 0.0}, Tail::power, Tail::linear},
                          {"a sample on each bound", {0.0, 3.0, 20.0}, {}, Tail::power, Tail::power}};
  Case unweighted{"300 with ties", {}, {}, Tail::linear, Tail::linear};
  Case weighted{"300 weighted with ties", {}, {}, Tail::power, Tail::power};
  for (int i = 0; i < 300; ++i) {
    unweighted.values.push_back(0.5 * integer(gen));
    weighted.values.push_back(0.25 * integer(gen) + 0.5);
    weighted.weights.push_back(uniform(gen));
  }
  cases.push_back(unweighted);
  cases.push_back(weighted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NormalScore ns(c.values, c.weights,
                         {.min = 0.0,
                          .max = 20.0,
                          .lower_tail = c.lower,
                          .lower_power = 2.5,
                          .upper_tail = c.upper,
                          .upper_power = 0.6});
    for (const double v : c.values) {
      const double y = ns.forward(v);
      EXPECT_EQ(ns.back(y), v);
      EXPECT_EQ(ns.forward(ns.back(y)), y);
    }
    double last_z = 0.0;
    double last_y = -20.0;
    for (double y = -10.0; y <= 10.0; y += 1.0 / 64) {
      const double z = ns.back(y);
      ASSERT_GE(z, last_z) << y;
      ASSERT_LE(z, 20.0) << y;
      last_z = z;
      const double f = ns.forward(z);
      ASSERT_TRUE(std::isfinite(f)) << z;
      ASSERT_GE(f, last_y) << z;
      last_y = f;
    }
    EXPECT_EQ(ns.back(-1e300), 0.0);
    EXPECT_EQ(ns.back(1e300), 20.0);
    EXPECT_EQ(ns.back(ns.forward(0.0)), 0.0);
    EXPECT_EQ(ns.back(ns.forward(20.0)), 20.0);
  }
}

TEST(NormalScore, TailsAndInterpolationByGslibsRules) {
  // Samples 2, 4, 6 of equal weight: p = 1/6, 1/2, 5/6, scores -a, 0, a with
  // a = -qnorm(1/6) = 0.96742156610170138 (R); min 0, max 10. R's pnorm at
  // the scores used: G(-1.5) = 0.066807201268858071, G(-2.5) =
  // 0.0062096653257761349, G(2) = 0.97724986805182079, G(1.2) =
  // 0.88493032977829178.
  const double a = 0.96742156610170138;
  const double Gm15 = 0.066807201268858071, Gm25 = 0.0062096653257761349;
  const double G2 = 0.97724986805182079, G12 = 0.88493032977829178;
  const std::vector<double> values{6.0, 2.0, 4.0};
  struct Case {
    Tail lower;
    double lower_power;
    Tail upper;
    double upper_power;
    double y, z;  // z derived by hand from the tail's rule
  };
  const Case cases[] = {
      // Lower tail: z = 0 + (2 - 0) (G(y) / (1/6))^(1/omega).
      {Tail::linear, 1.0, Tail::linear, 1.0, -1.5, 2.0 * 6.0 * Gm15},
      {Tail::linear, 1.0, Tail::linear, 1.0, -2.5, 2.0 * 6.0 * Gm25},
      {Tail::power, 2.5, Tail::linear, 1.0, -1.5, 2.0 * std::pow(6.0 * Gm15, 1.0 / 2.5)},
      {Tail::power, 0.5, Tail::linear, 1.0, -2.5, 2.0 * std::pow(6.0 * Gm25, 2.0)},
      // Upper tail: z = 6 + (10 - 6) ((G(y) - 5/6) / (1/6))^(1/omega).
      {Tail::linear, 1.0, Tail::linear, 1.0, 2.0, 6.0 + 4.0 * (6.0 * G2 - 5.0)},
      {Tail::linear, 1.0, Tail::power, 1.5, 2.0, 6.0 + 4.0 * std::pow(6.0 * G2 - 5.0, 1.0 / 1.5)},
      {Tail::linear, 1.0, Tail::power, 0.4, 1.2, 6.0 + 4.0 * std::pow(6.0 * G12 - 5.0, 1.0 / 0.4)},
      // Between the samples: linear in the score.
      {Tail::power, 2.5, Tail::power, 1.5, -0.5, 2.0 + 2.0 * (a - 0.5) / a},
      {Tail::power, 2.5, Tail::power, 1.5, 0.25, 4.0 + 2.0 * 0.25 / a},
      // At and beyond the bounds.
      {Tail::linear, 1.0, Tail::power, 1.5, -8.3, 0.0},
      {Tail::power, 2.5, Tail::linear, 1.0, 8.3, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("y = " + std::to_string(c.y) + ", omega " + std::to_string(c.lower_power) + " / " +
                 std::to_string(c.upper_power));
    const NormalScore ns(values, {},
                         {.min = 0.0,
                          .max = 10.0,
                          .lower_tail = c.lower,
                          .lower_power = c.lower_power,
                          .upper_tail = c.upper,
                          .upper_power = c.upper_power});
    EXPECT_NEAR(ns.back(c.y), c.z, 1e-13);
    if (std::fabs(c.y) < 8.3) {
      EXPECT_NEAR(ns.forward(c.z), c.y, 1e-12);
    }
  }
}

// The largest deviation, in standard errors, of the fraction of back-
// transformed standard normal scores at or below each threshold from the
// distribution F the transform must give there.
struct Target {
  double z, F;
};
double worst_deviation(const NormalScore& ns, const std::vector<Target>& targets, const std::vector<double>& y) {
  std::vector<double> z(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) z[i] = ns.back(y[i]);
  std::sort(z.begin(), z.end());
  double worst = 0.0;
  for (const Target& t : targets) {
    const double n = static_cast<double>(y.size());
    const double below = static_cast<double>(std::upper_bound(z.begin(), z.end(), t.z) - z.begin()) / n;
    worst = std::max(worst, std::fabs(below - t.F) / std::sqrt(t.F * (1.0 - t.F) / n));
  }
  return worst;
}

TEST(NormalScore, BackTransformOfNormalScoresReproducesTheWeightedDistribution) {
  // Samples 1, 2, 3.5, 5, 6 with weights 1, 3, 2, 1, 3 (total 10): class
  // middles 0.05, 0.25, 0.5, 0.65, 0.85; min 0, lower tail linear, max 9,
  // upper tail power omega = 2. The distribution the back transform must
  // have: the middles at the samples; G of the mean of two neighbours'
  // scores half-way between them; 0.05 x 0.5 half-way down the lower tail;
  // 1 - 0.15 (1 - 0.5^2) half-way up the upper tail.
  const std::vector<double> values{3.5, 1.0, 6.0, 2.0, 5.0};
  const std::vector<double> weights{2.0, 1.0, 3.0, 3.0, 1.0};
  const NormalScoreSpec spec{.min = 0.0, .max = 9.0, .upper_tail = Tail::power, .upper_power = 2.0};
  const double z[] = {1.0, 2.0, 3.5, 5.0, 6.0};
  const double p[] = {0.05, 0.25, 0.5, 0.65, 0.85};
  std::vector<Target> targets{{0.5, 0.05 * 0.5}, {7.5, 1.0 - 0.15 * (1.0 - 0.25)}};
  for (int k = 0; k < 5; ++k) {
    targets.push_back({z[k], p[k]});
    if (k < 4) {
      const double mid = 0.5 * (bisect_quantile(p[k]) + bisect_quantile(p[k + 1]));
      targets.push_back({0.5 * (z[k] + z[k + 1]), G(mid)});
    }
  }
  std::mt19937_64 gen(2026);
  std::normal_distribution<double> normal;
  std::vector<double> y(400000);
  for (double& v : y) v = normal(gen);

  // 13 thresholds: 4 standard errors leave a chance below 1e-3 of a false
  // alarm. A slightly wrong transform fails: a max 10 % too large, samples
  // shifted by 0.1, weights ignored.
  EXPECT_LT(worst_deviation(NormalScore(values, weights, spec), targets, y), 4.0);
  NormalScoreSpec wide = spec;
  wide.max = 9.9;
  EXPECT_GT(worst_deviation(NormalScore(values, weights, wide), targets, y), 4.0);
  std::vector<double> shifted = values;
  for (double& v : shifted) v += 0.1;
  EXPECT_GT(worst_deviation(NormalScore(shifted, weights, spec), targets, y), 4.0);
  EXPECT_GT(worst_deviation(NormalScore(values, {}, spec), targets, y), 4.0);
}

TEST(NormalScore, TheSamplesScoresHaveMeanZeroAndVarianceNearOne) {
  // 2000 samples with declustering weights 0.2..5: the weighted scores are
  // a midpoint rule for the integrals of G^-1 (0) and of its square (1) over
  // (0, 1), off by the few end classes only.
  std::mt19937_64 gen(7);
  std::lognormal_distribution<double> value(1.0, 0.8);
  std::uniform_real_distribution<double> weight(0.2, 5.0);
  std::vector<double> v(2000), w(2000);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = value(gen);
    w[i] = weight(gen);
  }
  const NormalScore ns(v, w, {.min = 0.0, .max = 1000.0});
  double sw = 0.0, m = 0.0, m2 = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double y = ns.forward(v[i]);
    sw += w[i];
    m += w[i] * y;
    m2 += w[i] * y * y;
  }
  m /= sw;
  m2 /= sw;
  EXPECT_NEAR(m, 0.0, 5e-4);
  EXPECT_GT(m2, 0.995);
  EXPECT_LT(m2, 1.0);
}

TEST(NormalScore, RefusesWhatCannotBeFittedWithAMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values, weights;
    NormalScoreSpec spec;
    const char* message;
  };
  const NormalScoreSpec ok{.min = 0.0, .max = 10.0};
  const Case cases[] = {
      {{1.0, 12.5}, {}, ok, "the sample value 12.5 is above the transform's max = 10"},
      {{-0.5, 1.0}, {}, ok, "the sample value -0.5 is below the transform's min = 0"},
      {{1.0, 2.0}, {1.0, -1.0}, ok, "the sample of value 2 has the weight -1"},
      {{1.0, 2.0}, {nan, 1.0}, ok, "the sample of value 1 has the weight nan"},
      {{1.0, inf}, {}, ok, "a sample's value is inf"},
      {{nan, nan}, {}, ok, "no sample has a value"},
      {{}, {}, ok, "no sample has a value"},
      {{1.0, 2.0}, {0.0, 0.0}, ok, "every sample has the weight 0"},
      {{1.0, 2.0}, {1.0}, ok, "1 weights for 2 values"},
      {{1.0}, {}, {.min = 5.0, .max = 3.0}, "min = 5 is greater than max = 3"},
      {{1.0}, {}, {.min = -inf, .max = 3.0}, "min must be a finite number"},
      {{1.0}, {}, {.min = 0.0, .max = nan}, "max must be a finite number"},
      {{1.0},
       {},
       {.min = 0.0, .max = 3.0, .lower_tail = Tail::power, .lower_power = 0.0},
       "lower_power must be a positive number, not 0"},
      {{1.0},
       {},
       {.min = 0.0, .max = 3.0, .upper_tail = Tail::power, .upper_power = inf},
       "upper_power must be a positive number, not inf"},
  };
  for (const Case& c : cases) {
    try {
      NormalScore(c.values, c.weights, c.spec);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A weight of a missing value is not looked at; a sample on a bound is
  // within them.
  EXPECT_NO_THROW(NormalScore(std::vector<double>{nan, 0.0, 10.0}, std::vector<double>{-1.0, 1.0, 1.0}, ok));
}

}  // namespace
}  // namespace bandsim::transform
