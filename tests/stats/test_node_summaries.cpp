// The per-node summaries. Exact sums: the mean and the variance are the
// same bits for any order of the realisations and any split of them into
// merged parts (through the bytes a part saves), and they are at least as
// accurate as Welford's update in double, against a reference in the
// extended type with the values shifted exactly. Ordered: the bits of
// Welford's update in realisation order, and no merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandsim/stats/node_summaries.hpp"

namespace bandsim {
namespace {

struct Case {
  std::string name;
  std::vector<double> values;
};

std::vector<Case> hard_cases() {
  std::mt19937_64 g(12345);
  std::normal_distribution<double> z;
  std::vector<Case> cases;
  Case big_mean{"mean 1e8, spread 1e-3", {}};
  for (int i = 0; i < 997; ++i) big_mean.values.push_back(1e8 + 1e-3 * z(g));
  cases.push_back(big_mean);
  Case offset{"mean -3e5, spread 1e-6", {}};
  for (int i = 0; i < 500; ++i) offset.values.push_back(-3e5 + 1e-6 * z(g));
  cases.push_back(offset);
  Case floats{"float values about 10", {}};
  for (int i = 0; i < 300; ++i) floats.values.push_back(static_cast<double>(static_cast<float>(10.0 + z(g))));
  cases.push_back(floats);
  Case wide{"signs and magnitudes 1e-200 to 1e150", {}};
  std::uniform_real_distribution<double> e(-200.0, 150.0);
  for (int i = 0; i < 400; ++i) wide.values.push_back((i % 2 == 0 ? 1.0 : -1.0) * std::pow(10.0, e(g)));
  wide.values.push_back(0.0);
  wide.values.push_back(-0.0);
  wide.values.push_back(5e-324);  // the smallest subnormal
  cases.push_back(wide);
  return cases;
}

constexpr SummaryArithmetic kExact = SummaryArithmetic::exact;

// One node fed the values in order; thresholds 1e8 and 0.
NodeSummaries fed(const std::vector<double>& v, std::size_t from, std::size_t to) {
  NodeSummaries s(kExact, 1, {1e8, 0.0}, 0);
  for (std::size_t i = from; i < to; ++i) {
    s.take(0, v[i]);
    s.next();
  }
  return s;
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST(NodeSummaries, MeanAndVarianceAreTheSameBitsForAnyOrderAndAnySplitIntoMergedParts) {
  std::mt19937_64 g(7);
  for (const Case& c : hard_cases()) {
    SCOPED_TRACE(c.name);
    const NodeSummaries whole = fed(c.values, 0, c.values.size());
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> v = c.values;
      std::shuffle(v.begin(), v.end(), g);
      // Three parts of uneven sizes, each saved to bytes and restored, then
      // merged in a shuffled order of the parts.
      const std::size_t a = v.size() / 7 + static_cast<std::size_t>(trial);
      const std::size_t b = v.size() / 2;
      std::vector<NodeSummaries> parts{fed(v, 0, a), fed(v, a, b), fed(v, b, v.size())};
      std::shuffle(parts.begin(), parts.end(), g);
      NodeSummaries merged(kExact, 1, {1e8, 0.0}, 0);
      NodeSummaries merged_in_place(kExact, 1, {1e8, 0.0}, 0);
      for (const NodeSummaries& p : parts) {
        std::vector<unsigned char> bytes;
        p.save(bytes);
        NodeSummaries back(kExact, 1, {1e8, 0.0}, 0);
        back.restore(bytes.data(), bytes.size());
        merged.merge(back);
        EXPECT_EQ(merged_in_place.merge_saved(bytes.data(), bytes.size()), p.added());
      }
      const NodeSummaries shuffled = fed(v, 0, v.size());
      for (const NodeSummaries* s : std::initializer_list<const NodeSummaries*>{&merged, &merged_in_place, &shuffled}) {
        ASSERT_EQ(s->added(), whole.added());
        EXPECT_EQ(bits(s->mean(0)), bits(whole.mean(0)));
        EXPECT_EQ(bits(s->variance(0)), bits(whole.variance(0)));
        EXPECT_EQ(s->exceedance(0, 0), whole.exceedance(0, 0));
        EXPECT_EQ(s->exceedance(1, 0), whole.exceedance(1, 0));
      }
    }
  }
}

// Welford's update in double, in order: the textbook recurrence.
void welford(const std::vector<double>& v, double& mean, double& variance) {
  double m = 0.0;
  double m2 = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double d = v[i] - m;
    m += d / static_cast<double>(i + 1);
    m2 += d * (v[i] - m);
  }
  mean = m;
  variance = m2 / static_cast<double>(v.size());
}

TEST(NodeSummaries, MeanAndVarianceAreAtLeastAsAccurateAsWelfordOnALargeMeanWithASmallSpread) {
  for (const Case& c : hard_cases()) {
    if (c.name.rfind("signs", 0) == 0) continue;  // no exact shift for values of every magnitude
    SCOPED_TRACE(c.name);
    const std::vector<double>& v = c.values;
    // The reference: shifted by the first value (exact, Sterbenz), summed
    // with compensation in long double.
    const double shift = v[0];
    long double s = 0.0L;
    long double comp = 0.0L;
    for (const double x : v) {
      const long double y = static_cast<long double>(x - shift) - comp;
      const long double t = s + y;
      comp = (t - s) - y;
      s = t;
    }
    const long double n = static_cast<long double>(v.size());
    const long double dm = s / n;
    long double ss = 0.0L;
    for (const double x : v) {
      const long double d = static_cast<long double>(x - shift) - dm;
      ss += d * d;
    }
    const long double ref_mean = static_cast<long double>(shift) + dm;
    const long double ref_var = ss / n;

    const NodeSummaries e = fed(v, 0, v.size());
    double w_mean = 0.0;
    double w_var = 0.0;
    welford(v, w_mean, w_var);
    const long double err_mean = std::fabs(static_cast<long double>(e.mean(0)) - ref_mean);
    const long double err_var = std::fabs(static_cast<long double>(e.variance(0)) - ref_var);
    // The mean within one rounding of the reference; the variance within
    // the double-double arithmetic's 2^-104 relative of sum x^2 / N (about
    // mean^2) and its final rounding; and neither worse than Welford.
    EXPECT_LE(err_mean, std::fabs(ref_mean) * 0x1p-52L);
    EXPECT_LE(err_var, ref_mean * ref_mean * 0x1p-102L + ref_var * 0x1p-52L);
    EXPECT_LE(err_mean, std::fabs(static_cast<long double>(w_mean) - ref_mean));
    EXPECT_LE(err_var, std::fabs(static_cast<long double>(w_var) - ref_var));
  }
}

TEST(NodeSummaries, OrderedArithmeticIsWelfordsUpdateBitForBitAndRefusesToMerge) {
  for (const Case& c : hard_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<double>& v = c.values;
    // Node 0 fed through take_ordered, node 1 through take (the same).
    NodeSummaries s(SummaryArithmetic::ordered, 2, {0.0}, v.size());
    for (const double x : v) {
      s.take_ordered(0, x);
      s.take(1, x);
      s.next();
    }
    double mean = 0.0;
    double variance = 0.0;
    welford(v, mean, variance);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(bits(s.mean(i)), bits(mean));
      EXPECT_EQ(bits(s.variance(i)), bits(variance));
    }
    // The exceedances and the kept values do not depend on the arithmetic.
    const auto above = static_cast<double>(std::count_if(v.begin(), v.end(), [](double x) { return x > 0.0; }));
    EXPECT_EQ(s.exceedance(0, 1), above / static_cast<double>(v.size()));
    std::vector<float> scratch(v.size());
    double median = 0.0;
    s.quantiles(1, {0.5}, scratch.data(), &median);
    std::vector<float> sorted(v.begin(), v.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(median, quantile_type7(sorted.data(), sorted.size(), 0.5));
  }
  // The running means cannot be merged, saved or restored.
  NodeSummaries a(SummaryArithmetic::ordered, 1, {}, 0);
  NodeSummaries b(SummaryArithmetic::ordered, 1, {}, 0);
  NodeSummaries e(kExact, 1, {}, 0);
  std::vector<unsigned char> bytes;
  e.save(bytes);
  EXPECT_THROW(a.merge(b), std::logic_error);
  EXPECT_THROW(e.merge(a), std::logic_error);
  EXPECT_THROW(a.save(bytes), std::logic_error);
  EXPECT_THROW(a.restore(bytes.data(), bytes.size()), std::logic_error);
  EXPECT_THROW(a.merge_saved(bytes.data(), bytes.size()), std::logic_error);
  EXPECT_EQ(NodeSummaries::node_bytes(SummaryArithmetic::ordered), 16U);
}

TEST(NodeSummaries, MergedPartsKeepTheirValuesInOrderForTheQuantiles) {
  const std::vector<double> v{5.0, 1.0, 4.0, 2.0, 3.0};
  NodeSummaries merged(kExact, 1, {}, 5);
  NodeSummaries a(kExact, 1, {}, 2);
  NodeSummaries b(kExact, 1, {}, 3);
  for (std::size_t i = 0; i < 5; ++i) {
    NodeSummaries& p = i < 2 ? a : b;
    p.take(0, v[i]);
    p.next();
  }
  merged.merge(a);
  merged.merge(b);
  std::vector<float> scratch(5);
  double q[2];
  merged.quantiles(0, {0.5, 0.25}, scratch.data(), q);
  EXPECT_EQ(q[0], 3.0);
  EXPECT_EQ(q[1], 2.0);
  EXPECT_EQ(merged.mean(0), 3.0);
  EXPECT_EQ(merged.variance(0), 2.0);  // (4 + 1 + 0 + 1 + 4) / 5
  // Other nodes, or no room for the values: refused.
  NodeSummaries other(kExact, 2, {}, 0);
  EXPECT_THROW(other.merge(a), std::exception);
  NodeSummaries full(kExact, 1, {}, 4);
  full.merge(b);
  EXPECT_THROW(full.merge(a), std::exception);
}

}  // namespace
}  // namespace bandsim
