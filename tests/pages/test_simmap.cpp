// Pages that report one slab: the histogram table, the histogram, map and
// legend pages, and the variogram page with the slab's mean and variance.
// The numbers they print are tested in tests/stats (map_classes, vario_of).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"
#include "bandsim/stats/vario.hpp"
#include "support/testkit.hpp"

namespace {

using bandsim::Report;
// Fields on a grid of NROW x NCOL nodes: the pages see a field only
// through its slab.
struct Tables {
  int32_t NROW = 0;
  int32_t NCOL = 0;
  bandsim::ZGrid z{};
  float& zgrid(int32_t i, int32_t j, int32_t k) { return z.zgrid(i, j, k); }
  bandsim::SlabView slab(int32_t K) const { return z.slab(K, NROW, NCOL); }
};

// The map pages of slab K; returns the bar lengths of its histogram.
std::array<int32_t, 10> printed_map(const Tables& t, bandsim::Report& r, int32_t K) {
  const bandsim::MapClasses c = bandsim::map_classes(t.slab(K));
  bandsim::SIMMAP(r, t.slab(K), c);
  return bandsim::histogram_bars(c.HCOUNT);
}

// The variogram page of slab K; returns what it shows.
bandsim::VarioResult printed_vario(const Tables& t, bandsim::Report& r, int32_t K) {
  const bandsim::VarioResult v = bandsim::vario_of(t.slab(K));
  bandsim::VARIO(r, v);
  return v;
}
using Line = testkit::ReportLine;
using testkit::report_lines;

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string stars(int n) { return std::string(static_cast<std::size_t>(n), '*'); }
const Line E{' ', ""};

void append(std::vector<Line>& v, std::initializer_list<Line> more) { v.insert(v.end(), more); }

// The histogram table for the given rows (columns 1-24 and the bar count
// of each class) and total.
std::vector<Line> histab_table(const std::array<std::string, 10>& cols1to24, const std::array<int, 10>& bars,
                               const std::string& total) {
  std::vector<Line> v{E, E, {' ', "   OBS   REL  CUML   LOW"}, E};
  for (std::size_t i = 0; i < 10; ++i) {
    // "+" in column 27, the bar from column 29.
    v.push_back({' ', cols1to24[i] + "  +" + (bars[i] > 0 ? " " + stars(bars[i]) : "")});
  }
  append(v, {E, {' ', total}});
  return v;
}

// ---------------------------------------------------------------- HISTAB

TEST(Histab, CountsRelCumlBarsAndLowColumn) {
  Report r;
  const std::array<int32_t, 10> counts = {5, 10, 20, 40, 25, 0, 0, 0, 0, 0};
  bandsim::HISTAB(r, counts, -0.5f, 0.5f);

  // OBS I6 | REL F6.3 | CUML F6.3 | LOW F6.1. The sixth LOW is a tiny
  // negative number in single precision and prints as an unsigned ".0".
  const std::array<std::string, 10> rows = {
      // clang-format off
      "     5" "  .050" "  .050" "   -.5",
      "    10" "  .100" "  .150" "   -.4",
      "    20" "  .200" "  .350" "   -.3",
      "    40" "  .400" "  .750" "   -.2",
      "    25" "  .250" " 1.000" "   -.1",
      "     0" "  .000" " 1.000" "    .0",
      "     0" "  .000" " 1.000" "    .1",
      "     0" "  .000" " 1.000" "    .2",
      "     0" "  .000" " 1.000" "    .3",
      "     0" "  .000" " 1.000" "    .4",
      // clang-format on
  };
  EXPECT_EQ(report_lines(r.bytes()), histab_table(rows, {6, 12, 25, 50, 31, 0, 0, 0, 0, 0}, "   100"));
  // The bar lengths of the counts.
  EXPECT_EQ(bandsim::histogram_bars(counts), (std::array<int32_t, 10>{6, 12, 25, 50, 31, 0, 0, 0, 0, 0}));
}

TEST(Histab, AllClassesEmpty) {
  Report r;
  const std::array<int32_t, 10> counts{};
  bandsim::HISTAB(r, counts, 2.5f, 2.5f);

  std::array<std::string, 10> rows;
  // clang-format off
  rows.fill("     0" "  .000" "  .000" "   2.5");
  // clang-format on
  EXPECT_EQ(report_lines(r.bytes()), histab_table(rows, {}, "     0"));
  EXPECT_EQ(bandsim::histogram_bars(counts), (std::array<int32_t, 10>{}));
}

TEST(Histab, ClassWidthDividesTheUnroundedRange) {
  Report r;
  const std::array<int32_t, 10> counts = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // VLOW -2.99, VHIGH 0.61: LOW(10) is 0.25000024 and prints ".3". Rounding
  // VHIGH - VLOW to single precision first gives 0.24999994, printed ".2".
  bandsim::HISTAB(r, counts, -2.99f, 0.61f);
  const auto lines = report_lines(r.bytes());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[13].text.substr(18, 6), "    .3");
}

