// The ensemble pages read back: page titles at column 30 in order, digit
// maps with their legends and histograms (the rules of the field maps,
// checked against SIMMAP itself), the variogram envelope, the spread of the
// means and variances, the test locations and the header page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/accumulate.hpp"
#include "bandsim/ensemble/summary_pages.hpp"
#include "bandsim/report/report.hpp"
#include "ensemble/classic_export.hpp"
#include "ensemble/fixture.hpp"
#include "support/testkit.hpp"

namespace {

using namespace bandsim;
using testkit::ReportLine;
using testkit::words;

std::vector<ReportLine> pages_of(const Deck& d, const EnsembleSummary& s) {
  Report r;
  ENSPAGES(d, s, r);
  return testkit::report_lines(r.bytes());
}

// The lines of the page whose title (without leading blanks) is title,
// the title line excluded.
std::vector<std::string> page(const std::vector<ReportLine>& lines, const std::string& title) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines) {
    if (l.control == '1') {
      if (in) break;
      in = l.text.find_first_not_of(' ') != std::string::npos && l.text.substr(l.text.find_first_not_of(' ')) == title;
      continue;
    }
    if (in) out.push_back(l.text);
  }
  return out;
}

std::vector<std::string> page_texts_from(const std::string& bytes, const std::string& title_start) {
  std::vector<ReportLine> lines = testkit::report_lines(bytes);
  for (const auto& l : lines) {
    if (l.control == '1' && l.text.size() > 29 && l.text.compare(29, title_start.size(), title_start) == 0) {
      return page(lines, l.text.substr(29));
    }
  }
  ADD_FAILURE() << "no page " << title_start;
  return {};
}

// One variable on 3 x 4 nodes; the E-type holds 4 (r - 1) + (c - 1), the
// values 0..11 row by row; the variance is 2 everywhere.
Deck small_deck() {
  // 0.2 east and 0.3 south of the centre of node (2, 3) (12.5, 18.5).
  return testkit::read_deck(fixture::conditioned(fixture::spec(1, 3, 4), {testkit::TestSpec{12.7f, 18.2f}}));
}

EnsembleSummary small_summary(const Deck& d, bool model) {
  EnsembleSummary s;
  s.first = 7;
  s.count = 5;
  s.nvar = 1;
  s.conditioned = true;
  s.request.count = 5;
  s.request.first = 7;
  s.request.quantiles = {0.1, 0.9};
  s.request.quantile_text = {"0.1", "0.9"};
  s.request.thresholds = {{0, 1.5f, "1.5"}};
  VariableSummary& v = s.vars[0];
  v.var = 1;
  v.quantile.resize(2);
  v.thresholds = {0};
  v.exceed.resize(1);
  for (int32_t r = 1; r <= d.NROW; ++r) {
    for (int32_t c = 1; c <= d.NCOL; ++c) {
      v.mean.z(r, c) = static_cast<float>(4 * (r - 1) + (c - 1));
      v.variance.z(r, c) = 2.0f;
    }
  }
  v.LAGINC = 2;
  v.NP.fill(9);
  v.gam_mean[0] = 0.5f;
  v.gam_p05[0] = 0.25f;
  v.gam_p95[0] = 0.75f;
  v.has_model = model;
  v.gam_model[0] = 0.625f;
  v.of_mean = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
  v.of_variance = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
  v.test_mean[0] = 6.0f;
  v.test_variance[0] = 2.0f;
  v.test_quantile = {{}, {}};
  v.test_quantile[0][0] = 1.5f;
  v.test_quantile[1][0] = 10.5f;
  return s;
}

