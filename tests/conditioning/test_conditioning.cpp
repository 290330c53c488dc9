// Covariance models, the co-kriging matrix and the conditioning by
// co-kriging, checked against an independent double-precision kriging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/core/softext.hpp"
#include "support/state.hpp"

namespace bandsim {
namespace {

using Tables = testkit::DeckAndState;

// The conditioning of a run on the first N data of t: the system, then
// either the message of a singular matrix or the corrected fields.
void CONDSIM(Tables& t, Report& r, CokrigingSystem& s, int32_t N, float& PIVPRD) {
  t.NDATA = N;
  form_system(t, s);
  PIVPRD = s.PIVPRD;
  if (PIVPRD == 0.0f) {
    SINGOUT(r);
    return;
  }
  bandsim::CONDSIM(t, s, t.z);
}

// The co-kriging matrix of the first N data of t.
void COKMAT(Tables& t, int32_t N) {
  t.NDATA = N;
  bandsim::COKMAT(t, t.A);
}

constexpr float kDeg = 0.01745329f;  // degrees to radians, as the input does

VarModel model(float nugget, float sill, float range, float anis_deg, float ratio) {
  return VarModel{nugget, sill, range, anis_deg * kDeg, ratio};
}

// --- covariance models ---------------------------------------------------

TEST(Covariance, SphericalValues) {
  auto tp = std::make_unique<Tables>();
  Tables& t = *tp;
  t.VMODEL[0] = model(1, 5, 10, 0, 1);
  EXPECT_EQ(COVAR(t, 0.0f, 1), 5.0f);
  EXPECT_EQ(COVAR(t, 5.0f, 1), 1.25f);
  EXPECT_EQ(COVAR(t, 10.0f, 1), 0.0f);  // H = a is already outside
  EXPECT_EQ(COVAR(t, 25.0f, 1), 0.0f);
  EXPECT_NEAR(COVAR(t, 0.001f, 1), 3.9994, 5e-7);  // the nugget jump

  // A zero or negative range gives 0 everywhere, the origin included.
  for (float a : {0.0f, -3.0f}) {
    t.VMODEL[1] = model(1, 5, a, 0, 1);
    EXPECT_EQ(COVAR(t, 0.0f, 2), 0.0f);
    EXPECT_EQ(COVAR(t, 1.0f, 2), 0.0f);
  }
}

TEST(Covariance, AnisotropicDistance) {
  struct Case {
    float deg, ratio;
    double want, tol;
  } cases[] = {
      {0, 2, std::sqrt(73.0), 1e-5},   // 8.544
      {90, 2, std::sqrt(52.0), 1e-5},  // 7.211
      {45, 2, 5.148, 5e-4},           {0, 1, 5, 1e-6}, {30, 1, 5, 1e-6}, {137, 1, 5, 1e-6},
  };
  for (const Case& c : cases) {
    const VarModel m = model(0, 1, 1, c.deg, c.ratio);
    const float h = ANISDIST(3.0f, 4.0f, m);
    EXPECT_NEAR(h, c.want, c.tol) << c.deg << " " << c.ratio;
    EXPECT_EQ(ANISDIST(-3.0f, -4.0f, m), h);
  }
}

TEST(Covariance, CrossCovarianceFromTheModelOfTheSum) {
  auto tp = std::make_unique<Tables>();
  Tables& t = *tp;
  t.VMODEL[0] = model(0, 1, 10, 0, 1);
  t.VMODEL[1] = model(0, 1, 10, 0, 1);
  t.PMODEL[0] = model(0, 3, 10, 0, 1);
  EXPECT_EQ(CROSSCOV(t, 0.0f, 1, 1, 2), 0.5f);
  EXPECT_NEAR(CROSSCOV(t, 2.0f, 1, 1, 2), 0.352, 1e-6);
  EXPECT_EQ(CROSSCOV(t, 10.0f, 1, 1, 2), 0.0f);
  // The pair's nugget shows only off the origin.
  t.PMODEL[0] = model(1, 3, 10, 0, 1);
  EXPECT_EQ(CROSSCOV(t, 0.0f, 1, 1, 2), 0.5f);
  EXPECT_NEAR(CROSSCOV(t, 2.0f, 1, 1, 2), 0.0, 1e-6);
}

// --- independent double-precision model ----------------------------------

double rdist(double dE, double dN, const VarModel& m) {
  const double a = static_cast<double>(m.ANIS);
  const double u = std::cos(a) * dN - std::sin(a) * dE;
  const double v = std::cos(a) * dE + std::sin(a) * dN;
  return std::hypot(u * static_cast<double>(m.RATIO), v);
}

double rsph(const VarModel& m, double h) {
  if (!(static_cast<double>(m.RANGE) > h)) return 0.0;
  if (h == 0.0) return m.SILL;
  const double r = h / m.RANGE;
  return (static_cast<double>(m.SILL) - m.NUGGET) * (1.0 - 1.5 * r + 0.5 * r * r * r);
}

// Covariance between variable k and variable l over the separation.
double rcov(const Tables& t, int k, int l, double dE, double dN) {
  if (k == l) {
    const VarModel& m = t.VMODEL[static_cast<std::size_t>(k - 1)];
    return rsph(m, rdist(dE, dN, m));
  }
  const double h = rdist(dE, dN, t.PMODEL[0]);
  return (rsph(t.PMODEL[0], h) - rsph(t.VMODEL[0], h) - rsph(t.VMODEL[1], h)) / 2.0;
}

// Solves a x = b (n x n, row-major) by Gaussian elimination with partial
// pivoting.
std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    for (std::size_t j = 0; j < n; ++j) std::swap(a[p * n + j], a[c * n + j]);
    std::swap(b[p], b[c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (std::size_t j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
    x[i] = s / a[i * n + i];
  }
  return x;
}

// --- co-kriging matrix ---------------------------------------------------

class Cokmat : public ::testing::Test {
 protected:
  std::unique_ptr<Tables> tp = std::make_unique<Tables>();
  Tables& t = *tp;
  void SetUp() override {
    t.NVAR = 2;
    t.VMODEL[0] = model(0.2f, 1.2f, 12, 30, 2);
    t.VMODEL[1] = model(0.3f, 2.3f, 10, 0, 1.5f);
    t.PMODEL[0] = model(0.6f, 4.5f, 11, 60, 1.2f);
    const float e[] = {105, 110.3f, 116.9f};
    const float n[] = {46.25f, 43, 40.9f};
    for (int i = 0; i < 3; ++i) {
      t.EAST[static_cast<std::size_t>(i)] = e[i];
      t.NORTH[static_cast<std::size_t>(i)] = n[i];
      t.cval(i + 1, 1) = 1.0f + static_cast<float>(i);
      t.cval(i + 1, 2) = 5.0f - static_cast<float>(i);
    }
    for (float& v : t.A.AMAT) v = 77.0f;
  }
};

TEST_F(Cokmat, TwoVariablesPointMajorWithConstraintsLast) {
  COKMAT(t, 3);
  const int nt = 8;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const double dE =
          static_cast<double>(t.EAST[static_cast<std::size_t>(i - 1)]) - t.EAST[static_cast<std::size_t>(j - 1)];
      const double dN =
          static_cast<double>(t.NORTH[static_cast<std::size_t>(i - 1)]) - t.NORTH[static_cast<std::size_t>(j - 1)];
      for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l)
          EXPECT_NEAR(t.amat((i - 1) * 2 + k, (j - 1) * 2 + l), rcov(t, k, l, dE, dN), 1e-6) << i << j << k << l;
    }
    for (int l = 1; l <= 2; ++l)
      for (int m = 1; m <= 2; ++m) {
        EXPECT_EQ(t.amat((i - 1) * 2 + l, 6 + m), l == m ? 1.0f : 0.0f);
        EXPECT_EQ(t.amat(6 + l, (i - 1) * 2 + m), l == m ? 1.0f : 0.0f);
      }
  }
  for (int l = 7; l <= 8; ++l)
    for (int m = 7; m <= 8; ++m) EXPECT_EQ(t.amat(l, m), 0.0f);
  EXPECT_EQ(t.amat(1, 1), 1.2f);  // full sills on the diagonal
  EXPECT_EQ(t.amat(2, 2), 2.3f);
  for (int i = 1; i <= MAXORDER; ++i)
    for (int j = 1; j <= MAXORDER; ++j) {
      if (i <= nt && j <= nt) {
        EXPECT_EQ(t.amat(i, j), t.amat(j, i));
      } else {
        ASSERT_EQ(t.amat(i, j), 77.0f);
      }
    }
}

