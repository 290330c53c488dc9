// The co-kriging matrix and the conditioning by co-kriging, checked
// against an independent double-precision kriging.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/core/softext.hpp"
#include "bandsim/pages/pages.hpp"
#include "support/deck_builder.hpp"

namespace bandsim {
namespace {

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::ModelSpec;
using testkit::read_deck;

// The conditioning of a run on the data of d: the system, then either the
// message of a singular matrix or the corrected fields. Returns whether the
// system was singular.
bool condition_run(const Deck& d, Report& r, CokrigingSystem& s, ZGrid& z) {
  form_system(d, s);
  if (s.singular()) {
    SINGOUT(r);
    return true;
  }
  CONDSIM(d, s, z);
  return false;
}

constexpr float kDeg = 0.01745329f;  // degrees to radians, as the input does

VarModel model(float nugget, float sill, float range, float anis_deg, float ratio) {
  return VarModel{nugget, sill, range, anis_deg * kDeg, ratio};
}
ModelSpec spec_of(const VarModel& m) { return ModelSpec{m.NUGGET, m.SILL, m.RANGE, m.ANIS / kDeg, m.RATIO}; }

// A conditioned deck of nvar variables with the given models and one datum
// (whose values and place the models' tests do not use).
DeckSpec models_deck(int32_t nvar, const VarModel& v1, const VarModel& v2 = {}, const VarModel& p = {}) {
  DeckSpec s;
  s.nvar = nvar;
  s.icond = 1;
  s.vmodel = {spec_of(v1), spec_of(v2)};
  s.pmodel = spec_of(p);
  s.data = {DatumSpec{{1.0f, 1.0f}, 110.0f, 60.0f}};
  return s;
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
double rcov(const Deck& t, int k, int l, double dE, double dN) {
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

// Three data of two variables; the matrix filled with 77 before.
class Cokmat : public ::testing::Test {
 protected:
  DeckSpec spec = [] {
    DeckSpec s =
        models_deck(2, model(0.2f, 1.2f, 12, 30, 2), model(0.3f, 2.3f, 10, 0, 1.5f), model(0.6f, 4.5f, 11, 60, 1.2f));
    const float e[] = {105, 110.3f, 116.9f};
    const float n[] = {46.25f, 43, 40.9f};
    s.data.clear();
    for (int i = 0; i < 3; ++i) {
      s.data.push_back(DatumSpec{{1.0f + static_cast<float>(i), 5.0f - static_cast<float>(i)}, n[i], e[i]});
    }
    return s;
  }();
  std::unique_ptr<CokMatrix> A = std::make_unique<CokMatrix>();
  float amat(int i, int j) const { return A->amat(i, j); }
  // The matrix of the deck of spec.
  Deck cokmat() {
    const Deck d = read_deck(spec);
    for (float& v : A->AMAT) v = 77.0f;
    COKMAT(d, *A);
    return d;
  }
};

TEST_F(Cokmat, TwoVariablesPointMajorWithConstraintsLast) {
  const Deck t = cokmat();
  const int nt = 8;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const double dE =
          static_cast<double>(t.EAST[static_cast<std::size_t>(i - 1)]) - t.EAST[static_cast<std::size_t>(j - 1)];
      const double dN =
          static_cast<double>(t.NORTH[static_cast<std::size_t>(i - 1)]) - t.NORTH[static_cast<std::size_t>(j - 1)];
      for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l)
          EXPECT_NEAR(amat((i - 1) * 2 + k, (j - 1) * 2 + l), rcov(t, k, l, dE, dN), 1e-6) << i << j << k << l;
    }
    for (int l = 1; l <= 2; ++l)
      for (int m = 1; m <= 2; ++m) {
        EXPECT_EQ(amat((i - 1) * 2 + l, 6 + m), l == m ? 1.0f : 0.0f);
        EXPECT_EQ(amat(6 + l, (i - 1) * 2 + m), l == m ? 1.0f : 0.0f);
      }
  }
  for (int l = 7; l <= 8; ++l)
    for (int m = 7; m <= 8; ++m) EXPECT_EQ(amat(l, m), 0.0f);
  EXPECT_EQ(amat(1, 1), 1.2f);  // full sills on the diagonal
  EXPECT_EQ(amat(2, 2), 2.3f);
  for (int i = 1; i <= MAXORDER; ++i)
    for (int j = 1; j <= MAXORDER; ++j) {
      if (i <= nt && j <= nt) {
        EXPECT_EQ(amat(i, j), amat(j, i));
      } else {
        ASSERT_EQ(amat(i, j), 77.0f);
      }
    }
}

TEST_F(Cokmat, MissingValuesClearTheirRowAndColumnUnderAnyUndersamplingFlag) {
  cokmat();
  const std::array<float, MAXORDER* MAXORDER> full = A->AMAT;
  spec.data[1].value[1] = -0.0f;
  // Without under-sampling a 0.0 is a datum like any other; any other flag
  // (2 as 1) drops it from the matrix.
  for (const int32_t flag : {0, 1, 2}) {
    spec.iunder = flag;
    cokmat();
    for (int i = 1; i <= 8; ++i)
      for (int j = 1; j <= 8; ++j) {
        const float kept = full[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))];
        const float want = flag != 0 && (i == 4 || j == 4) ? 0.0f : kept;
        EXPECT_EQ(amat(i, j), want) << "flag " << flag << ": " << i << "," << j;
      }
  }
}