TEST(Histab, RefusesANegativeCount) {
  Report r;
  const std::array<int32_t, 10> counts = {3, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_THROW(bandsim::HISTAB(r, counts, 0.0f, 1.0f), bandsim::Failure);
}

// ---------------------------------------------------------------- SIMMAP

void fill(Tables& t, int32_t K, const std::vector<std::vector<float>>& rows) {
  t.NROW = static_cast<int32_t>(rows.size());
  t.NCOL = static_cast<int32_t>(rows[0].size());
  for (int32_t i = 1; i <= t.NROW; ++i) {
    for (int32_t j = 1; j <= t.NCOL; ++j) t.zgrid(i, j, K) = rows[i - 1][j - 1];
  }
}

std::vector<Line> map_heading() {
  return {{'1', sp(29) + "SIMULATION RESULTS"},
          E,
          {' ', sp(18) + "IF NCOL.GT.70, THE FOLLOWING"},
          {' ', sp(18) + "IS EVERY OTHER COLUMN BY EVERY"},
          {' ', sp(18) + "OTHER ROW."},
          E,
          E};
}

std::vector<Line> legend_heading() {
  return {
      {'1', sp(29) + "LEGEND"}, E, {' ', sp(20) + "MAP VALUE"}, {' ', sp(35) + "LOW RANGE" + sp(6) + "HIGH RANGE"}, E};
}

// M I10 in 19-28, the bounds E10.2 in 34-43 and 49-58.
Line legend_row(int m, const std::string& low, const std::string& high) {
  return {' ', sp(18) + sp(9) + std::to_string(m) + sp(5) + low + sp(5) + high};
}

TEST(Simmap, ThreePagesOfA3x4SlabWithValuesOnClassBounds) {
  Tables t{};
  Report r;
  // ZMIN 0 and ZMAX 10 give exact class bounds 0, 1, ..., 10. The values
  // 1, 3, 5, 7 and 9 lie on inner bounds; 10 lies on HI(10).
  fill(t, 2, {{0.0f, 1.0f, 2.5f, 3.0f}, {4.5f, 5.0f, 6.5f, 7.0f}, {8.5f, 9.0f, 9.5f, 10.0f}});
  const std::array<int32_t, 10> bars = printed_map(t, r, 2);

  std::vector<Line> want{{'1', sp(29) + "HISTOGRAM OF SIMULATION"}, E, E};
  // Histogram classes close below: 1 in class 2, 3 in class 4, ..., 9 and
  // 9.5 in class 10; 10 is not counted. Eleven values in all.
  const std::array<std::string, 10> rows = {
      // clang-format off
      "     1" "  .091" "  .091" "    .0", "     1" "  .091" "  .182" "   1.0",
      "     1" "  .091" "  .273" "   2.0", "     1" "  .091" "  .364" "   3.0",
      "     1" "  .091" "  .455" "   4.0", "     1" "  .091" "  .545" "   5.0",
      "     1" "  .091" "  .636" "   6.0", "     1" "  .091" "  .727" "   7.0",
      "     1" "  .091" "  .818" "   8.0", "     2" "  .182" " 1.000" "   9.0",
      // clang-format on
  };
  const auto table = histab_table(rows, {25, 25, 25, 25, 25, 25, 25, 25, 25, 50}, "    11");
  want.insert(want.end(), table.begin(), table.end());

  // Map classes close above: a value on LO(L) shows digit L-2; the minimum
  // shows 0 and the maximum 9. Column 1 blank, digits in columns 2-5.
  const auto map = map_heading();
  want.insert(want.end(), map.begin(), map.end());
  append(want, {{' ', " 0022"}, {' ', " 4466"}, {' ', " 8899"}});

  const auto legend = legend_heading();
  want.insert(want.end(), legend.begin(), legend.end());
  append(want, {legend_row(0, "   .00E+00", "   .10E+01"), legend_row(1, "   .10E+01", "   .20E+01"),
                legend_row(2, "   .20E+01", "   .30E+01"), legend_row(3, "   .30E+01", "   .40E+01"),
                legend_row(4, "   .40E+01", "   .50E+01"), legend_row(5, "   .50E+01", "   .60E+01"),
                legend_row(6, "   .60E+01", "   .70E+01"), legend_row(7, "   .70E+01", "   .80E+01"),
                legend_row(8, "   .80E+01", "   .90E+01"), legend_row(9, "   .90E+01", "   .10E+02")});

  EXPECT_EQ(report_lines(r.bytes()), want);
  EXPECT_EQ(bars, (std::array<int32_t, 10>{25, 25, 25, 25, 25, 25, 25, 25, 25, 50}));
}

TEST(Simmap, ConstantSlab) {
  Tables t{};
  Report r;
  fill(t, 1, {{2.5f, 2.5f}, {2.5f, 2.5f}});
  const std::array<int32_t, 10> bars = printed_map(t, r, 1);

  std::vector<Line> want{{'1', sp(29) + "HISTOGRAM OF SIMULATION"}, E, E};
  std::array<std::string, 10> rows;
  // clang-format off
  rows.fill("     0" "  .000" "  .000" "   2.5");
  // clang-format on
  const auto table = histab_table(rows, {}, "     0");
  want.insert(want.end(), table.begin(), table.end());
  const auto map = map_heading();
  want.insert(want.end(), map.begin(), map.end());
  append(want, {{' ', " 00"}, {' ', " 00"}});
  const auto legend = legend_heading();
  want.insert(want.end(), legend.begin(), legend.end());
  for (int m = 0; m <= 9; ++m) want.push_back(legend_row(m, "   .25E+01", "   .25E+01"));

  EXPECT_EQ(report_lines(r.bytes()), want);
  EXPECT_EQ(bars, (std::array<int32_t, 10>{}));
}

// ---------------------------------------------------------------- VARIO

std::vector<Line> vario_page(const std::array<std::string, 20>& gam, const std::string& mean, const std::string& var) {
  std::vector<Line> v{{'1', sp(29) + "VARIOGRAM RESULTS"}, E, {' ', sp(23) + "CLASS" + sp(5) + "GAMMA"}, E};
  // L I10 in 19-28, GAM F10.3 in 30-39.
  for (int l = 1; l <= 20; ++l) {
    const std::string n = std::to_string(l);
    v.push_back({' ', sp(18) + sp(10 - static_cast<int>(n.size())) + n + " " + gam[static_cast<std::size_t>(l - 1)]});
  }
  // "MEAN = " 19-25, E15.3 in 26-40, "VARIANCE = " 51-61, E15.3 in 62-76.
  append(v, {E,
             {' ', sp(28) + "MEAN AND VARIANCE OF THE SIMULATION"},
             {' ', sp(18) + "MEAN = " + mean + sp(10) + "VARIANCE = " + var},
             E});
  return v;
}

TEST(Vario, TwoByThreeSlabHasNoLagsAndReturnsWhatItPrints) {
  Tables t{};
  Report r;
  fill(t, 1, {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}});
  const bandsim::VarioResult v = printed_vario(t, r, 1);

  std::array<std::string, 20> gam;
  gam.fill("      .000");  // NCOL / 20 = 0: every pair joins a node with itself
  EXPECT_EQ(report_lines(r.bytes()), vario_page(gam, "       .350E+01", "       .350E+01"));
  EXPECT_EQ(v.FMEAN, 3.5f);
  EXPECT_EQ(v.FVAR, 3.5f);  // 17.5 / 5
}