TEST_F(Cokmat, MissingValuesClearTheirRowAndColumnOnlyWhenIunderIsOne) {
  COKMAT(t, 3);
  const std::array<float, MAXORDER* MAXORDER> full = t.A.AMAT;
  t.cval(2, 2) = -0.0f;
  t.IUNDER = 2;  // only the value 1 drops missing data from the matrix
  COKMAT(t, 3);
  EXPECT_EQ(t.A.AMAT, full);
  t.IUNDER = 1;
  COKMAT(t, 3);
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) {
      const float want = (i == 4 || j == 4) ? 0.0f : full[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))];
      EXPECT_EQ(t.amat(i, j), want) << i << "," << j;
    }
}

TEST_F(Cokmat, OneVariableHasASingleConstraint) {
  t.NVAR = 1;
  COKMAT(t, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(t.amat(i, i), 1.2f);
    EXPECT_EQ(t.amat(i, 4), 1.0f);
    EXPECT_EQ(t.amat(4, i), 1.0f);
  }
  EXPECT_EQ(t.amat(4, 4), 0.0f);
  EXPECT_EQ(t.amat(5, 1), 77.0f);
  EXPECT_EQ(t.amat(1, 5), 77.0f);
}

TEST_F(Cokmat, SystemsBeyondTheMatrixAreRefused) {
  EXPECT_THROW(COKMAT(t, 20), Failure);  // 21 x 2 rows
  t.NVAR = 1;
  EXPECT_THROW(COKMAT(t, 31), Failure);
  EXPECT_NO_THROW(COKMAT(t, 30));
  t.NVAR = 3;
  EXPECT_THROW(COKMAT(t, 1), Failure);
}

