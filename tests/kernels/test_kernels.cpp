// Block kernels and the block Gauss-Jordan inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bandsim/input/input.hpp"
#include "bandsim/kernels/kernels.hpp"
#include "support/deck_builder.hpp"

namespace bandsim {
namespace {

Block blk2(float a11, float a12, float a21, float a22) {
  Block b;
  b(1, 1) = a11;
  b(1, 2) = a12;
  b(2, 1) = a21;
  b(2, 2) = a22;
  return b;
}

class Kernels : public ::testing::Test {
 protected:
  std::unique_ptr<CokMatrix> A = std::make_unique<CokMatrix>();
  std::unique_ptr<BlkinvState> sp = std::make_unique<BlkinvState>();
  BlkinvState& s = *sp;
  int32_t nvar = 1;
  bool undersampled = false;

  // Loads an n x n matrix (row-major list) into AMAT and fills everything
  // outside it with a sentinel that the inversion must not touch.
  void load(int n, const std::vector<float>& rows) {
    for (float& v : A->AMAT) v = 77.0f;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) A->amat(i, j) = rows[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  }
  void expect_outside_untouched(int n) {
    for (int i = 1; i <= MAXORDER; ++i)
      for (int j = 1; j <= MAXORDER; ++j)
        if (i > n || j > n) {
          ASSERT_EQ(A->amat(i, j), 77.0f) << i << "," << j;
        }
  }
};

TEST_F(Kernels, TraceIsSignedAndCoversNvarDiagonal) {
  nvar = 2;
  EXPECT_EQ(BTRACE(nvar, blk2(1, 5, 7, -1)), 0.0f);
  EXPECT_EQ(BTRACE(nvar, blk2(-2, 9, 9, -3)), -5.0f);
  nvar = 1;
  EXPECT_EQ(BTRACE(nvar, blk2(-2, 9, 9, -3)), -2.0f);
}

TEST_F(Kernels, BlkmulOverwritesAndAddsUnroundedProducts) {
  // X(1,2) * Y(2,1) = 1 + 2^-11 + 2^-24 is added to -1 before rounding;
  // a product rounded to single precision first would lose the 2^-24.
  const float e = std::ldexp(1.0f, -12);
  Block X = blk2(1.0f, 1.0f + e, 0.0f, 2.0f);
  Block Y = blk2(-1.0f, 3.0f, 1.0f + e, 0.5f);
  Block Z = blk2(99, 99, 99, 99);
  BLKMUL(X, Y, Z, 2, 2, 2);
  EXPECT_EQ(Z(1, 1), std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
  EXPECT_EQ(Z(1, 2), 3.0f + (1.0f + e) * 0.5f);
  EXPECT_EQ(Z(2, 1), 2.0f * (1.0f + e));
  EXPECT_EQ(Z(2, 2), 1.0f);
  Block Z1 = blk2(99, 99, 99, 99);
  BLKMUL(X, Y, Z1, 1, 1, 1);
  EXPECT_EQ(Z1(1, 1), -1.0f);
  EXPECT_EQ(Z1(1, 2), 99.0f);  // only N1 x N3 is written
}

TEST_F(Kernels, BlksolSolvesAndSkipsZeroPivotRows) {
  nvar = 2;
  struct Case {
    Block P, B, S0, want;
  } cases[] = {
      // Identity gives B exactly.
      {blk2(1, 0, 0, 1), blk2(0.1f, -7, 3e-20f, 5), blk2(9, 9, 9, 9), blk2(0.1f, -7, 3e-20f, 5)},
      // Second pivot zero: row 2 of S keeps what it held.
      {blk2(2, 0, 0, 0), blk2(4, 6, 8, 10), blk2(-1, -2, -3, -4), blk2(2, 3, -3, -4)},
      // First pivot zero: step 1 skipped; row 2 eliminates row 1 in columns
      // 3 and 4 only, row 1 stays unwritten, row 2 of S = row 2 of B.
      {blk2(0, 1, 1, 1), blk2(4, 6, 8, 10), blk2(-1, -2, -3, -4), blk2(-1, -2, 8, 10)},
      // A full solve, exact in single precision.
      {blk2(2, 1, 1, 3), blk2(1, 0, 0, 1), blk2(9, 9, 9, 9), blk2(0.6f, -0.2f, -0.2f, 0.4f)},
  };
  for (const Case& c : cases) {
    Block S = c.S0;
    BLKSOL(nvar, c.P, c.B, S);
    EXPECT_EQ(S.v, c.want.v);
  }
  nvar = 1;
  Block S = blk2(9, 9, 9, 9);
  BLKSOL(nvar, blk2(4, 0, 0, 0), blk2(3, 0, 0, 0), S);
  EXPECT_EQ(S(1, 1), 0.75f);
  EXPECT_EQ(S(2, 2), 9.0f);
  BLKSOL(nvar, blk2(0, 5, 5, 5), blk2(3, 0, 0, 0), S);
  EXPECT_EQ(S(1, 1), 0.75f);
}

TEST_F(Kernels, MaskbClearsRowsOfMissingValuesIncludingNegativeZero) {
  RhsMatrix R;
  for (std::size_t i = 0; i < R.v.size(); ++i) R.v[i] = static_cast<float>(i + 1);
  const RhsMatrix before = R;
  // Four data of two variables, under-sampled.
  testkit::DeckSpec spec;
  spec.nvar = 2;
  spec.icond = 1;
  spec.iunder = 1;
  for (int i = 1; i <= 4; ++i) {
    spec.data.push_back(testkit::DatumSpec{{1.5f, 2.5f}, 100.0f + static_cast<float>(i), 60.0f});
  }
  MASKB(testkit::read_deck(spec), R, 4);
  EXPECT_EQ(R.v, before.v);  // nothing missing

  spec.data[2].value[1] = -0.0f;
  MASKB(testkit::read_deck(spec), R, 4);
  for (int row = 1; row <= MAXORDER; ++row)
    for (int col = 1; col <= 2; ++col) EXPECT_EQ(R(row, col), row == 6 ? 0.0f : before(row, col)) << row << "," << col;

  // Only data 1..N are looked at.
  spec.data[3].value[0] = 0.0f;
  MASKB(testkit::read_deck(spec), R, 3);
  EXPECT_EQ(R(7, 1), before(7, 1));
}

// --- BLKINV -------------------------------------------------------------

TEST_F(Kernels, BlkinvTieKeepsEarlierCandidateAndRestoresColumns) {
  nvar = 1;
  load(2, {0, 1, 1, 0});
  float PIVPRD = 9.0f;
  BLKINV(*A, nvar, undersampled, s, 2, PIVPRD);
  EXPECT_EQ(PIVPRD, -1.0f);
  // Step 1 chose (1, 2) over (2, 1); step 2 chose (1, 1).
  EXPECT_EQ(s.IPVROW[0], 1);
  EXPECT_EQ(s.IPVCOL[0], 2);
  EXPECT_EQ(s.IPVROW[1], 1);
  EXPECT_EQ(s.IPVCOL[1], 1);
  EXPECT_EQ(A->amat(1, 1), 0.0f);
  EXPECT_EQ(A->amat(1, 2), 1.0f);
  EXPECT_EQ(A->amat(2, 1), 1.0f);
  EXPECT_EQ(A->amat(2, 2), 0.0f);
  expect_outside_untouched(2);
}

TEST_F(Kernels, BlkinvEqualMagnitudeTracesOfOppositeSign) {
  nvar = 1;
  load(2, {-3, 1, 1, 3});
  float PIVPRD = 0.0f;
  BLKINV(*A, nvar, undersampled, s, 2, PIVPRD);
  EXPECT_EQ(PIVPRD, -10.0f);
  EXPECT_EQ(s.IPVCOL[0], 1);  // |3| does not beat |-3|
  EXPECT_FLOAT_EQ(A->amat(1, 1), -0.3f);
  EXPECT_FLOAT_EQ(A->amat(1, 2), 0.1f);
  EXPECT_FLOAT_EQ(A->amat(2, 1), 0.1f);
  EXPECT_FLOAT_EQ(A->amat(2, 2), 0.3f);
  expect_outside_untouched(2);

  // TMAX holds the signed trace of the last choice.
  load(1, {-2});
  BLKINV(*A, nvar, undersampled, s, 1, PIVPRD);
  EXPECT_EQ(s.TMAX, -2.0f);
  EXPECT_EQ(PIVPRD, -2.0f);
  EXPECT_EQ(A->amat(1, 1), -0.5f);
}

TEST_F(Kernels, BlkinvSingleTwoByTwoBlock) {
  nvar = 2;
  load(2, {2, 1, 1, 3});
  float PIVPRD = 0.0f;
  BLKINV(*A, nvar, undersampled, s, 1, PIVPRD);
  EXPECT_EQ(PIVPRD, 5.0f);
  EXPECT_EQ(A->amat(1, 1), 0.6f);
  EXPECT_EQ(A->amat(1, 2), -0.2f);
  EXPECT_EQ(A->amat(2, 1), -0.2f);
  EXPECT_EQ(A->amat(2, 2), 0.4f);
  expect_outside_untouched(2);
}

TEST_F(Kernels, BlkinvZeroPivotRowTakesRbFromEarlierUse) {
  nvar = 2;
  undersampled = true;
  // First use of RB in the run: the unwritten row holds RB's start zeros.
  load(2, {4, 0, 0, 0});
  float PIVPRD = 0.0f;
  BLKINV(*A, nvar, undersampled, s, 1, PIVPRD);
  EXPECT_EQ(PIVPRD, 4.0f);
  EXPECT_EQ(A->amat(1, 1), 0.25f);
  EXPECT_EQ(A->amat(1, 2), 0.0f);
  EXPECT_EQ(A->amat(2, 1), 0.0f);
  EXPECT_EQ(A->amat(2, 2), 0.0f);
  // A later call: the row carries what RB held from before.
  s.RB = blk2(1, 2, 7, 8);
  load(2, {4, 0, 0, 0});
  BLKINV(*A, nvar, undersampled, s, 1, PIVPRD);
  EXPECT_EQ(PIVPRD, 4.0f);
  EXPECT_EQ(A->amat(1, 1), 0.25f);
  EXPECT_EQ(A->amat(2, 1), 7.0f);
  EXPECT_EQ(A->amat(2, 2), 8.0f);
}

// Plain double-precision Gauss-Jordan inverse with partial pivoting, and
// the determinant.
std::vector<double> ref_inverse(int n, const std::vector<double>& a_in, double& det) {
  std::vector<double> a = a_in;
  std::vector<double> inv(static_cast<std::size_t>(n * n), 0.0);
  auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i * n + j)]; };
  auto V = [&](int i, int j) -> double& { return inv[static_cast<std::size_t>(i * n + j)]; };
  for (int i = 0; i < n; ++i) V(i, i) = 1.0;
  det = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A(r, c)) > std::fabs(A(p, c))) p = r;
    if (p != c) {
      det = -det;
      for (int j = 0; j < n; ++j) {
        std::swap(A(p, j), A(c, j));
        std::swap(V(p, j), V(c, j));
      }
    }
    const double d = A(c, c);
    det *= d;
    for (int j = 0; j < n; ++j) {
      A(c, j) /= d;
      V(c, j) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A(r, c);
      for (int j = 0; j < n; ++j) {
        A(r, j) -= f * A(c, j);
        V(r, j) -= f * V(c, j);
      }
    }
  }
  return inv;
}