TEST(Vario, OneByTwentyRamp) {
  Tables t{};
  Report r;
  std::vector<float> ramp;
  for (int j = 1; j <= 20; ++j) ramp.push_back(static_cast<float>(j));
  fill(t, 3, {ramp});
  const bandsim::VarioResult v = printed_vario(t, r, 3);

  // Lag L has 20 - L pairs, each of difference L: GAM(L) = L^2 / 2; lag 20 has none.
  const std::array<std::string, 20> gam = {"      .500", "     2.000", "     4.500", "     8.000", "    12.500",
                                           "    18.000", "    24.500", "    32.000", "    40.500", "    50.000",
                                           "    60.500", "    72.000", "    84.500", "    98.000", "   112.500",
                                           "   128.000", "   144.500", "   162.000", "   180.500", "      .000"};
  // Mean 210 / 20 = 10.5; variance 665 / 19 = 35.
  EXPECT_EQ(report_lines(r.bytes()), vario_page(gam, "       .105E+02", "       .350E+02"));
  EXPECT_EQ(v.FMEAN, 10.5f);
  EXPECT_EQ(v.FVAR, 35.0f);
}

TEST(Vario, ConstantSlab) {
  Tables t{};
  Report r;
  fill(t, 2, {{2.5f, 2.5f, 2.5f}, {2.5f, 2.5f, 2.5f}, {2.5f, 2.5f, 2.5f}});
  const bandsim::VarioResult v = printed_vario(t, r, 2);
  std::array<std::string, 20> gam;
  gam.fill("      .000");
  EXPECT_EQ(report_lines(r.bytes()), vario_page(gam, "       .250E+01", "       .000E+00"));
  EXPECT_EQ(v.FMEAN, 2.5f);
  EXPECT_EQ(v.FVAR, 0.0f);
}

TEST(Vario, OneNodeGridHasNoVariance) {
  Tables t{};
  Report r;
  fill(t, 1, {{4.0f}});
  EXPECT_THROW(printed_vario(t, r, 1), bandsim::Failure);
  EXPECT_TRUE(r.bytes().empty());
}

}  // namespace