// --- node of a point ------------------------------------------------------

TEST(Grid, NodeOfAPointIsAtOrNorthWestOfItAndClamped) {
  auto tp = std::make_unique<Tables>();
  Tables& t = *tp;
  t.NROW = 8;
  t.NCOL = 6;
  t.DX = 1;
  t.DY = 1;
  t.XMIN = 0;
  t.YMAX = 10;
  struct Case {
    float east, north;
    int row, col;
  } cases[] = {
      {3.5f, 7.5f, 3, 4},      // node (3, 4) lies at (3.5, 7.5)
      {3.99f, 6.51f, 3, 4},    // less than a cell east and south of it
      {4.5f, 6.5f, 4, 5},      // on the far edges: the next node
      {1.0f, 9.0f, 1, 1},      // NORTH = YMAX - DY: row 1, not row 2
      {-0.2f, 10.4f, 1, 1},    // in (-1, 0) after the division: 0, raised to 1
      {-30.0f, 25.0f, 1, 1},   // north and west of the grid
      {100.0f, -40.0f, 8, 6},  // south and east of the grid
      {5.49f, 2.51f, 7, 5},   {6.0f, 2.5f, 8, 6},
  };
  for (const Case& c : cases) {
    const Node n = node_of(t, c.east, c.north);
    EXPECT_EQ(n.row, c.row) << c.east << "," << c.north;
    EXPECT_EQ(n.col, c.col) << c.east << "," << c.north;
  }
  // The test-location examples: YMAX = 100, DY = 10.
  t.YMAX = 100;
  t.DY = 10;
  EXPECT_EQ(node_of(t, 0.0f, 100.0f).row, 1);  // 0.5 -> 0 -> 1
  EXPECT_EQ(node_of(t, 0.0f, 90.0f).row, 1);   // 1.5 -> 1
  EXPECT_EQ(node_of(t, 0.0f, 84.0f).row, 2);   // 2.1 -> 2
  EXPECT_EQ(node_of(t, 0.0f, 1e30f).row, 1);
  EXPECT_EQ(node_of(t, 0.0f, -1e30f).row, 8);
}