TEST_F(Kernels, BlkinvInvertsGeneralMatrices) {
  // A co-kriging-like symmetric matrix with a zero constraint corner, and a
  // non-symmetric one; NVAR = 1 (PIVPRD = determinant) and NVAR = 2.
  const std::vector<float> m1 = {5, 2, 1, 1, 2, 5, 2, 1, 1, 2, 5, 1, 1, 1, 1, 0};
  const std::vector<float> m2 = {4,    1,    2, 0.5f, 1, 0, 1, 3, 0.5f, 1.5f, 0, 1, 2, 0.5f, 4, 1, 1, 0,
                                 0.5f, 1.5f, 1, 3,    0, 1, 1, 0, 1,    0,    0, 0, 0, 1,    0, 1, 0, 0};
  const std::vector<float> m3 = {1, 2, 0, 3, 4, -1, 1, 0, 0.5f};
  struct Case {
    int nvar, n;
    const std::vector<float>* m;
  } cases[] = {{1, 4, &m1}, {2, 6, &m2}, {1, 3, &m3}};
  for (const Case& c : cases) {
    nvar = c.nvar;
    load(c.n, *c.m);
    std::vector<double> ad(c.m->begin(), c.m->end());
    double det = 0.0;
    const std::vector<double> inv = ref_inverse(c.n, ad, det);
    float PIVPRD = 0.0f;
    BLKINV(*A, nvar, undersampled, s, c.n / c.nvar, PIVPRD);
    ASSERT_NE(PIVPRD, 0.0f);
    if (c.nvar == 1) {
      EXPECT_NEAR(PIVPRD, det, 1e-5 * std::fabs(det));
    }
    for (int i = 1; i <= c.n; ++i)
      for (int j = 1; j <= c.n; ++j)
        EXPECT_NEAR(A->amat(i, j), inv[static_cast<std::size_t>((i - 1) * c.n + (j - 1))], 1e-5)
            << "nvar " << c.nvar << " (" << i << "," << j << ")";
    expect_outside_untouched(c.n);
  }
}