TEST(EnsemblePages, TitlesInOrderAtColumn30) {
  const Deck d = small_deck();
  const auto lines = pages_of(d, small_summary(d, true));
  std::vector<std::string> titles;
  for (const auto& l : lines) {
    EXPECT_LE(l.text.size(), 100u) << l.text;
    if (l.control != '1') continue;
    EXPECT_EQ(l.text.find_first_not_of(' '), 29u) << l.text;
    titles.push_back(l.text.substr(29));
  }
  const std::vector<std::string> expect{
      "*****  ENSEMBLE OF REALISATIONS  *****",
      "HISTOGRAM OF E-TYPE OF VARIABLE 1",
      "E-TYPE OF VARIABLE 1",
      "LEGEND OF E-TYPE OF VARIABLE 1",
      "HISTOGRAM OF CONDITIONAL VARIANCE OF VARIABLE 1",
      "CONDITIONAL VARIANCE OF VARIABLE 1",
      "LEGEND OF CONDITIONAL VARIANCE OF VARIABLE 1",
      "QUANTILE .1000 OF VARIABLE 1",
      "LEGEND OF QUANTILE .1000 OF VARIABLE 1",
      "QUANTILE .9000 OF VARIABLE 1",
      "LEGEND OF QUANTILE .9000 OF VARIABLE 1",
      "PROBABILITY ABOVE .1500E+01 OF VARIABLE 1",
      "LEGEND OF PROBABILITY ABOVE .1500E+01 OF VARIABLE 1",
      "MEAN VARIOGRAM OF VARIABLE 1",
      "ENSEMBLE AT TEST LOCATIONS, VARIABLE 1",
  };
  EXPECT_EQ(titles, expect);
}

TEST(EnsemblePages, DigitMapLegendAndHistogram) {
  const Deck d = small_deck();
  const auto lines = pages_of(d, small_summary(d, true));
  // Range 0..11, class width 1.1; a value v in (1.1 (L - 1), 1.1 L] is
  // digit L - 1 and the minimum 0 is 0: 0 1 | 2 | 3 | ... | 9 | 10 11.
  std::vector<std::string> rows;
  for (const auto& t : page(lines, "E-TYPE OF VARIABLE 1")) {
    if (t.size() == 5 && t[0] == ' ' && t.find_first_not_of("0123456789", 1) == std::string::npos) rows.push_back(t);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{" 0012", " 3456", " 7899"}));

  const auto legend = page(lines, "LEGEND OF E-TYPE OF VARIABLE 1");
  ASSERT_EQ(legend.size(), 14u);
  EXPECT_EQ(words(legend[4]), (std::vector<std::string>{"0", ".00E+00", ".11E+01"}));
  EXPECT_EQ(words(legend[13]), (std::vector<std::string>{"9", ".99E+01", ".11E+02"}));

  // Histogram classes closed below: [0, 1.1) holds 0 and 1; the upper
  // bound of the last class, 10 x 1.1f = 11.00000024 stored as a float, is
  // 11 itself, so [9.9, 11) holds 10 and the maximum 11 is in no class (as
  // on the field pages).
  std::vector<int32_t> obs;
  std::string total;
  for (const auto& t : page(lines, "HISTOGRAM OF E-TYPE OF VARIABLE 1")) {
    if (t.size() >= 27 && t[26] == '+') obs.push_back(std::stoi(t.substr(0, 6)));
    if (t.size() == 6) total = t;
  }
  EXPECT_EQ(obs, (std::vector<int32_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(total, "    11");

  // A constant map: every node is the minimum (digit 0), no class holds it.
  rows.clear();
  for (const auto& t : page(lines, "CONDITIONAL VARIANCE OF VARIABLE 1")) {
    if (t.size() == 5 && t[0] == ' ' && t.find_first_not_of("0123456789", 1) == std::string::npos) rows.push_back(t);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{" 0000", " 0000", " 0000"}));
}