// --- conditioning ---------------------------------------------------------

struct Datum {
  float east, north, c1, c2;
  int row, col;  // the node it belongs to, worked out by hand
};

// Grid of 8 x 10 cells of 2 x 1.5 with node (1, 1) at (100, 50):
// XLEFT = 99, YTOP = 50.75, node (IR, JC) at (99 + 2 JC, 50.75 - 1.5 IR).
const std::vector<Datum> kData = {
    {105.0f, 46.25f, 13.0f, 25.0f, 3, 3},  // exactly at node (3, 3)
    {110.3f, 43.0f, 8.5f, 17.0f, 5, 5},   {116.9f, 40.9f, 11.0f, 23.5f, 6, 8},
    {102.2f, 39.5f, 7.0f, 21.0f, 7, 1},   // 7.5 rows down: row 7
    {95.0f, 52.0f, 12.0f, 19.0f, 1, 1},   // north-west of the grid
    {130.0f, 30.0f, 9.5f, 22.0f, 8, 10},  // south-east of the grid
};

class Condsim : public ::testing::Test {
 protected:
  std::unique_ptr<Tables> tp = std::make_unique<Tables>();
  std::unique_ptr<CokrigingSystem> bp = std::make_unique<CokrigingSystem>();
  Tables& t = *tp;
  std::vector<Datum> data;
  std::vector<float> before;  // slabs as they were before conditioning

  void grid(int nvar) {
    t.NVAR = nvar;
    t.NROW = 8;
    t.NCOL = 10;
    t.DX = 2.0f;
    t.DY = 1.5f;
    t.XMIN = 100.0f;
    t.YMAX = 50.0f;
    t.ICOND = 1;
  }
  void set_data(const std::vector<Datum>& d) {
    data = d;
    for (std::size_t i = 0; i < d.size(); ++i) {
      t.EAST[i] = d[i].east;
      t.NORTH[i] = d[i].north;
      t.cval(static_cast<int32_t>(i + 1), 1) = d[i].c1;
      t.cval(static_cast<int32_t>(i + 1), 2) = t.NVAR == 2 ? d[i].c2 : 0.0f;
    }
    t.NDATA = static_cast<int32_t>(d.size());
  }
  // A constant field (TMEAN) or a field that varies from node to node.
  void field(bool constant) {
    for (int k = 1; k <= 3; ++k)
      for (int r = 1; r <= t.NROW; ++r)
        for (int c = 1; c <= t.NCOL; ++c) {
          const float v = constant ? (k == 1 ? 10.0f : 20.0f)
                                   : static_cast<float>(k) * 4.0f + 0.7f * static_cast<float>(r) -
                                         0.3f * static_cast<float>(c) + static_cast<float>((r * c) % 5) * 0.9f;
          t.zgrid(r, c, k) = v;
        }
  }
  void keep() { before.assign(t.z.ZGRID.begin(), t.z.ZGRID.end()); }
  float before_at(int r, int c, int k) const {
    return before[static_cast<std::size_t>((r - 1) + MAXROW * ((c - 1) + MAXCOL * (k - 1)))];
  }