TEST_F(Kernels, BlkinvRuleBTakesDiagonalsFromTheHighestIndex) {
  nvar = 1;
  const std::vector<float> m = {5, 0.5f, 0.25f, 0.5f, 2, 0.5f, 0.25f, 0.5f, 1};
  std::vector<double> ad(m.begin(), m.end());
  double det = 0.0;
  const std::vector<double> inv = ref_inverse(3, ad, det);
  for (const bool iunder : {false, true}) {
    undersampled = iunder;
    load(3, m);
    float PIVPRD = 0.0f;
    BLKINV(*A, nvar, undersampled, s, 3, PIVPRD);
    const int want2 = iunder ? 3 : 2;  // under-sampling selects rule B
    EXPECT_EQ(s.IPVCOL[0], 1) << iunder;
    EXPECT_EQ(s.IPVCOL[1], want2) << iunder;
    EXPECT_EQ(s.IPVCOL[2], 5 - want2) << iunder;
    EXPECT_NEAR(PIVPRD, det, 1e-5 * det);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(A->amat(i, j), inv[static_cast<std::size_t>((i - 1) * 3 + (j - 1))], 1e-6);
  }
}

TEST_F(Kernels, BlkinvRuleBZeroTraceDiagonalGivesZeroProduct) {
  // Under-sampled: point 1 has no sampled variable (all-zero block row and
  // column); rule B picks its diagonal at step 2.
  nvar = 2;
  undersampled = true;
  load(4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 1, 2});
  float PIVPRD = 1.0f;
  BLKINV(*A, nvar, undersampled, s, 2, PIVPRD);
  EXPECT_EQ(PIVPRD, 0.0f);
  EXPECT_EQ(s.IPVCOL[0], 2);
  EXPECT_EQ(s.IPVCOL[1], 1);
  expect_outside_untouched(4);
}