TEST_F(Cokmat, OneVariableHasASingleConstraint) {
  spec.nvar = 1;
  cokmat();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(amat(i, i), 1.2f);
    EXPECT_EQ(amat(i, 4), 1.0f);
    EXPECT_EQ(amat(4, i), 1.0f);
  }
  EXPECT_EQ(amat(4, 4), 0.0f);
  EXPECT_EQ(amat(5, 1), 77.0f);
  EXPECT_EQ(amat(1, 5), 77.0f);
}

TEST_F(Cokmat, SystemsBeyondTheMatrixAreRefusedByTheReader) {
  // The reader refuses them; every system it lets through fits the matrix.
  const auto with_data = [this](int32_t nvar, int32_t n) {
    DeckSpec s = spec;
    s.nvar = nvar;
    s.data.clear();
    for (int32_t i = 0; i < n; ++i) {
      s.data.push_back(DatumSpec{{1.0f, 2.0f}, 40.0f + static_cast<float>(i), 100.0f + static_cast<float>(i)});
    }
    return s;
  };
  EXPECT_THROW(read_deck(with_data(2, 20)), Failure);  // 21 x 2 rows
  EXPECT_THROW(read_deck(with_data(1, 31)), Failure);
  spec = with_data(1, 30);
  EXPECT_NO_THROW(cokmat());
  EXPECT_EQ(amat(31, 31), 0.0f);
}

// --- node of a point ------------------------------------------------------

