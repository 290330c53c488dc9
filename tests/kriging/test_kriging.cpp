// Co-kriging weights against systems solved by hand, the defining
// equations of simple and ordinary co-kriging on random heterotopic data,
// exactness at the samples, the table's layout and its application, and
// the same bytes for any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/kriging/kriging.hpp"

namespace bandsim::kriging {
namespace {

using models::Model;
using models::Shape;
using models::Structure;

const double kNaN = std::nan("");

Model one_variable(Shape shape, double sill, double range, double nugget = 0.0) {
  Model m;
  m.nvar = 1;
  if (nugget > 0.0) m.structures.push_back(Structure{Shape::nugget, {1.0, 1.0, 0.0}, 0.5, {nugget}});
  m.structures.push_back(Structure{shape, {range, range, 0.0}, 0.5, {sill}});
  return m;
}

// Two variables: a nugget and an anisotropic spherical structure, each
// with its own positive definite sill matrix.
Model two_variables() {
  Model m;
  m.nvar = 2;
  m.structures.push_back(Structure{Shape::nugget, {1.0, 1.0, 0.0}, 0.5, {0.1, 0.02, 0.02, 0.2}});
  m.structures.push_back(Structure{Shape::spherical, {40.0, 20.0, 30.0}, 0.5, {1.0, 0.6, 0.6, 1.5}});
  m.structures.push_back(Structure{Shape::exponential, {15.0, 15.0, 0.0}, 0.5, {0.3, -0.1, -0.1, 0.2}});
  return m;
}

Options simple(std::vector<double> means, bool unique = true) {
  Options o;
  o.type = Type::simple;
  o.means = std::move(means);
  o.neighbourhood.unique = unique;
  return o;
}

Options ordinary(bool unique = true) {
  Options o;
  o.type = Type::ordinary;
  o.neighbourhood.unique = unique;
  return o;
}

// Random heterotopic data: about a fifth of the values missing, every
// sample with at least one.
Data random_data(int nvar, int samples, unsigned seed, double size = 100.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, size);
  std::uniform_real_distribution<double> z(-2.0, 2.0);
  Data d;
  d.values.resize(static_cast<std::size_t>(nvar));
  for (int s = 0; s < samples; ++s) {
    d.x.push_back(u(g));
    d.y.push_back(u(g));
    const int keep = nvar > 1 ? static_cast<int>(g() % static_cast<unsigned>(nvar + 2)) : 0;
    for (int v = 0; v < nvar; ++v) d.values[static_cast<std::size_t>(v)].push_back(v == keep - 2 ? kNaN : z(g));
  }
  return d;
}

// The data as a value set: [sample * nvar + variable], NaN where missing.
std::vector<double> value_set(const Data& d) {
  const std::size_t nvar = d.values.size();
  std::vector<double> v(d.samples() * nvar);
  for (std::size_t s = 0; s < d.samples(); ++s)
    for (std::size_t i = 0; i < nvar; ++i) v[s * nvar + i] = d.values[i][s];
  return v;
}

std::vector<double> estimate(const WeightTable& t, const Data& d) {
  std::vector<double> out(t.points * static_cast<std::size_t>(t.nvar));
  apply(t, value_set(d), out, true);
  return out;
}

TEST(Kriging, SimpleWithOneDatum) {
  // C(h) = 2 (1 - 1.5 h/10 + 0.5 (h/10)^3); at h = 4: 2 (1 - 0.6 + 0.032).
  const Model m = one_variable(Shape::spherical, 2.0, 10.0);
  const double c0 = 2.0, ch = 2.0 * (1.0 - 0.6 + 0.032);
  Data d{{1.0}, {2.0}, {{3.0}}};
  const std::vector<double> tx{1.0}, ty{6.0};
  for (const bool unique : {true, false}) {
    const WeightTable t = kriging_weights(m, d, simple({0.5}, unique), tx, ty);
    ASSERT_EQ(t.offset, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(t.datum[0], 0);
    const double w = ch / c0;
    EXPECT_NEAR(t.weight[0], w, 1e-15);
    EXPECT_NEAR(t.variance[0], c0 - ch * ch / c0, 1e-14);
    EXPECT_NEAR(t.constant[0], 0.5 - w * 0.5, 1e-15);
    EXPECT_NEAR(estimate(t, d)[0], 0.5 + w * (3.0 - 0.5), 1e-14);
    // The size of the table, known before: an offset per slot and one
    // more, a datum and a weight, a variance and a constant.
    EXPECT_EQ(weight_table_bytes(m, d, simple({0.5}, unique), 1), 2 * 8 + (4 + 8) + 2 * 8u);
    EXPECT_EQ(t.bytes(), 2 * 8 + (4 + 8) + 2 * 8u);
  }
}

TEST(Kriging, OrdinaryWithTwoSymmetricData) {
  // Z1, Z2 at -3 and +3 about the target: by symmetry w = 1/2 each, and
  // the error variance Var(Z0 - (Z1 + Z2) / 2) = 1 + (1 + c12) / 2 - 2 c.
  const Model m = one_variable(Shape::exponential, 1.0, 5.0);
  const double c = std::exp(-3.0 / 5.0), c12 = std::exp(-6.0 / 5.0);
  Data d{{-3.0, 3.0}, {7.0, 7.0}, {{1.0, 4.0}}};
  const std::vector<double> tx{0.0}, ty{7.0};
  for (const bool unique : {true, false}) {
    const WeightTable t = kriging_weights(m, d, ordinary(unique), tx, ty);
    ASSERT_EQ(t.weight.size(), 2u);
    EXPECT_NEAR(t.weight[0], 0.5, 1e-15);
    EXPECT_NEAR(t.weight[1], 0.5, 1e-15);
    EXPECT_NEAR(t.variance[0], 1.0 + (1.0 + c12) / 2.0 - 2.0 * c, 1e-14);
    EXPECT_EQ(t.constant[0], 0.0);
    EXPECT_NEAR(estimate(t, d)[0], 2.5, 1e-14);
  }
}

TEST(Kriging, CokrigingUnderIntrinsicCorrelation) {
  // C = B rho(h), B = [[1, 0.6], [0.6, 1]], simple kriging of variable 0.
  Model m;
  m.nvar = 2;
  m.structures.push_back(Structure{Shape::gaussian, {8.0, 8.0, 0.0}, 0.5, {1.0, 0.6, 0.6, 1.0}});
  const double rho = std::exp(-(5.0 / 8.0) * (5.0 / 8.0));
  {
    // The primary 5 away, the secondary at the target: the 2 x 2 system
    // [[1, 0.6 rho], [0.6 rho, 1]] w = [rho, 0.6] by Cramer's rule.
    Data d{{0.0, 5.0}, {0.0, 0.0}, {{2.0, kNaN}, {kNaN, -1.0}}};
    const std::vector<double> tx{5.0}, ty{0.0};
    const WeightTable t = kriging_weights(m, d, simple({0.0, 0.0}), tx, ty);
    const double det = 1.0 - 0.36 * rho * rho;
    const double w1 = (rho - 0.36 * rho) / det, w2 = (0.6 - 0.6 * rho * rho) / det;
    ASSERT_EQ(t.offset[1], 2);
    EXPECT_EQ(t.datum[0], 0);  // sample 0, variable 0
    EXPECT_EQ(t.datum[1], 3);  // sample 1, variable 1
    EXPECT_NEAR(t.weight[0], w1, 1e-14);
    EXPECT_NEAR(t.weight[1], w2, 1e-14);
    EXPECT_NEAR(t.variance[0], 1.0 - w1 * rho - w2 * 0.6, 1e-14);
  }
  {
    // Both variables at one sample: under intrinsic correlation the
    // secondary adds nothing to the primary at the same place, so its
    // weight is 0 and the primary's is rho, as without it.
    Data d{{0.0}, {0.0}, {{2.0}, {-1.0}}};
    const std::vector<double> tx{5.0}, ty{0.0};
    const WeightTable t = kriging_weights(m, d, simple({0.0, 0.0}), tx, ty);
    EXPECT_NEAR(t.weight[0], rho, 1e-14);
    EXPECT_NEAR(t.weight[1], 0.0, 1e-14);
    EXPECT_NEAR(t.variance[0], 1.0 - rho * rho, 1e-14);
  }
}

// The covariance of two datums (index sample * nvar + variable) and of a
// datum with the target's variable at (x0, y0), from the model itself.
double cov_dd(const Model& m, const Data& d, std::int32_t a, std::int32_t b) {
  const int nv = m.nvar;
  return m.covariance(a % nv, b % nv, d.x[static_cast<std::size_t>(a / nv)] - d.x[static_cast<std::size_t>(b / nv)],
                      d.y[static_cast<std::size_t>(a / nv)] - d.y[static_cast<std::size_t>(b / nv)]);
}
double cov_dt(const Model& m, const Data& d, std::int32_t a, int v, double x0, double y0) {
  const int nv = m.nvar;
  return m.covariance(a % nv, v, d.x[static_cast<std::size_t>(a / nv)] - x0,
                      d.y[static_cast<std::size_t>(a / nv)] - y0);
}

// The defining equations at every target and variable: simple kriging
// solves K w = r; ordinary kriging's residual K w - r is one constant per
// variable (minus its Lagrange multiplier) and its weights sum to 1 for the
// target's variable and to 0 for each other; and the variance is the
// error's, C_vv(0) - 2 w.r + w'Kw.
void check_equations(const Model& m, const Data& d, const Options& o, const WeightTable& t,
                     const std::vector<double>& tx, const std::vector<double>& ty) {
  const int nv = m.nvar;
  for (std::size_t p = 0; p < tx.size(); ++p)
    for (int v = 0; v < nv; ++v) {
      const std::size_t pv = p * static_cast<std::size_t>(nv) + static_cast<std::size_t>(v);
      const std::int64_t b = t.offset[pv], e = t.offset[pv + 1];
      ASSERT_GT(e, b);
      double wr = 0.0, wkw = 0.0;
      std::vector<double> sum(static_cast<std::size_t>(nv), 0.0), resid(static_cast<std::size_t>(nv), kNaN);
      for (std::int64_t i = b; i < e; ++i) {
        const std::int32_t a = t.datum[static_cast<std::size_t>(i)];
        const double r = cov_dt(m, d, a, v, tx[p], ty[p]);
        double kw = 0.0;
        for (std::int64_t j = b; j < e; ++j)
          kw += cov_dd(m, d, a, t.datum[static_cast<std::size_t>(j)]) * t.weight[static_cast<std::size_t>(j)];
        const double w = t.weight[static_cast<std::size_t>(i)];
        wr += w * r;
        wkw += w * kw;
        sum[static_cast<std::size_t>(a % nv)] += w;
        if (o.type == Type::simple) {
          EXPECT_NEAR(kw, r, 1e-10);
        } else {
          double& rv = resid[static_cast<std::size_t>(a % nv)];
          if (std::isnan(rv)) rv = kw - r;
          EXPECT_NEAR(kw - r, rv, 1e-10);
        }
      }
      if (o.type == Type::ordinary)
        for (int u = 0; u < nv; ++u)
          if (!std::isnan(resid[static_cast<std::size_t>(u)])) {
            EXPECT_NEAR(sum[static_cast<std::size_t>(u)], u == v ? 1.0 : 0.0, 1e-11);
          }
      EXPECT_NEAR(t.variance[pv], m.sill(v, v) - 2.0 * wr + wkw, 1e-10);
      if (o.type == Type::simple) {
        double c = o.means[static_cast<std::size_t>(v)];
        for (std::int64_t i = b; i < e; ++i)
          c -= t.weight[static_cast<std::size_t>(i)] *
               o.means[static_cast<std::size_t>(t.datum[static_cast<std::size_t>(i)] % nv)];
        EXPECT_NEAR(t.constant[pv], c, 1e-12);
      }
    }
}

TEST(Kriging, DefiningEquationsOnHeterotopicData) {
  const Model m = two_variables();
  const Data d = random_data(2, 60, 7);
  std::vector<double> tx, ty;
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-10.0, 110.0);
  for (int i = 0; i < 25; ++i) {
    tx.push_back(u(g));
    ty.push_back(u(g));
  }
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "moving");
    Options sk = simple({0.3, -0.2}, unique), ok = ordinary(unique);
    sk.neighbourhood.neighbours = ok.neighbourhood.neighbours = 12;
    check_equations(m, d, sk, kriging_weights(m, d, sk, tx, ty), tx, ty);
    check_equations(m, d, ok, kriging_weights(m, d, ok, tx, ty), tx, ty);
  }
  // A unique neighbourhood large enough to be factored by blocks, in
  // parallel.
  const Data many = random_data(2, 220, 8);
  const std::vector<double> fx(tx.begin(), tx.begin() + 4), fy(ty.begin(), ty.begin() + 4);
  WorkerPool pool(3);
  for (const Options& o : {simple({0.3, -0.2}), ordinary()})
    check_equations(m, many, o, kriging_weights(m, many, o, fx, fy, &pool), fx, fy);
}