  // The ordinary co-kriging correction at every node, in double precision:
  // Z + sum of w (datum - unconditional value at the datum's node).
  double reference(int r, int c, int L) const {
    const double XN = 99.0 + 2.0 * c;
    const double YN = 50.75 - 1.5 * r;
    struct Entry {
      std::size_t i;
      int k;
    };
    std::vector<Entry> e;
    for (std::size_t i = 0; i < data.size(); ++i)
      for (int k = 1; k <= t.NVAR; ++k) {
        const float v = k == 1 ? data[i].c1 : data[i].c2;
        if (t.IUNDER != 0 && v == 0.0f) continue;  // a missing value takes no part
        e.push_back({i, k});
      }
    const std::size_t nv = static_cast<std::size_t>(t.NVAR);
    const std::size_t n = e.size() + nv;
    std::vector<double> a(n * n, 0.0);
    std::vector<double> b(n, 0.0);
    for (std::size_t p = 0; p < e.size(); ++p) {
      const Datum& dp = data[e[p].i];
      for (std::size_t q = 0; q < e.size(); ++q) {
        const Datum& dq = data[e[q].i];
        a[p * n + q] =
            rcov(t, e[p].k, e[q].k, static_cast<double>(dp.east) - dq.east, static_cast<double>(dp.north) - dq.north);
      }
      const std::size_t m = e.size() + static_cast<std::size_t>(e[p].k - 1);
      a[p * n + m] = 1.0;
      a[m * n + p] = 1.0;
      double dE = static_cast<double>(dp.east) - XN;
      const double dN = static_cast<double>(dp.north) - YN;
      if (t.IUNDER != 0 && dE == 0.0 && dN == 0.0) dE = 0.2;
      b[p] = rcov(t, e[p].k, L, dE, dN);
    }
    b[e.size() + static_cast<std::size_t>(L - 1)] = 1.0;
    const std::vector<double> w = solve(a, b);
    double z = before_at(r, c, L);
    for (std::size_t p = 0; p < e.size(); ++p) {
      const Datum& d = data[e[p].i];
      const double cv = e[p].k == 1 ? d.c1 : d.c2;
      z += w[p] * (cv - static_cast<double>(before_at(d.row, d.col, e[p].k)));
    }
    return z;
  }

  void run_and_compare(const char* what) {
    keep();
    Report r;
    float PIVPRD = 0.0f;
    CONDSIM(t, r, *bp, t.NDATA, PIVPRD);
    ASSERT_NE(PIVPRD, 0.0f) << what;
    EXPECT_EQ(r.bytes(), "") << what;
    for (int L = 1; L <= t.NVAR; ++L)
      for (int rr = 1; rr <= t.NROW; ++rr)
        for (int c = 1; c <= t.NCOL; ++c) {
          const double want = reference(rr, c, L);
          EXPECT_NEAR(t.zgrid(rr, c, L), want, 1e-4 * std::max(1.0, std::fabs(want)))
              << what << ": variable " << L << " node (" << rr << "," << c << ")";
        }
    // Slabs beyond NVAR are left alone.
    for (int rr = 1; rr <= t.NROW; ++rr)
      for (int c = 1; c <= t.NCOL; ++c) ASSERT_EQ(t.zgrid(rr, c, t.NVAR + 1), before_at(rr, c, t.NVAR + 1));
  }
};

TEST_F(Condsim, OneVariableMatchesOrdinaryKriging) {
  struct Case {
    const char* what;
    VarModel m;
    bool constant;
  } cases[] = {
      {"isotropic", model(0, 2, 12, 0, 1), true},
      {"anisotropic with nugget", model(0.4f, 2, 12, 30, 2), true},
      {"anisotropic with nugget, varying field", model(0.4f, 2, 12, 30, 2), false},
  };
  for (const Case& c : cases) {
    grid(1);
    t.VMODEL[0] = c.m;
    set_data(kData);
    field(c.constant);
    run_and_compare(c.what);
    // The datum at node (3, 3) is reproduced there.
    EXPECT_NEAR(t.zgrid(3, 3, 1), 13.0f, 1e-4 * 13) << c.what;
  }
}