TEST(Grid, NodeOfAPointIsAtOrNorthWestOfItAndClamped) {
  DeckSpec s;
  s.nrow = 8;
  s.ncol = 6;
  s.xmin = 0;
  s.ymax = 10;
  const Deck t = read_deck(s);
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
  s.ymax = 100;
  s.dy = 10;
  const Deck u = read_deck(s);
  EXPECT_EQ(node_of(u, 0.0f, 100.0f).row, 1);  // 0.5 -> 0 -> 1
  EXPECT_EQ(node_of(u, 0.0f, 90.0f).row, 1);   // 1.5 -> 1
  EXPECT_EQ(node_of(u, 0.0f, 84.0f).row, 2);   // 2.1 -> 2
  EXPECT_EQ(node_of(u, 0.0f, 1e30f).row, 1);
  EXPECT_EQ(node_of(u, 0.0f, -1e30f).row, 8);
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
  DeckSpec spec;
  std::unique_ptr<Deck> deck;  // read from spec by run_and_compare and conditioned
  std::unique_ptr<CokrigingSystem> bp = std::make_unique<CokrigingSystem>();
  std::unique_ptr<ZGrid> z = std::make_unique<ZGrid>();
  std::vector<Datum> data;
  std::vector<float> before;  // slabs as they were before conditioning

  void grid(int nvar) {
    spec.nvar = nvar;
    spec.nrow = 8;
    spec.ncol = 10;
    spec.dx = 2.0f;
    spec.dy = 1.5f;
    spec.xmin = 100.0f;
    spec.ymax = 50.0f;
    spec.icond = 1;
  }
  void set_models(const VarModel& v1, const VarModel& v2, const VarModel& p) {
    spec.vmodel = {spec_of(v1), spec_of(v2)};
    spec.pmodel = spec_of(p);
  }
  void set_data(const std::vector<Datum>& d) {
    data = d;
    spec.data.clear();
    for (const Datum& x : d) spec.data.push_back(DatumSpec{{x.c1, spec.nvar == 2 ? x.c2 : 0.0f}, x.north, x.east});
  }
  void read() { deck = std::make_unique<Deck>(read_deck(spec)); }
  float& zgrid(int r, int c, int k) { return z->zgrid(r, c, k); }
  // A constant field (TMEAN) or a field that varies from node to node.
  void field(bool constant) {
    for (int k = 1; k <= 3; ++k)
      for (int r = 1; r <= spec.nrow; ++r)
        for (int c = 1; c <= spec.ncol; ++c) {
          const float v = constant ? (k == 1 ? 10.0f : 20.0f)
                                   : static_cast<float>(k) * 4.0f + 0.7f * static_cast<float>(r) -
                                         0.3f * static_cast<float>(c) + static_cast<float>((r * c) % 5) * 0.9f;
          zgrid(r, c, k) = v;
        }
  }
  void keep() { before.assign(z->ZGRID.begin(), z->ZGRID.end()); }
  float before_at(int r, int c, int k) const {
    return before[static_cast<std::size_t>((r - 1) + MAXROW * ((c - 1) + MAXCOL * (k - 1)))];
  }

  // The ordinary co-kriging correction at every node, in double precision:
  // Z + sum of w (datum - unconditional value at the datum's node).
  double reference(int r, int c, int L) const {
    const Deck& t = *deck;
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
        if (t.undersampled() && v == 0.0f) continue;  // a missing value takes no part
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
      if (t.undersampled() && dE == 0.0 && dN == 0.0) dE = 0.2;
      b[p] = rcov(t, e[p].k, L, dE, dN);
    }
    b[e.size() + static_cast<std::size_t>(L - 1)] = 1.0;
    const std::vector<double> w = solve(a, b);
    double est = before_at(r, c, L);
    for (std::size_t p = 0; p < e.size(); ++p) {
      const Datum& d = data[e[p].i];
      const double cv = e[p].k == 1 ? d.c1 : d.c2;
      est += w[p] * (cv - static_cast<double>(before_at(d.row, d.col, e[p].k)));
    }
    return est;
  }

  void run_and_compare(const char* what) {
    read();
    const Deck& t = *deck;
    keep();
    Report r;
    ASSERT_FALSE(condition_run(t, r, *bp, *z)) << what;
    EXPECT_EQ(r.bytes(), "") << what;
    for (int L = 1; L <= t.NVAR; ++L)
      for (int rr = 1; rr <= t.NROW; ++rr)
        for (int c = 1; c <= t.NCOL; ++c) {
          const double want = reference(rr, c, L);
          EXPECT_NEAR(zgrid(rr, c, L), want, 1e-4 * std::max(1.0, std::fabs(want)))
              << what << ": variable " << L << " node (" << rr << "," << c << ")";
        }
    // Slabs beyond NVAR are left alone.
    for (int rr = 1; rr <= t.NROW; ++rr)
      for (int c = 1; c <= t.NCOL; ++c) ASSERT_EQ(zgrid(rr, c, t.NVAR + 1), before_at(rr, c, t.NVAR + 1));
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
    set_models(c.m, {}, {});
    set_data(kData);
    field(c.constant);
    run_and_compare(c.what);
    // The datum at node (3, 3) is reproduced there.
    EXPECT_NEAR(zgrid(3, 3, 1), 13.0f, 1e-4 * 13) << c.what;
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
    set_models(c.v1, c.v2, c.p);
    set_data(kData);
    field(c.constant);
    run_and_compare(c.what);
    EXPECT_NEAR(zgrid(3, 3, 1), 13.0f, 1e-4 * 13) << c.what;
    EXPECT_NEAR(zgrid(3, 3, 2), 25.0f, 1e-4 * 25) << c.what;
  }
}