TEST_F(Kernels, BlkinvStepWithoutNonZeroTraceEndsSingular) {
  // Fresh state: IPROW and IPCOL are 0 and must not be used as indices.
  for (int nv : {1, 2}) {
    auto fresh = std::make_unique<BlkinvState>();
    nvar = nv;
    undersampled = false;
    load(nvar, std::vector<float>(static_cast<std::size_t>(nvar * nvar), 0.0f));
    float PIVPRD = 1.0f;
    BLKINV(*A, nvar, undersampled, *fresh, 1, PIVPRD);
    EXPECT_EQ(PIVPRD, 0.0f);
    EXPECT_EQ(fresh->IPROW, 0);
    EXPECT_EQ(fresh->IPCOL, 0);
    expect_outside_untouched(nvar);
  }
  // Same under IUNDER = 1 (step 1 always uses the trace rule), and with a
  // block of non-zero entries but trace 0.
  nvar = 2;
  undersampled = true;
  load(2, {1, 5, 7, -1});
  float PIVPRD = 1.0f;
  BLKINV(*A, nvar, undersampled, s, 1, PIVPRD);
  EXPECT_EQ(PIVPRD, 0.0f);

  // A later step without candidate: the rank-one matrix leaves a zero
  // block after step 1; the stale selection of step 1 is not reused.
  nvar = 1;
  undersampled = false;
  load(2, {1, 1, 1, 1});
  PIVPRD = 1.0f;
  BLKINV(*A, nvar, undersampled, s, 2, PIVPRD);
  EXPECT_EQ(PIVPRD, 0.0f);
  EXPECT_EQ(s.NPIV[0], 1);
  EXPECT_EQ(s.NPIV[1], 0);
  expect_outside_untouched(2);
}

}  // namespace
}  // namespace bandsim