TEST(Kriging, ExactAtTheSamples) {
  const Model m = two_variables();
  const Data d = random_data(2, 40, 3);
  const std::vector<double> vals = value_set(d);
  const std::vector<double> tx(d.x.begin(), d.x.end()), ty(d.y.begin(), d.y.end());
  for (const bool unique : {true, false})
    for (const bool sk : {true, false}) {
      SCOPED_TRACE(std::string(unique ? "unique " : "moving ") + (sk ? "simple" : "ordinary"));
      Options o = sk ? simple({0.5, 1.0}, unique) : ordinary(unique);
      o.neighbourhood.neighbours = 10;
      const WeightTable t = kriging_weights(m, d, o, tx, ty);
      const std::vector<double> z = estimate(t, d);
      for (std::size_t s = 0; s < d.samples(); ++s)
        for (std::size_t v = 0; v < 2; ++v) {
          if (std::isnan(d.values[v][s])) continue;
          EXPECT_NEAR(z[v * tx.size() + s], d.values[v][s], 1e-12);
          EXPECT_NEAR(t.variance[s * 2 + v], 0.0, 1e-12);
        }
    }
}

TEST(Kriging, HeterotopicSamplesBringOnlyWhatTheyHave) {
  const Model m = two_variables();
  // Sample 0 has variable 0 only, sample 1 variable 1 only, sample 2 none
  // (it is no sample of any neighbourhood).
  Data d{{0.0, 10.0, 2.0}, {0.0, 0.0, 1.0}, {{1.5, kNaN, kNaN}, {kNaN, -0.5, kNaN}}};
  const std::vector<double> tx{4.0}, ty{3.0};
  for (const bool unique : {true, false}) {
    const WeightTable t = kriging_weights(m, d, simple({0.0, 0.0}, unique), tx, ty);
    ASSERT_EQ(t.offset, (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(t.datum, (std::vector<std::int32_t>{0, 3, 0, 3}));
    // The missing values (NaN in the value set) are never read.
    for (const double z : estimate(t, d)) EXPECT_TRUE(std::isfinite(z));
  }
  // Ordinary kriging of a variable with no datum in reach: no weights, a
  // NaN variance, and 0 from apply (the target is left unconditioned).
  Data only0{{0.0, 10.0}, {0.0, 0.0}, {{1.5, 2.5}, {kNaN, kNaN}}};
  const WeightTable t = kriging_weights(m, only0, ordinary(), tx, ty);
  EXPECT_EQ(t.offset, (std::vector<std::int64_t>{0, 2, 2}));
  EXPECT_TRUE(std::isnan(t.variance[1]));
  const std::vector<double> z = estimate(t, only0);
  EXPECT_TRUE(std::isfinite(z[0]));
  EXPECT_EQ(z[1], 0.0);
}

TEST(Kriging, NothingInReach) {
  // A radius that holds no sample: simple kriging gives the mean with the
  // sill as variance, ordinary kriging no estimate.
  const Model m = one_variable(Shape::spherical, 2.0, 10.0, 0.5);
  Data d{{0.0}, {0.0}, {{3.0}}};
  const std::vector<double> tx{50.0}, ty{0.0};
  Options sk = simple({1.25}, false), ok = ordinary(false);
  sk.neighbourhood.radius = ok.neighbourhood.radius = 20.0;
  const WeightTable ts = kriging_weights(m, d, sk, tx, ty);
  EXPECT_EQ(ts.offset[1], 0);
  EXPECT_EQ(ts.variance[0], 2.5);
  EXPECT_EQ(estimate(ts, d)[0], 1.25);
  const WeightTable to = kriging_weights(m, d, ok, tx, ty);
  EXPECT_EQ(to.offset[1], 0);
  EXPECT_TRUE(std::isnan(to.variance[0]));
}

TEST(Kriging, SearchFollowsTheModelsAnisotropyUnlessTold) {
  // The first non-nugget structure runs east (azimuth 90) with a fifth of
  // its range across: sample 0, 10 east of the target, is nearer in that
  // metric than sample 1, 3 north of it (15 in range units across).
  Model m;
  m.nvar = 1;
  m.structures.push_back(Structure{Shape::nugget, {1.0, 1.0, 0.0}, 0.5, {0.1}});
  m.structures.push_back(Structure{Shape::spherical, {50.0, 10.0, 90.0}, 0.5, {1.0}});
  m.structures.push_back(Structure{Shape::exponential, {30.0, 30.0, 0.0}, 0.5, {0.2}});
  Data d{{10.0, 0.0}, {0.0, 3.0}, {{1.0, 2.0}}};
  const std::vector<double> tx{0.0}, ty{0.0};
  struct Case {
    const char* what;
    std::optional<double> azimuth, radius, radius_minor;
    std::int32_t nearest;
  };
  const Case cases[] = {
      {"the model's frame", std::nullopt, std::nullopt, std::nullopt, 0},
      {"the model's ratio, turned north", 0.0, std::nullopt, std::nullopt, 1},
      {"a circle", std::nullopt, 100.0, 100.0, 1},
      {"the model's ellipse, radius 12", std::nullopt, 12.0, std::nullopt, 0},
      {"a radius too short across", std::nullopt, 2.5, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    Options o = ordinary(false);
    o.neighbourhood.neighbours = 1;
    o.neighbourhood.azimuth = c.azimuth;
    o.neighbourhood.radius = c.radius;
    o.neighbourhood.radius_minor = c.radius_minor;
    const WeightTable t = kriging_weights(m, d, o, tx, ty);
    if (c.nearest < 0) {
      EXPECT_TRUE(t.datum.empty()) << c.what;
    } else {
      EXPECT_EQ(t.datum, std::vector<std::int32_t>{c.nearest}) << c.what;
    }
  }
}

TEST(Kriging, MovingNeighbourhoodOfEverySampleIsTheUniqueOne) {
  const Model m = two_variables();
  const Data d = random_data(2, 30, 5);
  const std::vector<double> tx{1.0, 50.0, 99.0, 30.0}, ty{2.0, 50.0, 40.0, 120.0};
  for (const bool sk : {true, false}) {
    Options u = sk ? simple({0.1, 0.2}) : ordinary(), mv = u;
    mv.neighbourhood.unique = false;
    mv.neighbourhood.neighbours = 30;
    mv.neighbourhood.radius = 1000.0;  // all in reach, but searched for each target
    const std::vector<double> a = estimate(kriging_weights(m, d, u, tx, ty), d);
    const std::vector<double> b = estimate(kriging_weights(m, d, mv, tx, ty), d);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  }
}

TEST(Kriging, SingularSystemsAreSolvedAndCounted) {
  // Perfectly correlated variables measured at the same sample: the
  // covariance matrix has rank 1 there. The two data say the same thing,
  // so the estimate is still that of either alone.
  Model m;
  m.nvar = 2;
  m.structures.push_back(Structure{Shape::exponential, {10.0, 10.0, 0.0}, 0.5, {1.0, 1.0, 1.0, 1.0}});
  Data d{{0.0}, {0.0}, {{0.8}, {0.8}}};
  const std::vector<double> tx{4.0}, ty{0.0};
  const WeightTable t = kriging_weights(m, d, simple({0.0, 0.0}), tx, ty);
  EXPECT_EQ(t.singular, 1u);
  EXPECT_NEAR(estimate(t, d)[0], 0.8 * std::exp(-0.4), 1e-8);
  EXPECT_NEAR(t.variance[0], 1.0 - std::exp(-0.8), 1e-8);
  const Model fine = two_variables();
  EXPECT_EQ(kriging_weights(fine, d, simple({0.0, 0.0}), tx, ty).singular, 0u);
}

std::string bytes_of(const WeightTable& t) {
  std::string s;
  const auto add = [&s](const auto& v) { s.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0])); };
  add(t.offset);
  add(t.datum);
  add(t.weight);
  add(t.variance);
  add(t.constant);
  return s;
}

