// The conditioning results page and the test-location listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "support/state.hpp"

namespace bandsim {
namespace {

using Tables = testkit::DeckAndState;

// The listings of the first N data or test locations of t.
void CONDOUT(Tables& t, Report& r, int32_t N) {
  t.NDATA = N;
  bandsim::CONDOUT(t, r);
}
void TESTOUT(Tables& t, Report& r, int32_t N) {
  t.NTEST = N;
  bandsim::TESTOUT(t, t.z, r);
}

// The bytes of a list of (control, text) lines after an opening line "X".
std::string expected(const std::vector<std::pair<char, std::string>>& lines) {
  Report r;
  r.line(' ', "X");
  for (const auto& [c, text] : lines) r.line(c, text);
  return r.bytes();
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

class CondPages : public ::testing::Test {
 protected:
  std::unique_ptr<Tables> tp = std::make_unique<Tables>();
  Tables& t = *tp;
  Report r;
  void SetUp() override { r.line(' ', "X"); }
};

TEST_F(CondPages, ConditioningResultsTwoVariables) {
  t.NVAR = 2;
  t.VMODEL[0] = VarModel{0.1f, 1.0f, 5.0f, 30.0f * 0.01745329f, 1.0f};
  t.VMODEL[1] = VarModel{0.2f, 4.0f, 8.0f, 0.0f, 1.0f};
  t.PMODEL[0] = VarModel{0.3f, 5.0f, 6.0f, 0.0f, 1.25f};
  const float east[] = {500123.0f, 73.0f, 100200.0f};
  const float north[] = {62.0f, 101.0f, 9.5f};
  const float v1[] = {1.5f, -0.5f, 1234.5f};
  const float v2[] = {12.0f, 0.0f, -7.25f};
  for (int i = 0; i < 3; ++i) {
    t.EAST[static_cast<std::size_t>(i)] = east[i];
    t.NORTH[static_cast<std::size_t>(i)] = north[i];
    t.cval(i + 1, 1) = v1[i];
    t.cval(i + 1, 2) = v2[i];
  }
  CONDOUT(t, r, 3);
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

TEST_F(CondPages, ConditioningResultsOneVariableWithoutData) {
  t.NVAR = 1;
  t.VMODEL[0] = VarModel{0.0f, 2.5f, 12.0f, 0.0f, 2.0f};
  t.EAST[0] = 5.0f;  // not listed: N = 0
  CONDOUT(t, r, 0);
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
                       }));
}

TEST_F(CondPages, ConditioningDataRowsWithOneVariableHoldThreeValues) {
  t.NVAR = 1;
  t.EAST[0] = 12.5f;
  t.NORTH[0] = -3.0f;
  t.cval(1, 1) = 0.0f;
  t.cval(1, 2) = 99.0f;  // not a variable of this run
  CONDOUT(t, r, 1);
  const std::string& b = r.bytes();
  EXPECT_EQ(b.substr(b.size() - 31), "\r\n   12.500    -3.000      .000");
}

TEST_F(CondPages, TestLocationsMapToClampedNodes) {
  t.NVAR = 2;
  t.NROW = 5;
  t.NCOL = 4;
  t.DX = 10.0f;
  t.DY = 10.0f;
  t.XMIN = 0.0f;
  t.YMAX = 100.0f;  // YTOP = 105, XLEFT = -5
  for (int row = 1; row <= 5; ++row)
    for (int col = 1; col <= 4; ++col) {
      t.zgrid(row, col, 1) = static_cast<float>(row * 100 + col);
      t.zgrid(row, col, 2) = -(static_cast<float>(row) + 0.5f * static_cast<float>(col));
    }
  const float x[] = {0.0f, 15.0f, 26.0f, -50.0f, 1000.0f};
  const float y[] = {100.0f, 90.0f, 84.0f, -20.0f, 500.0f};
  for (int i = 0; i < 5; ++i) {
    t.XTEST[static_cast<std::size_t>(i)] = x[i];
    t.YTEST[static_cast<std::size_t>(i)] = y[i];
  }
  TESTOUT(t, r, 5);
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
  t.NVAR = 1;
  t.NROW = 3;
  t.NCOL = 3;
  t.DX = 1.0f;
  t.DY = 1.0f;
  t.YMAX = 10.0f;
  t.zgrid(2, 3, 1) = 0.25f;
  t.zgrid(2, 3, 2) = 7.0f;
  t.XTEST[0] = 2.6f;
  t.YTEST[0] = 8.4f;  // 2.1 -> row 2
  TESTOUT(t, r, 1);
  const std::string& b = r.bytes();
  EXPECT_EQ(b.substr(b.size() - 41), "\r\n    2   3     2.600     8.400      .250");

  Report none;
  TESTOUT(t, none, 0);
  Report want;
  want.line('1', blanks(29) + "SIMULATED VALUES AT TEST LOCATIONS");
  want.empty();
  want.line(' ', "  ROW   COL         X          Y       VAR1       VAR2       VAR3       VAR4       VAR5");
  want.empty();
  EXPECT_EQ(none.bytes(), want.bytes());
}

}  // namespace
}  // namespace bandsim