TEST_F(Condsim, DatumAtTheNodeIsReproducedUnlessUndersampled) {
  // DX = DY = 1, XMIN = 0, YMAX = 10: node (3, 4) lies at (3.5, 7.5).
  spec.nrow = 6;
  spec.ncol = 6;
  spec.xmin = 0;
  spec.ymax = 10;
  spec.icond = 1;
  spec.vmodel[0] = spec_of(model(0.5f, 3, 4, 0, 1));
  spec.data = {DatumSpec{{42.0f}, 7.5f, 3.5f}, DatumSpec{{40.0f}, 9.1f, 1.2f}};
  // Every flag but 0 reads as under-sampling, 2 as 1.
  for (int iunder : {0, 1, 2}) {
    spec.iunder = iunder;
    read();
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) zgrid(r, c, 1) = 37.0f + 0.5f * static_cast<float>(r * c);
    auto blk = std::make_unique<CokrigingSystem>();
    Report rep;
    ASSERT_FALSE(condition_run(*deck, rep, *blk, *z));
    if (iunder == 0) {
      EXPECT_NEAR(zgrid(3, 4, 1), 42.0f, 1e-5 * 42);
    } else {
      // Taken 0.2 off the datum, the right-hand side no longer matches the
      // diagonal: the datum is not honoured exactly.
      EXPECT_GT(std::fabs(zgrid(3, 4, 1) - 42.0f), 0.1f) << iunder;
    }
  }
}

TEST_F(Condsim, UndersampledDatumActsOnlyThroughItsSampledValue) {
  // The matrix, the right-hand sides and the simulated values at the data
  // all take one reading of the flag: 2 drops the missing values as 1 does
  // (the kriging of the reference leaves them out).
  for (const int32_t flag : {1, 2}) {
    grid(2);
    spec.iunder = flag;
    set_models(model(0, 1, 12, 0, 1), model(0, 2, 12, 0, 1), model(0, 4, 12, 0, 1));
    std::vector<Datum> d = kData;
    d[1].c2 = 0.0f;   // second value missing at (5, 5)
    d[2].c1 = -0.0f;  // first value missing at (6, 8)
    for (bool constant : {true, false}) {
      set_data(d);
      field(constant);
      // A large unconditional value under a missing datum: it must not leak.
      zgrid(5, 5, 2) = 1000.0f;
      zgrid(6, 8, 1) = -1000.0f;
      const std::string what = "flag " + std::to_string(flag) + (constant ? ", constant field" : ", varying field");
      run_and_compare(what.c_str());
    }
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
  };
  for (const Case& c : cases) {
    grid(c.nvar);
    set_models(model(0.1f, 1, c.range, 0, 1), model(0.1f, 2, c.range, 0, 1), model(0.3f, 4, c.range, 0, 1));
    set_data(c.d);
    read();
    field(false);
    keep();
    auto blk = std::make_unique<CokrigingSystem>();
    Report r;
    r.line('1', "X");
    EXPECT_TRUE(condition_run(*deck, r, *blk, *z)) << c.what;
    EXPECT_EQ(blk->PIVPRD, 0.0f) << c.what;
    EXPECT_EQ(r.bytes(), std::string("\r\n\f\b \rX") + "\r\n" + "\r\nA-MATRIX IS SINGULAR" + "\r\n" + "\r\n") << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), z->ZGRID.begin())) << c.what;
  }
}

}  // namespace
}  // namespace bandsim