TEST(Kriging, SameBytesForAnyNumberOfThreads) {
  const Model m = two_variables();
  // Enough data for the factor by blocks, targets for several pieces.
  const Data d = random_data(2, 300, 9, 200.0);
  std::vector<double> tx, ty;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) {
      tx.push_back(7.0 * i + 0.5);
      ty.push_back(7.0 * j + 0.5);
    }
  WorkerPool one(1), four(4);
  std::vector<Options> cases{simple({0.1, -0.3}), ordinary(), simple({0.0, 0.0}, false), ordinary(false)};
  cases[3].neighbourhood.radius = 60.0;
  cases[3].neighbourhood.sectors = 4;
  cases[3].neighbourhood.max_per_sector = 5;
  for (const Options& o : cases) {
    const WeightTable a = kriging_weights(m, d, o, tx, ty);
    const WeightTable b = kriging_weights(m, d, o, tx, ty, &one);
    const WeightTable c = kriging_weights(m, d, o, tx, ty, &four);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(bytes_of(a), bytes_of(c));
    EXPECT_EQ(a.bytes(), bytes_of(a).size());
    // The estimate before the table: within a few per cent on these
    // heterotopic data (every sample has one value or two, evenly spread),
    // above it with a radius.
    const double estimated = static_cast<double>(weight_table_bytes(m, d, o, tx.size()));
    if (o.neighbourhood.radius)
      EXPECT_GE(estimated, static_cast<double>(a.bytes()));
    else
      EXPECT_NEAR(estimated, static_cast<double>(a.bytes()), 0.05 * static_cast<double>(a.bytes()));
    std::vector<double> z1(a.points * 2), z4(a.points * 2);
    apply(a, value_set(d), z1, true);
    apply(a, value_set(d), z4, true, &four);
    EXPECT_EQ(0, std::memcmp(z1.data(), z4.data(), z1.size() * sizeof(double)));
  }
}

