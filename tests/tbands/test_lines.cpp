/*
 * Checks the table of 15 line directions that SETLINES returns, the page CHECKVEC prints from it,
 * and the 3 x 3 product MAT3MUL. The direction tests share a fixture that builds a new table
 * before each test and takes dot products in double precision. The table is compared with its
 * closed values first, then by the geometry that does not depend on the order of the lines within
 * a triple. The product test needs no table and fills its matrices by formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "bandsim/pages/pages.hpp"
#include "bandsim/tbands/tbands.hpp"

namespace {

using bandsim::Mat3;
using Tables = bandsim::LineDirections;

// Maps 1-based (row, column) to column-major storage: (2, 3) is element 1 + 3 * 2 = 7.
float& at(Mat3& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }

class LinesTest : public ::testing::Test {
 protected:
  void SetUp() override { t = std::make_unique<Tables>(bandsim::SETLINES()); }
  double dot(int a, int b) const {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += static_cast<double>(t->uline(c, a)) * t->uline(c, b);
    return s;
  }
  std::unique_ptr<Tables> t;
};

TEST_F(LinesTest, DirectionsAsTabulated) {
  // P is the golden ratio and G = P - 1 = 1 / P. Since G^2 + 1 + P^2 = 0.382 + 1 + 2.618 = 4, each
  // row has length 2.
  constexpr double G = 0.618034, P = 1.618034;
  const double table[15][3] = {{G, 1, P},  {1, -P, G},  {P, G, -1},  {P, -G, 1}, {G, -1, -P},
                               {1, P, -G}, {P, -G, -1}, {-G, 1, -P}, {1, P, G},  {G, 1, -P},
                               {-1, P, G}, {P, G, 1},   {0, 2, 0},   {0, 0, 2},  {2, 0, 0}};
  for (int l = 1; l <= 15; ++l) {
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(t->uline(c, l), table[l - 1][c - 1], 2e-6) << "direction " << l;
  }
  // The products are summed in extended precision: X of direction 13 ends
  // near -6.4E-08 (single-precision sums leave -3.0E-08).
  EXPECT_NEAR(t->uline(1, 13), -6.4e-8, 0.1e-8);
}

TEST_F(LinesTest, LengthTwoOrthogonalTriplesAndCosineCensus) {
  for (int l = 1; l <= 15; ++l) EXPECT_NEAR(dot(l, l), 4.0, 4e-6) << "direction " << l;
  // Triple s holds directions 3s + 1 to 3s + 3, so s = 4 checks 13, 14 and 15.
  for (int s = 0; s < 5; ++s) {
    EXPECT_NEAR(dot(3 * s + 1, 3 * s + 2), 0.0, 4e-6);
    EXPECT_NEAR(dot(3 * s + 1, 3 * s + 3), 0.0, 4e-6);
    EXPECT_NEAR(dot(3 * s + 2, 3 * s + 3), 0.0, 4e-6);
  }
  const double cosines[4] = {0.0, 0.309017, 0.5, 0.809017};
  int census[4] = {};
  for (int a = 1; a <= 15; ++a) {
    for (int b = a + 1; b <= 15; ++b) {
      // Both lengths are 2, hence the division by 4. The absolute value makes a direction and its
      // opposite count alike.
      const double c = std::fabs(dot(a, b)) / 4.0;
      int found = -1;
      for (int k = 0; k < 4; ++k) {
        if (std::fabs(c - cosines[k]) < 2e-6) found = k;
      }
      // Must be an ASSERT: going on with found = -1 would index before the start of census.
      ASSERT_GE(found, 0) << "pair " << a << ", " << b << ": cosine " << c;
      ++census[found];
    }
  }
  // The counts add up to all 15 * 14 / 2 = 105 pairs. The 15 right angles are the 3 pairs in each
  // of the 5 triples, so directions of different triples are never orthogonal.
  EXPECT_EQ(census[0], 15);
  EXPECT_EQ(census[1], 30);
  EXPECT_EQ(census[2], 30);
  EXPECT_EQ(census[3], 30);
}

TEST_F(LinesTest, CheckPage) {
  bandsim::Report r;
  bandsim::CHECKVEC(*t, r);
  const std::string heading = std::string(29, ' ') + "CHECK ON 15 VECTORS";
  const std::string l1 = "  .62 1.00 1.62 1.62  .62 1.00 1.62 -.62 1.00  .62-1.00 1.62  .00  .00 2.00";
  const std::string l2 = " 1.00-1.62  .62 -.62-1.00 1.62 -.62 1.00 1.62 1.00 1.62  .62 2.00  .00  .00";
  const std::string l3 = " 1.62  .62-1.00 1.00-1.62 -.62-1.00-1.62  .62-1.62  .62 1.00  .00 2.00  .00";
  // 15 fields of 5 characters, one per direction; a negative value such as -1.00 fills its field
  // and touches the one before.
  ASSERT_EQ(l1.size(), 75u);
  // New page, two empty lines, then the three component lines (column 1 blank).
  const std::string expected = "\r\n\f\b \r" + heading + "\r\n" + "\r\n" + "\r\n " + l1 + "\r\n " + l2 + "\r\n " + l3;
  EXPECT_EQ(r.bytes(), expected);
}

TEST(Mat3Mul, FullProductAndPartialRange) {
  Mat3 A{}, B{};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // Small whole numbers keep every product and sum exact in float, so the results can be
      // compared with EXPECT_EQ. For example, P(1, 1) = 3 * 2 + 5 * 5 + 7 * 8 = 87.
      at(A, i, j) = static_cast<float>(i + 2 * j);
      at(B, i, j) = static_cast<float>(3 * i - j);
    }
  }
  Mat3 P{};
  bandsim::MAT3MUL(A, B, P, 3, 3, 3);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += static_cast<float>((i + 2 * k) * (3 * k - j));
      EXPECT_EQ(at(P, i, j), s);
    }
  }

  // L = 2, M = 3, N = 1: rows 1-2 get the single product, row 3 is kept.
  P.fill(99.0f);
  bandsim::MAT3MUL(A, B, P, 2, 3, 1);
  for (int j = 1; j <= 3; ++j) {
    // With N = 1 the sum has one term: P(2, 1) = 4 * 2 = 8.
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(at(P, i, j), at(A, i, 1) * at(B, 1, j));
    EXPECT_EQ(at(P, 3, j), 99.0f);
  }
}

}  // namespace
