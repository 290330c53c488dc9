// The conditioning results page and the test-location listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/core/zgrid.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "support/deck_builder.hpp"

namespace bandsim {
namespace {

using testkit::DatumSpec;
using testkit::ModelSpec;
using testkit::TestSpec;

// The bytes of a list of (control, text) lines after an opening line "X".
std::string expected(const std::vector<std::pair<char, std::string>>& lines) {
  // Both sides of a comparison start with the same "X" line, which SetUp also writes, so the
  // page's first control character is tested after earlier text and not at the very start of a
  // report.
  Report r;
  r.line(' ', "X");
  for (const auto& [c, text] : lines) r.line(c, text);
  return r.bytes();
}

// n must not be negative: the cast would turn -1 into a huge length and the string constructor
// would throw. A text after blanks(29) begins in column 30.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Tests edit the deck description t first and then call condout() or testout(). Each call reads t
// afresh, so a change made after the call has no effect on that page.
class CondPages : public ::testing::Test {
 protected:
  // A conditioned deck with the data and test locations a test gives.
  testkit::DeckSpec t = [] {
    // itest needs icond beside it: the reader takes the test flag only in a conditioned run.
    testkit::DeckSpec s;
    s.icond = 1;
    s.itest = 1;
    return s;
  }();
  std::unique_ptr<ZGrid> z = std::make_unique<ZGrid>();
  Report r;
  void SetUp() override { r.line(' ', "X"); }
  void condout() { CONDOUT(testkit::read_deck(t), r); }
  void testout(Report& out) { TESTOUT(testkit::read_deck(t), *z, out); }
};

TEST_F(CondPages, ConditioningResultsTwoVariables) {
  t.nvar = 2;
  // The fourth value is an angle in degrees that the page shows in radians: 30 x pi / 180 =
  // 0.5236, printed .524.
  t.vmodel[0] = ModelSpec{0.1f, 1.0f, 5.0f, 30.0f, 1.0f};
  t.vmodel[1] = ModelSpec{0.2f, 4.0f, 8.0f, 0.0f, 1.0f};
  t.pmodel = ModelSpec{0.3f, 5.0f, 6.0f, 0.0f, 1.25f};
  // A coordinate takes ten columns with three decimals. 500123.000 fills all ten, so its first
  // digit falls on the control character, while 73.000 leaves that column blank.
  const float east[] = {500123.0f, 73.0f, 100200.0f};
  const float north[] = {62.0f, 101.0f, 9.5f};
  const float v1[] = {1.5f, -0.5f, 1234.5f};
  const float v2[] = {12.0f, 0.0f, -7.25f};
  // DatumSpec takes the values, then north, then east, while the page prints east before north.
  // Swapped coordinates would still compile and show only in the printed rows.
  for (int i = 0; i < 3; ++i) t.data.push_back(DatumSpec{{v1[i], v2[i]}, north[i], east[i]});
  condout();
  // Columns:        1        10        20        30        40        50        60
  //                 |        |         |         |         |         |         |
  const std::string heads = " VARIABLE     NUGGET       SILL      RANGE       ANIS      RATIO";
  EXPECT_EQ(r.bytes(), expected({
                           {'1', blanks(29) + "**** CONDITIONING RESULTS ****"},
                           {' ', ""},
                           {' ', blanks(28) + "VARIOGRAM PARAMETERS"},
                           {' ', ""},
                           {' ', heads},
                           {' ', ""},
                           {' ', ""},
                           {' ', "        1      .100     1.000     5.000      .524     1.000"},
                           {' ', "        2      .200     4.000     8.000      .000     1.000"},
                           {' ', ""},
                           {' ', ""},
                           {' ', blanks(28) + "CROSS-CORRELATION PARAMETERS"},
                           {' ', ""},
                           {' ', "     PAIR     NUGGET       SILL      RANGE       ANIS      RATIO"},
                           {' ', ""},
                           {' ', ""},
                           {' ', "        1      .300     5.000     6.000      .000     1.250"},
                           {' ', ""},
                           {' ', ""},
                           {' ', blanks(28) + "CONDITIONING DATA"},
                           {' ', ""},
                           {' ', "     EAST      NORTH       VAR1       VAR2       VAR3       VAR4       VAR5"},
                           {' ', ""},
                           // "500123.000": the '5' is the control character (single spacing).
                           {' ', "00123.000    62.000     1.500    12.000"},
                           {' ', "   73.000   101.000     -.500      .000"},
                           // "100200.000": the '1' starts a new page.
                           {'1', "00200.000     9.500  1234.500    -7.250"},
                       }));
}

TEST_F(CondPages, ConditioningResultsOneVariable) {
  t.vmodel[0] = ModelSpec{0.0f, 2.5f, 12.0f, 0.0f, 2.0f};
  t.data = {DatumSpec{{2.5f}, 7.0f, 5.0f}};
  condout();
  EXPECT_EQ(r.bytes(), expected({
                           {'1', blanks(29) + "**** CONDITIONING RESULTS ****"},
                           {' ', ""},
                           {' ', blanks(28) + "VARIOGRAM PARAMETERS"},
                           {' ', ""},
                           {' ', " VARIABLE     NUGGET       SILL      RANGE       ANIS      RATIO"},
                           {' ', ""},
                           {' ', ""},
                           {' ', "        1      .000     2.500    12.000      .000     2.000"},
                           {' ', ""},
                           {' ', ""},
                           {' ', blanks(28) + "CONDITIONING DATA"},
                           {' ', ""},
                           {' ', "     EAST      NORTH       VAR1       VAR2       VAR3       VAR4       VAR5"},
                           {' ', ""},
                           {' ', "    5.000     7.000     2.500"},
                       }));
}

TEST_F(CondPages, ConditioningDataRowsWithOneVariableHoldThreeValues) {
  t.data = {DatumSpec{{0.0f, 99.0f}, -3.0f, 12.5f}};  // 99: not a variable of this run, not read
  condout();
  const std::string& b = r.bytes();
  // Three ten-column fields less the leading control character leave 29 characters, and CR LF
  // makes 31. The match is pinned at both ends of the row, so a printed 99 would fail here.
  EXPECT_EQ(b.substr(b.size() - 31), "\r\n   12.500    -3.000      .000");
}

// The offset from the outer edge of the grid is divided by the spacing, cut to a whole number and
// then held within 1 to nrow or ncol. North 84 gives (105 - 84) / 10 = 2.1, row 2; east -50 gives
// -4.5, held at column 1.
TEST_F(CondPages, TestLocationsMapToClampedNodes) {
  t.nvar = 2;
  // Five rows against four columns, so exchanged limits would show at the two points outside the
  // grid.
  t.nrow = 5;
  t.ncol = 4;
  t.dx = 10.0f;
  t.dy = 10.0f;
  t.xmin = 0.0f;
  t.ymax = 100.0f;  // YTOP = 105, XLEFT = -5
  t.data = {DatumSpec{{1.0f, 2.0f}, 50.0f, 20.0f}};
  for (int row = 1; row <= 5; ++row)
    for (int col = 1; col <= 4; ++col) {
      // The value spells its node: 203 is row 2, column 3. The second variable there is -(2 + 1.5)
      // = -3.5, so a wrong node or slab shows in the printed row.
      z->zgrid(row, col, 1) = static_cast<float>(row * 100 + col);
      z->zgrid(row, col, 2) = -(static_cast<float>(row) + 0.5f * static_cast<float>(col));
    }
  const float x[] = {0.0f, 15.0f, 26.0f, -50.0f, 1000.0f};
  const float y[] = {100.0f, 90.0f, 84.0f, -20.0f, 500.0f};
  for (int i = 0; i < 5; ++i) t.tests.push_back(TestSpec{x[i], y[i]});
  testout(r);
  // Columns:        1        10        20        30        40        50
  //                 |        |         |         |         |         |
  EXPECT_EQ(r.bytes(),
            expected({
                {'1', blanks(29) + "SIMULATED VALUES AT TEST LOCATIONS"},
                {' ', ""},
                {' ', "  ROW   COL         X          Y       VAR1       VAR2       VAR3       VAR4       VAR5"},
                {' ', ""},
                // north 100: 0.5 -> row 1; east 0: 0.5 -> column 1
                {' ', "    1   1      .000   100.000   101.000    -1.500"},
                // north 90: 1.5 -> row 1; east 15: 2.0 -> column 2
                {' ', "    1   2    15.000    90.000   102.000    -2.000"},
                // north 84: 2.1 -> row 2; east 26: 3.1 -> column 3
                {' ', "    2   3    26.000    84.000   203.000    -3.500"},
                // south-west of the grid: last row, first column
                {' ', "    5   1   -50.000   -20.000   501.000    -5.500"},
                // north-east of the grid: first row, last column
                {' ', "    1   4  1000.000   500.000   104.000    -3.000"},
            }));
}

TEST_F(CondPages, TestLocationsOneVariableAndNone) {
  t.nrow = 3;
  t.ncol = 3;
  t.xmin = 0.0f;
  t.ymax = 10.0f;
  t.data = {DatumSpec{{1.0f}, 5.0f, 1.0f}};
  // Only slab 1 belongs to this run; the 7.0 at the same node of slab 2 must not be printed.
  z->zgrid(2, 3, 1) = 0.25f;
  z->zgrid(2, 3, 2) = 7.0f;
  t.tests = {TestSpec{2.6f, 8.4f}};  // 2.1 -> row 2
  testout(r);
  const std::string& b = r.bytes();
  EXPECT_EQ(b.substr(b.size() - 41), "\r\n    2   3     2.600     8.400      .250");

  // This report has no "X" line, so want is built directly: expected() would put that line in
  // front.
  Report none;
  // itest stays 1 with an empty list: the page still prints its title and column heading, but no
  // rows.
  t.tests.clear();
  testout(none);
  Report want;
  want.line('1', blanks(29) + "SIMULATED VALUES AT TEST LOCATIONS");
  want.empty();
  want.line(' ', "  ROW   COL         X          Y       VAR1       VAR2       VAR3       VAR4       VAR5");
  want.empty();
  EXPECT_EQ(none.bytes(), want.bytes());
}

}  // namespace
}  // namespace bandsim