// Several value sets in one pass: for every batch size, each field gets
// exactly what adding apply's output of its own set gives, with and
// without threads; a set's zeros where the datum is missing stay unused.
TEST(Kriging, ApplyAddOfABatchIsApplyOfEachSet) {
  const Model m = two_variables();
  const Data d = random_data(2, 200, 5, 150.0);
  std::vector<double> tx, ty;
  for (int i = 0; i < 70; ++i)
    for (int j = 0; j < 70; ++j) {
      tx.push_back(2.2 * i + 0.3);
      ty.push_back(2.1 * j + 0.7);
    }
  Options o = ordinary(false);
  o.neighbourhood.neighbours = 12;
  const WeightTable t = kriging_weights(m, d, o, tx, ty);
  const std::size_t nd = d.samples() * 2, n = t.points * 2;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  WorkerPool four(4);
  for (std::size_t count = 1; count <= kMaxBatch; ++count) {
    std::vector<std::vector<double>> sets(count, std::vector<double>(nd)), fields(count, std::vector<double>(n));
    std::vector<double> interleaved(nd * count);
    for (std::size_t r = 0; r < count; ++r) {
      for (std::size_t i = 0; i < nd; ++i) interleaved[i * count + r] = sets[r][i] = u(g);
      for (double& f : fields[r]) f = u(g);
    }
    for (ParallelFor* par : {static_cast<ParallelFor*>(nullptr), static_cast<ParallelFor*>(&four)}) {
      std::vector<std::vector<double>> got = fields;
      std::vector<double*> out;
      for (auto& f : got) out.push_back(f.data());
      apply_add(t, interleaved, count, out.data(), par);
      for (std::size_t r = 0; r < count; ++r) {
        std::vector<double> kr(n), want = fields[r];
        apply(t, sets[r], kr, false);
        for (std::size_t i = 0; i < n; ++i) want[i] += kr[i];
        EXPECT_EQ(0, std::memcmp(want.data(), got[r].data(), n * sizeof(double))) << count << " sets, set " << r;
      }
    }
  }
  std::vector<double> f(n);
  double* out[kMaxBatch + 1];
  for (auto& p : out) p = f.data();
  EXPECT_THROW(apply_add(t, std::vector<double>(nd * (kMaxBatch + 1)), kMaxBatch + 1, out), std::invalid_argument);
}