TEST_F(Condsim, TwoVariablesMatchOrdinaryCokriging) {
  struct Case {
    const char* what;
    VarModel v1, v2, p;
    bool constant;
  } cases[] = {
      {"isotropic", model(0, 1, 12, 0, 1), model(0, 2, 12, 0, 1), model(0, 4, 12, 0, 1), true},
      {"anisotropic with nugget", model(0.2f, 1.2f, 12, 30, 2), model(0.3f, 2.3f, 12, 30, 2),
       model(0.6f, 4.5f, 12, 30, 2), true},
      {"own anisotropy per model, varying field", model(0.2f, 1.2f, 12, 30, 2), model(0.3f, 2.3f, 10, 0, 1.5f),
       model(0.6f, 4.5f, 11, 60, 1.2f), false},
  };
  for (const Case& c : cases) {
    grid(2);
    t.VMODEL[0] = c.v1;
    t.VMODEL[1] = c.v2;
    t.PMODEL[0] = c.p;
    set_data(kData);
    field(c.constant);
    run_and_compare(c.what);
    EXPECT_NEAR(t.zgrid(3, 3, 1), 13.0f, 1e-4 * 13) << c.what;
    EXPECT_NEAR(t.zgrid(3, 3, 2), 25.0f, 1e-4 * 25) << c.what;
  }
}

TEST_F(Condsim, DatumAtTheNodeIsReproducedUnlessUndersampled) {
  // DX = DY = 1, XMIN = 0, YMAX = 10: node (3, 4) lies at (3.5, 7.5).
  t.NVAR = 1;
  t.NROW = 6;
  t.NCOL = 6;
  t.DX = 1;
  t.DY = 1;
  t.XMIN = 0;
  t.YMAX = 10;
  t.VMODEL[0] = model(0.5f, 3, 4, 0, 1);
  t.EAST[0] = 3.5f;
  t.NORTH[0] = 7.5f;
  t.cval(1, 1) = 42.0f;
  t.EAST[1] = 1.2f;
  t.NORTH[1] = 9.1f;
  t.cval(1 + 1, 1) = 40.0f;
  for (int iunder : {0, 1}) {
    t.IUNDER = iunder;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) t.zgrid(r, c, 1) = 37.0f + 0.5f * static_cast<float>(r * c);
    auto blk = std::make_unique<CokrigingSystem>();
    Report rep;
    float PIVPRD = 0.0f;
    CONDSIM(t, rep, *blk, 2, PIVPRD);
    ASSERT_NE(PIVPRD, 0.0f);
    if (iunder == 0) {
      EXPECT_NEAR(t.zgrid(3, 4, 1), 42.0f, 1e-5 * 42);
    } else {
      // Taken 0.2 off the datum, the right-hand side no longer matches the
      // diagonal: the datum is not honoured exactly.
      EXPECT_GT(std::fabs(t.zgrid(3, 4, 1) - 42.0f), 0.1f);
    }
  }
}

TEST_F(Condsim, UndersampledDatumActsOnlyThroughItsSampledValue) {
  grid(2);
  t.IUNDER = 1;
  t.VMODEL[0] = model(0, 1, 12, 0, 1);
  t.VMODEL[1] = model(0, 2, 12, 0, 1);
  t.PMODEL[0] = model(0, 4, 12, 0, 1);
  std::vector<Datum> d = kData;
  d[1].c2 = 0.0f;   // second value missing at (5, 5)
  d[2].c1 = -0.0f;  // first value missing at (6, 8)
  for (bool constant : {true, false}) {
    set_data(d);
    field(constant);
    // A large unconditional value under a missing datum: it must not leak.
    t.zgrid(5, 5, 2) = 1000.0f;
    t.zgrid(6, 8, 1) = -1000.0f;
    run_and_compare(constant ? "undersampled, constant field" : "undersampled, varying field");
  }
}

