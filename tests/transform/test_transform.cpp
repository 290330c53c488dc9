/*
 * Checks how one slab of a grid is rescaled, expanded in Hermite polynomials or given uniform
 * noise in place. The fixture holds a small known field, a seed and a deck specification. A test
 * edits the specification, has it read into a deck, and passes deck, grid and seed to TRANSFORM or
 * NOISE, then compares the nodes with values worked out independently. TRANSFORM also takes the
 * field's own mean and variance, ahead of the slab number. Since both functions write into the
 * grid, a test that loops over cases must call SetUp again for each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/transform/transform.hpp"
#include "support/deck_builder.hpp"

namespace {

using bandsim::Failure;

// A 2 x 3 slab 2 holding 1..6 row by row (mean 3.5); slab 1 and the cells
// outside the grid hold a marker that must survive.
class TransformTest : public ::testing::Test {
 protected:
  // The marker fill must come before the six values, which overwrite it only at the slab's nodes;
  // node (2, 3) gets 3 * 1 + 3 = 6.
  void SetUp() override {
    spec = testkit::DeckSpec{};
    spec.nvar = 2;
    spec.nrow = 2;
    spec.ncol = 3;
    seed = 12345.0;
    z = std::make_unique<bandsim::ZGrid>();
    z->ZGRID.fill(MARK);
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 3; ++j) z->zgrid(i, j, K) = static_cast<float>(3 * (i - 1) + j);
    }
  }
  // One cell past the last row, one past the last column and one in the other slab: an overrun in
  // any of the three indices destroys a marker.
  void expect_untouched_outside() const {
    EXPECT_EQ(z->zgrid(3, 1, K), MARK);
    EXPECT_EQ(z->zgrid(1, 4, K), MARK);
    EXPECT_EQ(z->zgrid(1, 1, 1), MARK);
  }
  static constexpr float MARK = -777.0f;
  // Counts from 1, as the grid's indices do; the specification's array counts from 0, hence var[K
  // - 1].
  static constexpr int K = 2;
  // The deck of spec, as the reader makes it.
  bandsim::Deck deck() const { return testkit::read_deck(spec); }
  testkit::DeckSpec spec;
  std::unique_ptr<bandsim::ZGrid> z;
  double seed = 0.0;
};

TEST_F(TransformTest, LinearRescalesToTargetMeanAndVariance) {
  // Any flag other than 1 selects the linear branch; the Hermite
  // coefficients set here must then be ignored.
  for (const int itrans : {0, 2, -1}) {
    SetUp();
    spec.itrans = itrans;
    spec.var[K - 1].hcoef[0] = 100.0f;
    spec.var[K - 1].tvar = 9.0f;
    spec.var[K - 1].tmean = 10.0f;
    // Z' = (Z - 3.5) * 3 / 2 + 10, exact in single precision.
    bandsim::TRANSFORM(deck(), *z, seed, 3.5f, 4.0f, K);
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 3; ++j) {
        const float v = static_cast<float>(3 * (i - 1) + j);
        // Equality can be exact because every step is a multiple of 1/4: v = 1 gives -2.5 * 1.5 +
        // 10 = 6.25.
        EXPECT_EQ(z->zgrid(i, j, K), (v - 3.5f) * 1.5f + 10.0f) << "ITRANS " << itrans;
      }
    }
    EXPECT_EQ(seed, 12345.0);
    expect_untouched_outside();
  }
}

TEST_F(TransformTest, LinearChainIsRoundedOnceToSingle) {
  // Nodes where the chain computed in single precision would end one unit
  // of the last place away from the once-rounded value.
  const int steps[2][3] = {{6, 8, 12}, {17, 18, 19}};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) z->zgrid(i, j, K) = 0.37f * static_cast<float>(steps[i - 1][j - 1]) - 11.0f;
  }
  spec.var[K - 1].tvar = 2.3f;
  spec.var[K - 1].tmean = 1.1f;
  // The float overload of sqrt rounds the root to single before it is widened; a double argument
  // would give a different expected value.
  const double sdt = std::sqrt(2.3f);
  const double sdf = std::sqrt(0.7f);
  double expected[2][3];
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // Has to be computed before the call, which overwrites the nodes it reads. The cast makes
      // the whole chain run in double.
      expected[i - 1][j - 1] = ((static_cast<double>(z->zgrid(i, j, K)) - 0.3f) * sdt) / sdf + 1.1f;
    }
  }
  bandsim::TRANSFORM(deck(), *z, seed, 0.3f, 0.7f, K);
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(z->zgrid(i, j, K), static_cast<float>(expected[i - 1][j - 1]));
  }
}

TEST_F(TransformTest, LinearToTheFieldsOwnMomentsKeepsFieldAndSeed) {
  spec.var[K - 1].tvar = 3.5f;
  spec.var[K - 1].tmean = 3.5f;
  // Equal variances make the factor 1 and equal means cancel, so each node must come back to
  // within rounding.
  bandsim::TRANSFORM(deck(), *z, seed, 3.5f, 3.5f, K);
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(z->zgrid(i, j, K), 3 * (i - 1) + j, 1e-6);
  }
  EXPECT_EQ(seed, 12345.0);
}

TEST_F(TransformTest, HermiteExpansions) {
  // Y = (Z - 3.5) / 2 takes the values -1.25, -0.75, ..., 1.25.
  struct Case {
    const char* name;
    // The index is the order of the polynomial; entries left out of an initializer are zero.
    float coef[10];
    double (*expected)(double y);
  };
  const Case cases[] = {
      {"10 + 2Y", {10, 2}, [](double y) { return 10 + 2 * y; }},
      {"He2 = Y^2 - 1", {0, 0, 1}, [](double y) { return y * y - 1; }},
      {"He3 = Y^3 - 3Y", {0, 0, 0, 1}, [](double y) { return y * y * y - 3 * y; }},
      {"He9",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       [](double y) {
         return std::pow(y, 9) - 36 * std::pow(y, 7) + 378 * std::pow(y, 5) - 1260 * std::pow(y, 3) + 945 * y;
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    spec.itrans = 1;
    for (int n = 1; n <= 10; ++n) spec.var[K - 1].hcoef[static_cast<std::size_t>(n - 1)] = c.coef[n - 1];
    bandsim::TRANSFORM(deck(), *z, seed, 3.5f, 4.0f, K);
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 3; ++j) {
        const double y = (3 * (i - 1) + j - 3.5) / 2.0;
        // The tolerance is relative above 1 and absolute below: He9 at Y = 1.25 is about -290,
        // which allows 2.9e-4.
        EXPECT_NEAR(z->zgrid(i, j, K), c.expected(y), 1e-6 * std::fmax(1.0, std::fabs(c.expected(y))))
            << c.name << " at Y = " << y;
      }
    }
    EXPECT_EQ(seed, 12345.0) << c.name;
    expect_untouched_outside();
  }
}

TEST_F(TransformTest, FieldWithoutVarianceIsRefusedBeforeAnyChange) {
  // NaN fails every ordered comparison, so a check such as fvar <= 0 alone would let it through,
  // and infinity too.
  for (const float fvar :
       {0.0f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    for (const int itrans : {0, 1}) {
      SetUp();
      spec.itrans = itrans;
      spec.var[K - 1].tvar = 1.0f;
      spec.var[K - 1].vnoise = 1.0f;
      EXPECT_THROW(bandsim::TRANSFORM(deck(), *z, seed, 3.5f, fvar, K), Failure);
      EXPECT_EQ(z->zgrid(2, 3, K), 6.0f);
      EXPECT_EQ(seed, 12345.0);
    }
  }
}

TEST_F(TransformTest, NoiseDrawsOneValuePerNodeRowsOuter) {
  spec.var[K - 1].vnoise = 0.25f;  // SD = 0.5: noise uniform on (-1.25, 1.25]
  // UNIFORM advances this copy, leaving the fixture's seed at its start for NOISE to draw the same
  // sequence.
  double s = seed;
  float expected[3][4] = {};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const double e = (bandsim::UNIFORM(s) - 0.5) * 0.5 * 5.0;
      expected[i][j] = static_cast<float>(3 * (i - 1) + j + e);
    }
  }
  bandsim::NOISE(deck(), *z, seed, K);
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(z->zgrid(i, j, K), expected[i][j], 1e-6) << i << "," << j;
  }
  EXPECT_EQ(seed, s);  // exactly NROW * NCOL draws
  expect_untouched_outside();
}

TEST_F(TransformTest, NoNoiseVarianceDrawsNothing) {
  bandsim::NOISE(deck(), *z, seed, K);
  EXPECT_EQ(seed, 12345.0);
  EXPECT_EQ(z->zgrid(1, 1, K), 1.0f);
}

}  // namespace