TEST(Kriging, RefusesWhatItCannotUse) {
  const Model m = two_variables();
  const Data d = random_data(2, 5, 1);
  const std::vector<double> tx{1.0}, ty{1.0};
  struct Case {
    const char* what;
    Options o;
  };
  std::vector<Case> cases;
  cases.push_back({"simple kriging without means", simple({0.0})});
  Options o = ordinary(false);
  o.neighbourhood.neighbours = 0;
  cases.push_back({"no neighbour", o});
  o = ordinary(false);
  o.neighbourhood.radius = -1.0;
  cases.push_back({"negative radius", o});
  o = ordinary(false);
  o.neighbourhood.sectors = 6;
  cases.push_back({"six sectors", o});
  o = ordinary(false);
  o.neighbourhood.radius_minor = 3.0;
  cases.push_back({"radius_minor alone", o});
  for (const Case& c : cases) EXPECT_THROW(kriging_weights(m, d, c.o, tx, ty), std::invalid_argument) << c.what;
  Data short_values = d;
  short_values.values.pop_back();
  EXPECT_THROW(kriging_weights(m, short_values, ordinary(), tx, ty), std::invalid_argument);
  const std::vector<double> nan_target{kNaN};
  EXPECT_THROW(kriging_weights(m, d, ordinary(), nan_target, ty), std::invalid_argument);
}

}  // namespace
}  // namespace bandsim::kriging