TEST_F(Condsim, SingularSystemsPrintTheMessageAndLeaveTheFields) {
  struct Case {
    const char* what;
    int nvar;
    float range;
    std::vector<Datum> d;
  } cases[] = {
      {"two data at one place", 1, 12, {kData[1], kData[1]}},
      {"two data at one place, two variables", 2, 12, {kData[0], kData[1], kData[0]}},
      {"zero range", 1, 0, {kData[1], kData[2]}},
      {"zero range, two variables", 2, 0, {kData[1], kData[2], kData[3]}},
      {"no data", 1, 12, {}},
      {"no data, two variables", 2, 12, {}},
  };
  for (const Case& c : cases) {
    grid(c.nvar);
    t.VMODEL[0] = model(0.1f, 1, c.range, 0, 1);
    t.VMODEL[1] = model(0.1f, 2, c.range, 0, 1);
    t.PMODEL[0] = model(0.3f, 4, c.range, 0, 1);
    set_data(c.d);
    field(false);
    keep();
    auto blk = std::make_unique<CokrigingSystem>();
    Report r;
    r.line('1', "X");
    float PIVPRD = 1.0f;
    CONDSIM(t, r, *blk, t.NDATA, PIVPRD);
    EXPECT_EQ(PIVPRD, 0.0f) << c.what;
    EXPECT_EQ(r.bytes(), std::string("\r\n\f\b \rX") + "\r\n" + "\r\nA-MATRIX IS SINGULAR" + "\r\n" + "\r\n") << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), t.z.ZGRID.begin())) << c.what;
  }
}

TEST_F(Condsim, RefusesGridsAndSystemsBeyondTheTables) {
  grid(2);
  set_data(kData);
  Report r;
  float PIVPRD = 0.0f;
  EXPECT_THROW(CONDSIM(t, r, *bp, 20, PIVPRD), Failure);
  t.NROW = 51;
  EXPECT_THROW(CONDSIM(t, r, *bp, 2, PIVPRD), Failure);
  EXPECT_EQ(r.bytes(), "");
}

}  // namespace
}  // namespace bandsim

namespace {

// The spherical model takes the cube of H / a as the real power ** 3.0; the
// program forms it as a product, which must be the library's powl value bit
// for bit. Quotients of floats over the ranges the models meet, and a few
// special ones.
// The 80 bits of an extended value, native or software.
[[maybe_unused]] void bytes80(long double v, unsigned char* b) { std::memcpy(b, &v, 10); }
[[maybe_unused]] void bytes80(const bandsim::SoftExtended& v, unsigned char* b) {
  std::memcpy(b, &v.sig, 8);
  std::memcpy(b + 8, &v.se, 2);
}

// (The library's powl is the x87 one only where long double is the x87
// format; the software type's cube is held to it there.)
TEST(SphericalCube, ProductEqualsTheLibraryPower) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "powl is not the x87 one here";
  std::mt19937 gen(20261222);
  std::uniform_real_distribution<float> dist(0.0f, 500.0f);
  auto same = [](long double q) {
    const long double p = std::pow(q, 3.0L);
    const bandsim::LD c = bandsim::cube(bandsim::LD(q));
    unsigned char cb[10];
    bytes80(c, cb);
    return std::memcmp(&p, cb, 10) == 0;
  };
  for (int i = 0; i < 200000; ++i) {
    const float H = dist(gen);
    const float a = dist(gen) + 1e-3f;
    const long double q = static_cast<long double>(H) / static_cast<long double>(a);
    ASSERT_TRUE(same(q)) << "H " << H << " a " << a;
    ASSERT_TRUE(same(-q)) << "H " << -H << " a " << a;
  }
  for (const long double q : {0.0L, -0.0L, 1.0L, 0.5L, 1e-30L, 0.999999999L}) EXPECT_TRUE(same(q)) << q;
}

}  // namespace