TEST(EnsemblePages, MapPagesFollowTheFieldMapsToTheByte) {
  // Values whose class bounds fall between floats in awkward places; the
  // histogram, digit rows and legend must be those SIMMAP prints.
  const Deck d = fixture::deck(1, 7, 11);
  EnsembleSummary s = small_summary(d, false);
  s.request.quantiles.clear();
  s.request.quantile_text.clear();
  s.request.thresholds.clear();
  s.vars[0].quantile.clear();
  s.vars[0].test_quantile.clear();
  s.vars[0].thresholds.clear();
  s.vars[0].exceed.clear();
  std::vector<float> z(7 * 11);
  for (int32_t c = 1; c <= 11; ++c) {
    for (int32_t r = 1; r <= 7; ++r) {
      const float v = static_cast<float>(std::sin(0.7 * r + 1.3 * c) * 3.3 + 0.1 * r);
      z[static_cast<std::size_t>((r - 1) + 7 * (c - 1))] = v;
      s.vars[0].mean.z(r, c) = v;
    }
  }
  Report r;
  ENSPAGES(d, s, r);
  const std::string mine = r.bytes();
  const std::string classic = classic::simmap_bytes(7, 11, z.data());
  const auto hist = page_texts_from(mine, "HISTOGRAM OF E-TYPE");
  const auto legend = page_texts_from(mine, "LEGEND OF E-TYPE");
  EXPECT_EQ(hist.size(), 18u);
  EXPECT_EQ(legend.size(), 14u);
  EXPECT_EQ(hist, page_texts_from(classic, "HISTOGRAM OF SIMULATION"));
  EXPECT_EQ(legend, page_texts_from(classic, "LEGEND"));
  auto rows_mine = page_texts_from(mine, "E-TYPE OF VARIABLE 1");
  auto rows_classic = page_texts_from(classic, "SIMULATION RESULTS");
  ASSERT_GE(rows_mine.size(), 7u);
  ASSERT_GE(rows_classic.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows_mine.end() - 7, rows_mine.end()),
            std::vector<std::string>(rows_classic.end() - 7, rows_classic.end()));
}

