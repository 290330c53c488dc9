// The accumulator against hand-derived summaries: moments, type-7
// quantiles, exceedance (strictly greater, per variable or for all), the
// variogram envelope, the spread of means and variances, the test
// locations, the curves for the pictures, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/accumulate.hpp"
#include "ensemble/fixture.hpp"

namespace {

using namespace bandsim;

// Five realisations on a 2 x 3 grid of two variables. At node (r, c) the
// value of realisation i (0-based) is base1[i] + 10 r + 100 c for variable
// 1 and base2[i] + 10 r + 100 c for variable 2: every node holds the same
// distribution shifted by its own offset, so a transposed or misplaced
// node shows.
constexpr std::array<float, 5> kBase1{3, 1, 4, 1, 5};
constexpr std::array<float, 5> kBase2{-2, 0, 2, 0, -2};
float offset(int32_t row, int32_t col) { return static_cast<float>(10 * row + 100 * col); }

EnsembleRequest five_request() {
  EnsembleRequest q;
  q.count = 5;
  q.first = 7;
  q.quantiles = {0.0, 0.1, 0.3, 0.5, 0.9, 1.0};
  q.quantile_text = {"0", "0.1", "0.3", "0.5", "0.9", "1"};
  q.thresholds = {{1, 1.0f, "1"}, {0, 0.0f, "0"}, {2, -2.0f, "-2"}};
  return q;
}

RealisationOutcome five_outcome(const Deck& d, int32_t i) {
  auto r = fixture::outcome(d, 7 + i, [&](int32_t k, int32_t row, int32_t col) {
    return (k == 1 ? kBase1 : kBase2)[static_cast<std::size_t>(i)] + offset(row, col);
  });
  for (std::size_t k = 0; k < 2; ++k) {
    VarioResult& g = r.vario[k];
    g.FMEAN = kBase1[static_cast<std::size_t>(i)] + static_cast<float>(k);
    g.FVAR = 2.0f;
    g.gamma.LAGINC = 0;
    g.gamma.NP.fill(9);
    g.gamma.GAM[0] = kBase1[static_cast<std::size_t>(i)];
    g.gamma.GAM[1] = static_cast<float>(10 * (i + 1));
  }
  return r;
}

// Two conditioned variables on 2 x 3 nodes with three test locations:
// (11.2, 19.1) lies 0.7 east and 0.4 south of the centre of node (1, 1);
// (12.4, 18.4) 0.9 east and 0.1 south of node (2, 2); (100, -100) is
// clamped to node (2, 3).
Deck five_deck() {
  return testkit::read_deck(fixture::conditioned(
      fixture::spec(2, 2, 3),
      {testkit::TestSpec{11.2f, 19.1f}, testkit::TestSpec{12.4f, 18.4f}, testkit::TestSpec{100.0f, -100.0f}}));
}

EnsembleSummary five_summary(const Deck& d) {
  EnsembleAccumulator acc(d, five_request());
  for (int32_t i = 0; i < 5; ++i) acc.add(five_outcome(d, i));
  return acc.finish();
}

TEST(EnsembleAccumulator, MomentsQuantilesAndExceedanceAtEveryNode) {
  const Deck d = five_deck();
  const EnsembleSummary s = five_summary(d);
  EXPECT_EQ(s.first, 7);
  EXPECT_EQ(s.count, 5);
  EXPECT_EQ(s.nvar, 2);
  EXPECT_TRUE(s.conditioned);

  // Variable 1, values 3 1 4 1 5 (sorted 1 1 3 4 5): mean 2.8, squared
  // deviations 0.04 3.24 1.44 3.24 4.84 = 12.8, / 5 = 2.56. Type 7 with
  // h = 4p: p 0 -> 1; 0.1 (h 0.4) -> 1; 0.3 (h 1.2) -> 1 + 0.2 x 2 = 1.4;
  // 0.5 (h 2) -> 3; 0.9 (h 3.6) -> 4 + 0.6 x 1 = 4.6; 1 -> 5.
  // Variable 2, values -2 0 2 0 -2 (sorted -2 -2 0 0 2): mean -0.4, squared
  // deviations 2.56 0.16 5.76 0.16 2.56 = 11.2, / 5 = 2.24; p 0 -> -2;
  // 0.1 -> -2; 0.3 (h 1.2) -> -2 + 0.2 x 2 = -1.6; 0.5 -> 0; 0.9 (h 3.6) ->
  // 0 + 0.6 x 2 = 1.2; 1 -> 2.
  struct Expect {
    double mean, variance;
    std::array<double, 6> q;
  };
  const std::array<Expect, 2> e{{{2.8, 2.56, {1, 1, 1.4, 3, 4.6, 5}}, {-0.4, 2.24, {-2, -2, -1.6, 0, 1.2, 2}}}};
  for (int32_t k = 1; k <= 2; ++k) {
    const VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    const Expect& x = e[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(v.var, k);
    ASSERT_EQ(v.quantile.size(), 6u);
    for (int32_t row = 1; row <= 2; ++row) {
      for (int32_t col = 1; col <= 3; ++col) {
        SCOPED_TRACE("variable " + std::to_string(k) + " node " + std::to_string(row) + "," + std::to_string(col));
        const double off = offset(row, col);
        EXPECT_NEAR(v.mean.z(row, col), x.mean + off, 1e-4);
        EXPECT_NEAR(v.variance.z(row, col), x.variance, 1e-4);
        for (std::size_t q = 0; q < 6; ++q) EXPECT_NEAR(v.quantile[q].z(row, col), x.q[q] + off, 1e-4) << q;
      }
    }
  }
}

TEST(EnsembleAccumulator, ThresholdsAreStrictAndApplyToTheirVariable) {
  // Two nodes alike, one realisation per value, so that values equal to a
  // threshold are present. Thresholds: 1 for variable 1, 0 for every
  // variable, -2 for variable 2.
  const Deck d = fixture::deck(2, 1, 2);  // both nodes alike
  EnsembleRequest q = five_request();
  q.first = 1;
  EnsembleAccumulator acc(d, q);
  for (int32_t i = 0; i < 5; ++i) {
    acc.add(fixture::outcome(d, i + 1, [&](int32_t k, int32_t, int32_t) {
      return (k == 1 ? kBase1 : kBase2)[static_cast<std::size_t>(i)];
    }));
  }
  const EnsembleSummary s = acc.finish();
  // Variable 1 (3 1 4 1 5): > 1 three of five (1 itself is not above);
  // > 0 all five. Variable 2 (-2 0 2 0 -2): > 0 one (0 is not above);
  // > -2 three.
  struct Case {
    int32_t var;
    std::vector<int32_t> applying;
    std::vector<float> p;
  };
  for (const Case& c : {Case{1, {0, 1}, {0.6f, 1.0f}}, Case{2, {1, 2}, {0.2f, 0.6f}}}) {
    const VariableSummary& v = s.vars[static_cast<std::size_t>(c.var - 1)];
    EXPECT_EQ(v.thresholds, c.applying) << "variable " << c.var;
    ASSERT_EQ(v.exceed.size(), c.p.size());
    for (std::size_t j = 0; j < c.p.size(); ++j) EXPECT_FLOAT_EQ(v.exceed[j].z(1, 1), c.p[j]) << c.var << " " << j;
  }
}

TEST(EnsembleAccumulator, VariogramEnvelopeSpreadsAndTestLocations) {
  const Deck d = five_deck();
  const EnsembleSummary s = five_summary(d);
  const VariableSummary& v = s.vars[0];
  // GAM class 1: 3 1 4 1 5: mean 2.8; 5 % (h = 4 x 0.05 = 0.2) 1 + 0.2 x 0
  // = 1; 95 % (h 3.8) 4 + 0.8 x 1 = 4.8. Class 2: 10 20 30 40 50: mean 30,
  // 5 % 10 + 0.2 x 10 = 12, 95 % 40 + 0.8 x 10 = 48. Other classes 0.
  EXPECT_NEAR(v.gam_mean[0], 2.8, 1e-6);
  EXPECT_FLOAT_EQ(v.gam_p05[0], 1.0f);
  EXPECT_NEAR(v.gam_p95[0], 4.8, 1e-6);
  EXPECT_FLOAT_EQ(v.gam_mean[1], 30.0f);
  EXPECT_FLOAT_EQ(v.gam_p05[1], 12.0f);
  EXPECT_FLOAT_EQ(v.gam_p95[1], 48.0f);
  EXPECT_EQ(v.gam_mean[2], 0.0f);
  EXPECT_EQ(v.NP[0], 9);
  EXPECT_EQ(v.NP[19], 9);
  EXPECT_EQ(v.LAGINC, 0);
  EXPECT_FALSE(v.has_model);
  // FMEAN of variable 1: 3 1 4 1 5 (variable 2: one more each); FVAR 2.
  EXPECT_FLOAT_EQ(v.of_mean.min, 1.0f);
  EXPECT_FLOAT_EQ(v.of_mean.p05, 1.0f);
  EXPECT_NEAR(v.of_mean.mean, 2.8, 1e-6);
  EXPECT_NEAR(v.of_mean.p95, 4.8, 1e-6);
  EXPECT_FLOAT_EQ(v.of_mean.max, 5.0f);
  EXPECT_NEAR(s.vars[1].of_mean.mean, 3.8, 1e-6);
  EXPECT_FLOAT_EQ(s.vars[1].of_mean.max, 6.0f);
  for (const float x :
       {v.of_variance.min, v.of_variance.p05, v.of_variance.mean, v.of_variance.p95, v.of_variance.max}) {
    EXPECT_FLOAT_EQ(x, 2.0f);
  }

  // Test locations at nodes (1, 1), (2, 2) and (2, 3).
  const std::array<std::array<int32_t, 2>, 3> node{{{1, 1}, {2, 2}, {2, 3}}};
  for (std::size_t t = 0; t < 3; ++t) {
    const double off = offset(node[t][0], node[t][1]);
    EXPECT_NEAR(v.test_mean[t], 2.8 + off, 1e-4) << t;
    EXPECT_NEAR(v.test_variance[t], 2.56, 1e-4) << t;
    ASSERT_EQ(v.test_quantile.size(), 6u);
    EXPECT_NEAR(v.test_quantile[4][t], 4.6 + off, 1e-4) << t;
    EXPECT_NEAR(s.vars[1].test_quantile[2][t], -1.6 + off, 1e-4) << t;
  }
  EXPECT_EQ(v.test_mean[3], 0.0f);
}

TEST(EnsembleAccumulator, CurvesOfTheFirstRealisations) {
  const Deck d = five_deck();
  const EnsembleSummary s = five_summary(d);
  const VariableSummary& v = s.vars[0];
  ASSERT_EQ(v.vario_curves.size(), 5u);
  ASSERT_EQ(v.cdf_curves.size(), 5u);
  EXPECT_EQ(v.vario_curves[2][0], 4.0f);
  EXPECT_EQ(v.vario_curves[2][1], 30.0f);
  // Realisation 1 of variable 1 holds 3 + offsets: 113 123 213 223 313 323
  // in order. Type 7 with h = 5p: p 0 -> 113, 0.1 (h 0.5) -> 118, 0.5
  // (h 2.5) -> 218, 0.99 (h 4.95) -> 313 + 0.95 x 10 = 322.5, 1 -> 323.
  const auto& c = v.cdf_curves[0];
  EXPECT_FLOAT_EQ(c[0], 113.0f);
  EXPECT_FLOAT_EQ(c[10], 118.0f);
  EXPECT_FLOAT_EQ(c[50], 218.0f);
  EXPECT_FLOAT_EQ(c[99], 322.5f);
  EXPECT_FLOAT_EQ(c[100], 323.0f);
}

TEST(EnsembleAccumulator, ManyRealisationsKeepTheFirstCurvesAndSortForQuantiles) {
  // 102 realisations of two nodes alike holding the values 1..102 in a shuffled
  // order (37 i mod 102 + 1 runs through every value once).
  const Deck d = fixture::deck(1, 1, 2);  // both nodes alike
  EnsembleRequest q;
  q.count = 102;
  q.quantiles = {0.1, 0.5, 0.95};
  q.quantile_text = {"0.1", "0.5", "0.95"};
  EnsembleAccumulator acc(d, q);
  for (int32_t i = 0; i < 102; ++i) {
    auto r =
        fixture::outcome(d, i + 1, [&](int32_t, int32_t, int32_t) { return static_cast<float>((37 * i) % 102 + 1); });
    r.vario[0].gamma.GAM[0] = static_cast<float>(i);
    acc.add(r);
  }
  const EnsembleSummary s = acc.finish();
  const VariableSummary& v = s.vars[0];
  // h = 101 p: 0.1 -> x[10] + 0.1 (x[11] - x[10]) = 11.1; 0.5 -> 51 + 0.5
  // = 51.5; 0.95 (h 95.95) -> 96 + 0.95 = 96.95.
  EXPECT_NEAR(v.quantile[0].z(1, 1), 11.1, 1e-5);
  EXPECT_NEAR(v.quantile[1].z(1, 1), 51.5, 1e-5);
  EXPECT_NEAR(v.quantile[2].z(1, 1), 96.95, 1e-5);
  // Mean 103 / 2 = 51.5; variance of 1..n over n: (n^2 - 1) / 12 = 867.0833.
  EXPECT_NEAR(v.mean.z(1, 1), 51.5, 1e-5);
  EXPECT_NEAR(v.variance.z(1, 1), (102.0 * 102.0 - 1.0) / 12.0, 1e-3);
  ASSERT_EQ(v.vario_curves.size(), static_cast<std::size_t>(MAXCURVES));
  ASSERT_EQ(v.cdf_curves.size(), static_cast<std::size_t>(MAXCURVES));
  EXPECT_EQ(v.vario_curves[99][0], 99.0f);
  // A one-node realisation's distribution is its one value.
  EXPECT_EQ(v.cdf_curves[99][0], static_cast<float>((37 * 99) % 102 + 1));
}

TEST(EnsembleAccumulator, SummaryOfTheRealisationsAddedSoFar) {
  // A run stopped early is summarised over what was added: N = 2 of 5.
  const Deck d = fixture::deck(1, 1, 2);
  EnsembleRequest q;
  q.count = 5;
  EnsembleAccumulator acc(d, q);
  acc.add(fixture::outcome(d, 1, [](int32_t, int32_t, int32_t c) { return static_cast<float>(c); }));
  acc.add(fixture::outcome(d, 2, [](int32_t, int32_t, int32_t c) { return static_cast<float>(3 * c); }));
  const EnsembleSummary s = acc.finish();
  EXPECT_EQ(s.count, 2);
  // Node (1, 2): values 2 and 6: mean 4, variance 4, median 4, 10 % 2.4.
  EXPECT_FLOAT_EQ(s.vars[0].mean.z(1, 2), 4.0f);
  EXPECT_FLOAT_EQ(s.vars[0].variance.z(1, 2), 4.0f);
  EXPECT_FLOAT_EQ(s.vars[0].quantile[0].z(1, 2), 2.4f);
  EXPECT_FLOAT_EQ(s.vars[0].quantile[1].z(1, 2), 4.0f);
}

TEST(EnsembleAccumulator, RefusesWhatItCannotSummarise) {
  const Deck one = fixture::deck(1, 2, 2);
  const auto good = [&](int32_t n) { return fixture::outcome(one, n, [](int32_t, int32_t, int32_t) { return 1.0f; }); };
  struct Case {
    const char* what;
    void (*run)(const Deck&, decltype(good)&);
  };
  const Case cases[] = {
      {"out of order",
       [](const Deck& d, decltype(good)& g) {
         EnsembleRequest q;
         q.count = 3;
         EnsembleAccumulator a(d, q);
         a.add(g(1));
         a.add(g(3));
       }},
      {"beyond N",
       [](const Deck& d, decltype(good)& g) {
         EnsembleRequest q;
         q.count = 1;
         EnsembleAccumulator a(d, q);
         a.add(g(1));
         a.add(g(2));
       }},
      {"not a number",
       [](const Deck& d, decltype(good)& g) {
         EnsembleRequest q;
         EnsembleAccumulator a(d, q);
         auto r = g(1);
         r.fields.zgrid(2, 1, 1) = std::numeric_limits<float>::quiet_NaN();
         a.add(r);
       }},
      {"infinite variogram",
       [](const Deck& d, decltype(good)& g) {
         EnsembleRequest q;
         EnsembleAccumulator a(d, q);
         auto r = g(1);
         r.vario[0].gamma.GAM[3] = std::numeric_limits<float>::infinity();
         a.add(r);
       }},
      {"nothing added",
       [](const Deck& d, decltype(good)&) {
         EnsembleRequest q;
         EnsembleAccumulator a(d, q);
         (void)a.finish();
       }},
      {"threshold of a second variable",
       [](const Deck& d, decltype(good)&) {
         EnsembleRequest q;
         q.thresholds = {{2, 1.0f, "1"}};
         EnsembleAccumulator a(d, q);
       }},
      {"probability above 1",
       [](const Deck& d, decltype(good)&) {
         EnsembleRequest q;
         q.quantiles = {1.5};
         q.quantile_text = {"1.5"};
         EnsembleAccumulator a(d, q);
       }},
      {"texts and quantiles differ",
       [](const Deck& d, decltype(good)&) {
         EnsembleRequest q;
         q.quantile_text.pop_back();
         EnsembleAccumulator a(d, q);
       }},
      {"no realisation",
       [](const Deck& d, decltype(good)&) {
         EnsembleRequest q;
         q.count = 0;
         EnsembleAccumulator a(d, q);
       }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.run(one, good), Failure) << c.what;
}

TEST(EnsembleAccumulator, RefusedRealisationLeavesTheSummaryAsItWas) {
  const Deck d = fixture::deck(1, 1, 2);
  EnsembleRequest q;
  q.count = 2;
  EnsembleAccumulator acc(d, q);
  acc.add(fixture::outcome(d, 1, [](int32_t, int32_t, int32_t) { return 2.0f; }));
  auto bad = fixture::outcome(d, 2, [](int32_t, int32_t, int32_t) { return 100.0f; });
  bad.fields.zgrid(1, 2, 1) = std::numeric_limits<float>::infinity();
  EXPECT_THROW(acc.add(bad), Failure);
  EXPECT_EQ(acc.added(), 1);
  const EnsembleSummary s = acc.finish();
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.vars[0].mean.z(1, 1), 2.0f);
}

TEST(EnsembleMemory, OnlyTheQuantilesGrowWithTheNodes) {
  const Deck d = fixture::deck(2, 50, 50);
  EnsembleRequest with;
  EnsembleRequest without;
  without.quantiles.clear();
  without.quantile_text.clear();
  auto bytes = [&](EnsembleRequest q, int32_t n) {
    q.count = n;
    return ensemble_memory_bytes(d, q);
  };
  // Every value of every node as float: 2 x 2,500 x 4 bytes a realisation.
  const std::size_t per = 2u * 2500u * 4u;
  EXPECT_GE(bytes(with, 2000) - bytes(with, 1000), 1000u * per);
  EXPECT_LT(bytes(with, 2000) - bytes(with, 1000), 1000u * (per + 1024u));
  EXPECT_LT(bytes(without, 2000) - bytes(without, 1000), 1000u * 1024u);
  // 200,000 realisations of the largest grid (4 x 10^9 bytes of values)
  // pass 2 GiB; 1,000 do not.
  EXPECT_GT(bytes(with, 200000), std::size_t{2} << 30);
  EXPECT_LT(bytes(with, 1000), std::size_t{2} << 30);
}

}  // namespace
