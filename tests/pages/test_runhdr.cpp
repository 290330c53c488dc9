// The run summary page of a variable and the closing options page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "support/deck_builder.hpp"
#include "support/testkit.hpp"

namespace {

using bandsim::Report;
using Line = testkit::ReportLine;
using testkit::report_lines;

// A "0" line goes out as one more CR LF than a " " line: it reads back as an
// empty line followed by a " " line.
std::vector<Line> as_sent(const std::vector<Line>& layout) {
  // For example {'0', "A"} becomes {' ', ""} and {' ', "A"}, so the result is one entry longer for
  // each "0" line. Other controls, '1' included, pass unchanged.
  std::vector<Line> out;
  for (const Line& l : layout) {
    if (l.control == '0') {
      out.push_back({' ', ""});
      out.push_back({' ', l.text});
    } else {
      out.push_back(l);
    }
  }
  return out;
}

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
const Line E{' ', ""};

TEST(Runhdr, SummaryPageColumnByColumn) {
  testkit::DeckSpec s;
  s.nvar = 2;
  s.nrow = 12;
  s.ncol = 34;
  s.dx = 2.5f;
  s.dy = 0.25f;
  s.ymax = 100.0f;
  s.xmin = -50.125f;
  // The reader turns this into t.SEED0, which is passed below as the final seed and printed as
  // .98765432100D+09. The beginning seed is the separate argument 1234567.0.
  s.seed = 987654321.0;
  // srange and vnoise differ between the variables. The last argument of RUNHDR is 2, counted from
  // 1, so var[1] must supply 15.000 and .250 while 7 and 9 stay off the page.
  s.var[0].srange = 7.0f;
  s.var[1].srange = 15.0f;
  s.var[0].vnoise = 9.0f;
  s.var[1].vnoise = 0.25f;
  const bandsim::Deck t = testkit::read_deck(s);
  Report r;
  bandsim::RUNHDR(t, r, 12, 5, 11, 0.5f, 1234567.0, t.SEED0, -0.0123f, 2);

  const std::string g = sp(18);  // labels start in column 19
  const std::vector<Line> layout = {
      {'1', sp(29) + "*****  CO-SIMULATION PROGRAM *****"},  // 30-63
      E,
      {' ', sp(28) + "RESULTS FOR VARIABLE " + "         2"},  // 29-49, I10 50-59
      E,
      E,
      {'0', sp(29) + "CO-SIMULATION GRID DIMENSIONS"},  // 30-58
      E,
      {' ', g + "NUMBER OF ROWS       =  " + sp(7) + "        12"},  // 19-42, 50-59
      {' ', g + "NUMBER OF COLUMNS    =  " + sp(7) + "        34"},
      {' ', g + "INCREMENT IN X       =  " + sp(7) + "     2.500"},
      {' ', g + "INCREMENT IN Y       =  " + sp(7) + "      .250"},
      {' ', g + "MAXIMUM Y COORDINATE =  " + sp(7) + "   100.000"},
      {' ', g + "MINIMUM X COORDINATE =  " + sp(7) + "   -50.125"},
      E,
      E,
      E,
      E,
      {' ', sp(28) + "MODEL PARAMETERS"},  // 29-44
      E,
      {' ', g + "BEGINNING RANDOM SEED      = " + sp(3) + "    .12345670000D+07"},  // 19-47, 51-70
      {' ', g + "FINAL RANDOM NUMBER SEED   = " + sp(3) + "    .98765432100D+09"},
      {' ', g + "MEAN OF RANDOM NUMBERS     = " + sp(3) + sp(15) + "-.012"},
      {' ', g + "RANGE OF SPATIAL STRUCTURE = " + sp(3) + sp(14) + "15.000"},
      {' ', g + "VARIANCE OF SPATIAL NOISE  = " + sp(3) + sp(16) + ".250"},
      E,
      E,
      E,
      E,
      {' ', sp(28) + "INITIAL CONSTANTS"},  // 29-45
      E,
      {' ', g + "NGMAX      =  " + sp(17) + "        12"},  // 19-32, 50-59
      {' ', g + "NR         =  " + sp(17) + "         5"},
      {' ', g + "KD         =  " + sp(17) + "        11"},
      {' ', g + "C          =  " + sp(17) + "      .500"},
      E,
      E,
  };
  // Only the expected side passes through as_sent, since the bytes no longer tell a "0" line from
  // an empty line and a " " line. The search below counts four CR LF: one ends the banner line,
  // two are the empty lines, and the fourth comes from the "0" control.
  EXPECT_EQ(report_lines(r.bytes()), as_sent(layout));
  // After the banner block, three empty lines come before the grid heading.
  EXPECT_NE(r.bytes().find("         2\r\n\r\n\r\n\r\n" + sp(29) + "CO-SIMULATION GRID DIMENSIONS"), std::string::npos);
}

TEST(Runhdr, RefusesAnUnknownVariable) {
  const bandsim::Deck t = testkit::read_deck(testkit::DeckSpec{});
  Report r;
  // Variable number 3 must end in a Failure. Only the throw is checked, not what r holds by then.
  EXPECT_THROW(bandsim::RUNHDR(t, r, 12, 5, 11, 0.5f, 1.0, t.SEED0, 0.0f, 3), bandsim::Failure);
}

// The rows of the table fill these members by position: four flags, then their four texts in the
// same order, which is also the order on the page.
struct OptionCase {
  int32_t ICOND, ITEST, IUNDER, ITRANS;
  const char* cond;
  const char* test;
  const char* under;
  const char* trans;
};

TEST(Prtopt, OptionTexts) {
  const OptionCase cases[] = {
      {0, 0, 0, 0, "NON-CONDITIONAL SIMULATION ONLY", "NO TEST LOCATIONS DESIRED", "ALL VARIABLES WERE FULLY SAMPLED",
       "LINEAR TRANSFORMATION EFFECTED"},
      {1, 1, 1, 1, "SIMULATION WAS CONDITIONED", "TEST LOCATIONS WERE SPECIFIED", "SOME VARIABLES WERE UNDER-SAMPLED",
       "HERMITIAN TRANSFORMATION EFFECTED"},
      // Any nonzero flag selects the second text, except ITRANS: only 1 runs
      // the Hermite transformation, so 2 (or -1) reports the linear one.
      {-1, 2, -3, 2, "SIMULATION WAS CONDITIONED", "TEST LOCATIONS WERE SPECIFIED", "SOME VARIABLES WERE UNDER-SAMPLED",
       "LINEAR TRANSFORMATION EFFECTED"},
      {0, 0, 0, -1, "NON-CONDITIONAL SIMULATION ONLY", "NO TEST LOCATIONS DESIRED", "ALL VARIABLES WERE FULLY SAMPLED",
       "LINEAR TRANSFORMATION EFFECTED"},
  };
  for (const OptionCase& c : cases) {
    // The flags as the reader reads them: the last three only in a
    // conditioned run.
    testkit::DeckSpec s;
    s.icond = c.ICOND;
    s.itest = c.ITEST;
    s.iunder = c.IUNDER;
    // In the last row ITRANS -1 goes with ICOND 0, so by the rule above it is not read; the
    // expected text is the linear one either way.
    s.itrans = c.ITRANS;
    s.data = {testkit::DatumSpec{{1.0f}, 110.0f, 60.0f}};
    Report r;
    bandsim::PRTOPT(testkit::read_deck(s), r);
    // This layout has no "0" line, so it is compared without as_sent. sp() returns a std::string,
    // which is what lets + append the plain char pointers of the case.
    const std::vector<Line> want = {
        {'1', sp(29) + "PROGRAM OPTIONS IN EFFECT:"},  // 30-55
        E,
        E,
        {' ', sp(28) + c.cond},  // from column 29
        E,
        {' ', sp(28) + c.test},
        E,
        {' ', sp(28) + c.under},
        E,
        {' ', sp(28) + c.trans},
        E,
    };
    // The flags go into the message because all cases would fail on this same line.
    EXPECT_EQ(report_lines(r.bytes()), want)
        << "flags " << c.ICOND << ' ' << c.ITEST << ' ' << c.IUNDER << ' ' << c.ITRANS;
  }
}

}  // namespace
