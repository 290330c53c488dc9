#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandsim/random/random.hpp"

namespace {

using bandsim::UNIFORM;

constexpr int64_t MODULUS = 2147483647;

// x^n mod (2^31 - 1) in 64-bit integers.
int64_t powmod(int64_t x, int64_t n) {
  int64_t r = 1;
  x %= MODULUS;
  while (n > 0) {
    if (n & 1) r = r * x % MODULUS;
    x = x * x % MODULUS;
    n >>= 1;
  }
  return r;
}

// The state that UNIFORM carries to s.
double predecessor(int64_t s) { return static_cast<double>(s * powmod(16807, MODULUS - 2) % MODULUS); }

// Seven significant digits, the precision the values are quoted with.
std::string digits7(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(v));
  return buf;
}

TEST(Uniform, FirstStatesAndValuesFromSeedOne) {
  struct Step {
    double state;
    const char* value;
  };
  const Step steps[] = {{16807.0, "7.826369e-06"},
                        {282475249.0, "1.315378e-01"},
                        {1622650073.0, "7.556053e-01"},
                        {984943658.0, "4.586501e-01"},
                        {1144108930.0, "5.327672e-01"}};
  double seed = 1.0;
  for (const Step& s : steps) {
    const float v = UNIFORM(seed);
    EXPECT_EQ(seed, s.state);
    EXPECT_EQ(digits7(v), s.value);
  }
}

TEST(Uniform, StateAfterTenThousandCalls) {
  double seed = 1.0;
  for (int i = 0; i < 10000; ++i) UNIFORM(seed);
  EXPECT_EQ(seed, 1043618065.0);
}

TEST(Uniform, SplitArithmeticEqualsIntegerLehmerStep) {
  // States spread over the whole range, including both ends: the split
  // double steps and UNIFORM's integer path give the same state.
  for (int64_t s = 1; s < MODULUS; s += 9973 * 101) {
    for (const int64_t x : {s, MODULUS - s}) {
      const double want = static_cast<double>(x * 16807 % MODULUS);
      double split = static_cast<double>(x);
      bandsim::lehmer_step_split(split);
      ASSERT_EQ(split, want) << "state " << x;
      double seed = static_cast<double>(x);
      UNIFORM(seed);
      ASSERT_EQ(seed, want) << "state " << x;
    }
  }
}

TEST(Uniform, StatesOutsideTheRangeTakeTheSplitSteps) {
  for (const double x : {0.0, -5.0, 2.5, 2147483647.0, 4294967296.0, 1e12}) {
    double split = x;
    bandsim::lehmer_step_split(split);
    double seed = x;
    UNIFORM(seed);
    EXPECT_EQ(seed, split) << "state " << x;
  }
}

TEST(Uniform, ZeroIsAFixedPoint) {
  double seed = 0.0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(UNIFORM(seed), 0.0f);
    EXPECT_EQ(seed, 0.0);
  }
}

TEST(Uniform, TopOfTheRange) {
  double seed = 2147483646.0;
  const float v = UNIFORM(seed);
  EXPECT_EQ(seed, 2147466840.0);
  EXPECT_EQ(digits7(v), "9.999922e-01");

  // The 63 highest states give exactly 1.0, the one below them less.
  for (int64_t s = 2147483583; s <= 2147483646; ++s) {
    seed = predecessor(s);
    const float u = UNIFORM(seed);
    ASSERT_EQ(seed, static_cast<double>(s));
    if (s == 2147483583) {
      EXPECT_LT(u, 1.0f);
    } else {
      EXPECT_EQ(u, 1.0f) << "state " << s;
    }
  }

  // The smallest state gives the smallest value.
  seed = predecessor(1);
  EXPECT_EQ(digits7(UNIFORM(seed)), "4.656613e-10");
  EXPECT_EQ(seed, 1.0);
}

TEST(LehmerJump, IsTheStateAfterThatManySteps) {
  // Stepped one draw at a time through UNIFORM, from seeds at both ends of
  // the range; every count up to 5000, then a few long ones.
  for (const double start : {1.0, 987.0, 2147483646.0}) {
    double seed = start;
    for (uint64_t n = 0; n <= 5000; ++n) {
      ASSERT_EQ(bandsim::lehmer_jump(start, n), seed) << start << " after " << n;
      UNIFORM(seed);
    }
  }
  // The multiplier's order: 16807^(2^31 - 2) = 1 mod 2^31 - 1 (Fermat), so a
  // whole period comes back to the start and one more step is one step.
  EXPECT_EQ(bandsim::lehmer_jump(12345.0, 2147483646u), 12345.0);
  double one = 12345.0;
  UNIFORM(one);
  EXPECT_EQ(bandsim::lehmer_jump(12345.0, 2147483647u), one);
  // Jumps compose: n then m steps are n + m steps.
  const uint64_t n = 40000000000ull;
  EXPECT_EQ(bandsim::lehmer_jump(bandsim::lehmer_jump(42.0, n), 777u), bandsim::lehmer_jump(42.0, n + 777u));
}

}  // namespace

namespace {

// Realisation k of a sequence begins where k - 1 ends: the seeds are the
// generator stepped (k - 1) x draws times, one UNIFORM call at a time.
TEST(RealisationSeed, IsTheStreamSteppedOverTheRealisationsBefore) {
  const std::vector<bandsim::VariableDraws> vars{{15, 7, 0}, {15, 4, 30}};
  const uint64_t draws = bandsim::realisation_draws(vars);
  EXPECT_EQ(draws, 15u * 7u + 15u * 4u + 30u);
  EXPECT_EQ(bandsim::realisation_draws({}), 0u);
  for (const double seed0 : {1.0, 54321.0, 2147483646.0}) {
    double s = seed0;
    for (int64_t k = 1; k <= 6; ++k) {
      EXPECT_EQ(bandsim::realisation_seed(seed0, draws, k), s) << "seed " << seed0 << ", realisation " << k;
      for (uint64_t i = 0; i < draws; ++i) bandsim::UNIFORM(s);
    }
  }
  // Far into a long sequence: 16807^((k - 1) draws) x SEED0 mod (2^31 - 1).
  const int64_t k = 123456;
  const int64_t n = (k - 1) * static_cast<int64_t>(draws) % (MODULUS - 1);
  EXPECT_EQ(bandsim::realisation_seed(987.0, draws, k), static_cast<double>(powmod(16807, n) * 987 % MODULUS));
}

}  // namespace