TEST(EnsemblePages, VariogramSpreadTestLocationsAndHeader) {
  const Deck d = small_deck();
  auto lines = pages_of(d, small_summary(d, true));
  const auto vario = page(lines, "MEAN VARIOGRAM OF VARIABLE 1");
  ASSERT_GE(vario.size(), 5u);
  EXPECT_EQ(words(vario[3]), (std::vector<std::string>{"CLASS", "LAG", "PAIRS", "MEAN", "5", "%", "95", "%", "MODEL"}));
  EXPECT_EQ(words(vario[5]),
            (std::vector<std::string>{"1", "2", "9", ".5000E+00", ".2500E+00", ".7500E+00", ".6250E+00"}));
  EXPECT_EQ(words(vario[24]),
            (std::vector<std::string>{"20", "40", "9", ".0000E+00", ".0000E+00", ".0000E+00", ".0000E+00"}));
  bool mean_line = false;
  bool var_line = false;
  for (const auto& t : vario) {
    const auto w = words(t);
    if (!w.empty() && w[0] == "MEAN" && w.size() == 6) {
      mean_line = true;
      EXPECT_EQ(w,
                (std::vector<std::string>{"MEAN", "-.1000E+01", "-.5000E+00", ".0000E+00", ".5000E+00", ".1000E+01"}));
    }
    if (!w.empty() && w[0] == "VARIANCE") {
      var_line = true;
      EXPECT_EQ(
          w, (std::vector<std::string>{"VARIANCE", ".1000E+01", ".1250E+01", ".1500E+01", ".1750E+01", ".2000E+01"}));
    }
  }
  EXPECT_TRUE(mean_line && var_line);

  const auto test = page(lines, "ENSEMBLE AT TEST LOCATIONS, VARIABLE 1");
  ASSERT_EQ(test.size(), 4u);
  EXPECT_EQ(words(test[1]), (std::vector<std::string>{"ROW", "COL", "X", "Y", "MEAN", "VARIANCE", "Q.1000", "Q.9000"}));
  EXPECT_EQ(words(test[3]), (std::vector<std::string>{"2", "3", "12.700", "18.200", ".6000E+01", ".2000E+01",
                                                      ".1500E+01", ".1050E+02"}));

  const auto head = page(lines, "*****  ENSEMBLE OF REALISATIONS  *****");
  auto value_of = [&](const std::string& label) {
    for (const auto& t : head) {
      if (t.find(label) == 18) return words(t).back();
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(value_of("FIRST REALISATION"), "7");
  EXPECT_EQ(value_of("LAST REALISATION"), "11");
  EXPECT_EQ(value_of("NUMBER OF REALISATIONS"), "5");
  EXPECT_EQ(value_of("STAGE SUMMARISED"), "CONDITIONED");
  // The rules of the summaries, then the pointer to the README's section on
  // what the classic method's fields are (a heading the README must keep).
  const std::string rules[] = {
      "THE VARIANCE AT A NODE IS DIVIDED BY THE NUMBER OF REALISATIONS.",
      "QUANTILES INTERPOLATE LINEARLY BETWEEN ORDER STATISTICS (TYPE 7).",
      "EXCEEDANCE IS THE FRACTION OF REALISATIONS WITH VALUE .GT. THRESHOLD.",
      "FOR UNCERTAINTY USE BANDSIM SIMULATE (README: \"THE CLASSIC METHOD'S STATISTICS\").",
  };
  std::size_t at = 0;
  while (at < head.size() && head[at] != std::string(18, ' ') + rules[0]) ++at;
  ASSERT_LE(at + 5, head.size());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(head[at + i], std::string(18, ' ') + rules[i]);
  EXPECT_EQ(head[at + 4], "");
  std::ifstream readme(std::string(BANDSIM_SOURCE_DIR) + "/README.md");
  const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("\n### The classic method's statistics\n"), std::string::npos);

  // Without a model the column is not there.
  lines = pages_of(d, small_summary(d, false));
  for (const auto& t : page(lines, "MEAN VARIOGRAM OF VARIABLE 1")) EXPECT_EQ(t.find("MODEL"), std::string::npos) << t;
}

TEST(EnsemblePages, AccumulatedTwoVariableUnconditionedRun) {
  // The pages of a summary as the accumulator makes it: two variables, no
  // conditioning and no test locations listed.
  const Deck d = fixture::deck(2, 4, 5);
  EnsembleRequest q;
  q.count = 3;
  q.thresholds = {{2, 0.0f, "0"}};
  EnsembleAccumulator acc(d, q);
  for (int32_t i = 1; i <= 3; ++i) {
    acc.add(fixture::outcome(d, i, [i](int32_t k, int32_t r, int32_t c) {
      return static_cast<float>((i * 7 + r * 3 + c * k) % 11) - 5.0f;
    }));
  }
  const auto lines = pages_of(d, acc.finish());
  std::vector<std::string> titles;
  for (const auto& l : lines) {
    if (l.control == '1') titles.push_back(l.text.substr(29));
  }
  // Header, then per variable 6 + 3 x 2 (quantiles) pages and the
  // variogram; variable 2 also has its threshold's 2.
  ASSERT_EQ(titles.size(), 1u + 13u + 15u);
  EXPECT_EQ(titles[4], "HISTOGRAM OF ENSEMBLE VARIANCE OF VARIABLE 1");
  EXPECT_EQ(titles[13], "MEAN VARIOGRAM OF VARIABLE 1");
  EXPECT_EQ(titles[26], "PROBABILITY ABOVE .0000E+00 OF VARIABLE 2");
  EXPECT_EQ(titles[28], "MEAN VARIOGRAM OF VARIABLE 2");
}

TEST(EnsemblePages, IncompleteSummaryIsRefused) {
  const Deck d = small_deck();
  EnsembleSummary s = small_summary(d, false);
  s.vars[0].quantile.pop_back();
  Report r;
  EXPECT_THROW(ENSPAGES(d, s, r), Failure);
}

}  // namespace
