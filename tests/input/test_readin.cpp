// READIN: the records of the input file in every free-format variant, and
// every refusal of a bad input file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/input/input.hpp"
#include "support/example_deck.hpp"
#include "support/testkit.hpp"

namespace bandsim {
namespace {

using testkit::TempDir;

using Tables = Deck;

// What READIN made of a file: the deck (none when it refused the file, with
// the error) and the numbers of data and test locations (-1 without a deck).
struct Result {
  std::unique_ptr<const Deck> t;
  int32_t NDATA = -1;
  int32_t NTEST = -1;
  std::vector<std::string> warnings;
  std::string error;
};

// READIN on a file deck.par in dir holding content.
Result read_deck(const TempDir& dir, const std::string& content) {
  Result r;
  testkit::write_file(dir / "deck.par", content);
  InputFile in(dir / "deck.par");
  Warnings w;
  try {
    r.t = std::make_unique<const Deck>(READIN(in, w));
    r.NDATA = r.t->NDATA;
    r.NTEST = r.t->NTEST;
  } catch (const Failure& e) {
    r.error = e.what();
  }
  r.warnings = w.items();
  return r;
}

using testkit::data_lines;
using testkit::first_lines;
using testkit::kExample;
using testkit::one_variable;
using testkit::replace_line;

template <typename T, std::size_t N>
bool same_bits(const std::array<T, N>& a, const std::array<T, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}
bool same_model(const VarModel& a, const VarModel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything READIN writes, compared bit for bit.
void expect_same_tables(const Tables& a, const Tables& b, const std::string& variant) {
  SCOPED_TRACE(variant);
  EXPECT_EQ(a.NVAR, b.NVAR);
  EXPECT_EQ(a.NROW, b.NROW);
  EXPECT_EQ(a.NCOL, b.NCOL);
  EXPECT_EQ(std::memcmp(&a.DX, &b.DX, sizeof a.DX), 0);
  EXPECT_EQ(std::memcmp(&a.DY, &b.DY, sizeof a.DY), 0);
  EXPECT_EQ(std::memcmp(&a.YMAX, &b.YMAX, sizeof a.YMAX), 0);
  EXPECT_EQ(std::memcmp(&a.XMIN, &b.XMIN, sizeof a.XMIN), 0);
  EXPECT_EQ(std::memcmp(&a.SEED0, &b.SEED0, sizeof a.SEED0), 0);
  EXPECT_TRUE(same_bits(a.SRANGE, b.SRANGE));
  EXPECT_TRUE(same_bits(a.VNOISE, b.VNOISE));
  EXPECT_TRUE(same_bits(a.TMEAN, b.TMEAN));
  EXPECT_TRUE(same_bits(a.TVAR, b.TVAR));
  EXPECT_TRUE(same_bits(a.HCOEF, b.HCOEF));
  EXPECT_EQ(a.ICOND, b.ICOND);
  EXPECT_EQ(a.ITEST, b.ITEST);
  EXPECT_EQ(a.IUNDER, b.IUNDER);
  EXPECT_EQ(a.ITRANS, b.ITRANS);
  for (std::size_t k = 0; k < a.VMODEL.size(); ++k) EXPECT_TRUE(same_model(a.VMODEL[k], b.VMODEL[k])) << k;
  for (std::size_t p = 0; p < a.PMODEL.size(); ++p) EXPECT_TRUE(same_model(a.PMODEL[p], b.PMODEL[p])) << p;
  EXPECT_EQ(a.NDATA, b.NDATA);
  EXPECT_EQ(a.NTEST, b.NTEST);
  EXPECT_TRUE(same_bits(a.EAST, b.EAST));
  EXPECT_TRUE(same_bits(a.NORTH, b.NORTH));
  EXPECT_TRUE(same_bits(a.CVAL, b.CVAL));
  EXPECT_TRUE(same_bits(a.XTEST, b.XTEST));
  EXPECT_TRUE(same_bits(a.YTEST, b.YTEST));
}

TEST(Readin, ExampleFile) {
  TempDir dir;
  const Result r = read_deck(dir, kExample);
  ASSERT_EQ(r.error, "");
  const Tables& t = *r.t;
  EXPECT_EQ(r.NDATA, 2);
  EXPECT_EQ(r.NTEST, 1);
  EXPECT_EQ(t.NDATA, 2);
  EXPECT_EQ(t.NTEST, 1);
  EXPECT_EQ(t.NVAR, 2);
  EXPECT_EQ(t.NROW, 20);
  EXPECT_EQ(t.NCOL, 30);
  EXPECT_EQ(t.DX, 1.0f);
  EXPECT_EQ(t.DY, 1.0f);
  EXPECT_EQ(t.YMAX, 120.0f);
  EXPECT_EQ(t.XMIN, 50.0f);
  EXPECT_EQ(t.SEED0, 987.0);
  EXPECT_EQ(t.ITRANS, 0);
  EXPECT_EQ(t.TVAR[0], 1.0f);
  EXPECT_EQ(t.TMEAN[0], 0.0f);
  EXPECT_EQ(t.SRANGE[0], 5.0f);
  EXPECT_EQ(t.VNOISE[0], 0.0f);
  EXPECT_EQ(t.TVAR[1], 4.0f);
  EXPECT_EQ(t.TMEAN[1], 10.0f);
  EXPECT_EQ(t.SRANGE[1], 8.0f);
  EXPECT_EQ(t.VNOISE[1], 0.1f);
  EXPECT_EQ(t.ICOND, 1);
  EXPECT_EQ(t.VMODEL[0].NUGGET, 0.1f);
  EXPECT_EQ(t.VMODEL[0].SILL, 1.0f);
  EXPECT_EQ(t.VMODEL[0].RANGE, 5.0f);
  EXPECT_EQ(t.VMODEL[0].ANIS, 30.0f * 0.01745329f);  // one single-precision product
  EXPECT_EQ(t.VMODEL[0].RATIO, 1.0f);
  EXPECT_EQ(t.VMODEL[1].NUGGET, 0.2f);
  EXPECT_EQ(t.VMODEL[1].ANIS, 0.0f);
  EXPECT_EQ(t.PMODEL[0].NUGGET, 0.3f);
  EXPECT_EQ(t.PMODEL[0].SILL, 5.0f);
  EXPECT_EQ(t.PMODEL[0].RANGE, 6.0f);
  EXPECT_EQ(t.PMODEL[1].SILL, 0.0f);
  EXPECT_EQ(t.IUNDER, 0);
  EXPECT_EQ(t.cval(1, 1), 1.5f);
  EXPECT_EQ(t.cval(1, 2), 12.0f);
  EXPECT_EQ(t.NORTH[0], 110.0f);  // north before east in a datum record
  EXPECT_EQ(t.EAST[0], 62.0f);
  EXPECT_EQ(t.cval(2, 1), 0.7f);
  EXPECT_EQ(t.cval(2, 2), 9.0f);
  EXPECT_EQ(t.NORTH[1], 101.0f);
  EXPECT_EQ(t.EAST[1], 73.0f);
  EXPECT_EQ(t.ITEST, 1);
  EXPECT_EQ(t.XTEST[0], 70.0f);  // east before north in a test location
  EXPECT_EQ(t.YTEST[0], 105.0f);
}

TEST(Readin, FormattingVariantsStoreTheSameValues) {
  TempDir dir;
  const Result base = read_deck(dir, kExample);
  ASSERT_EQ(base.error, "");
  const std::vector<std::pair<const char*, std::string>> variants = {
      {"commas",
       "2,\n20,30,1.0,1.0\n120.0, 50.0\n987,\n0\n1.0,0.0,5.0,0.0\n4.0 , 10.0 , 8.0 , 0.1\n1,\n"
       "0.1,1.0,5.0,30.0,1.0\n0.2,4.0,8.0,0.0,1.0\n0.3,5.0,6.0,0.0,1.0\n0\n1.5,12.0,110.0,62.0\n"
       "0.7,9.0,101.0,73.0\n0,0,0,0\n1\n70.0,105.0\n0,0\n"},
      {"tabs and CR LF",
       "\t2\r\n20\t30\t1.0\t1.0\r\n120.0\t50.0\r\n987\r\n0\r\n1.0\t0.0\t5.0\t0.0\r\n4.0\t10.0\t8.0\t0.1\r\n1\r\n"
       "0.1\t1.0\t5.0\t30.0\t1.0\r\n0.2\t4.0\t8.0\t0.0\t1.0\r\n0.3\t5.0\t6.0\t0.0\t1.0\r\n0\r\n"
       "1.5\t12.0\t110.0\t62.0\r\n0.7\t9.0\t101.0\t73.0\r\n0\t0\t0\t0\r\n1\r\n70.0\t105.0\r\n0\t0\r\n"},
      {"records split over lines, blank lines",
       "\n2\n\n20\n30\n\n1.0\n1.0\n120.0\n50.0\n\n987\n0\n1.0 0.0\n5.0 0.0\n4.0\n10.0\n8.0\n0.1\n\n1\n"
       "0.1 1.0 5.0\n\n30.0 1.0\n0.2 4.0 8.0 0.0 1.0\n0.3\n5.0\n6.0\n0.0\n1.0\n0\n1.5 12.0\n110.0 62.0\n"
       "0.7 9.0 101.0\n73.0\n0 0\n0 0\n\n\n1\n70.0\n105.0\n0\n0\n"},
      {"repeat counts",
       "2\n20 30 2*1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0 0.0\n4.0 10.0 8.0 0.1\n1\n0.1 1.0 5.0 30.0 1.0\n"
       "0.2 4.0 8.0 0.0 1.0\n0.3 5.0 6.0 0.0 1.0\n0\n1.5 12.0 110.0 62.0\n0.7 9.0 101.0 73.0\n4*0\n1\n"
       "70.0 105.0\n2*0.0\n"},
      {"trailing text after the last value",
       "2 variables\n20 30 1.0 1.0 ! grid\n120.0 50.0 'corner'\n987 seed\n0 linear 1 2 3\n"
       "1.0 0.0 5.0 0.0 variable 1\n4.0 10.0 8.0 0.1 variable 2\n1 conditioned\n"
       "0.1 1.0 5.0 30.0 1.0 model 1\n0.2 4.0 8.0 0.0 1.0 model 2\n0.3 5.0 6.0 0.0 1.0 pair\n0 flag\n"
       "1.5 12.0 110.0 62.0 first\n0.7 9.0 101.0 73.0 second\n0 0 0 0 end\n1 flag\n70.0 105.0 location\n"
       "0 0 end\nanything at all after the last record\n"},
      {"exponent letters",
       "2\n20 30 1E0 1.0d0\n1.2e2 5.0D+01\n9.87D2\n0\n1.0 0.0 0.5E1 0\n4.0 10.0 8.0 1.0D-1\n1\n"
       "1.0e-1 1.0 5.0 3.0+1 1.0\n0.2 4.0 8.0 0.0 1.0\n0.3 5.0 6.0 0.0 1.0\n0\n1.5 12.0 1.1E2 62.0\n"
       "0.7 9.0 101.0 73.0\n0 0 0 0\n1\n70.0 1.05E+2\n0 0\n"},
      {"slashes and nulls over values left at 0",
       "2\n20 30 1.0 1.0\n120.0 50.0\n987\n/\n1.0,,5.0/\n4.0 10.0 8.0 0.1\n1\n0.1 1.0 5.0 30.0 1.0\n"
       "0.2 4.0 8.0,,1.0\n0.3 5.0 6.0 0.0 1.0\n/\n1.5 12.0 110.0 62.0\n0.7 9.0 101.0 73.0\n0 0 0 0\n1\n"
       "70.0 105.0\n0 0\n"},
  };
  for (const auto& [name, text] : variants) {
    const Result r = read_deck(dir, text);
    ASSERT_EQ(r.error, "") << name;
    EXPECT_EQ(r.NDATA, base.NDATA) << name;
    EXPECT_EQ(r.NTEST, base.NTEST) << name;
    expect_same_tables(*base.t, *r.t, name);
  }
}

TEST(Readin, HermiteFormUnconditioned) {
  TempDir dir;
  const Result r = read_deck(dir,
                             "1\n25 40 10.0 10.0\n5000.0 1000.0\n123457\n1\n"
                             "5.0 2.0 0.5 0.1 0.0 0.0 0.0 0.0 0.0 0.0   80.0\n"
                             "0\nnothing after the conditioning flag is read: 1 2 3\n");
  ASSERT_EQ(r.error, "");
  const Tables& t = *r.t;
  EXPECT_EQ(t.ITRANS, 1);
  EXPECT_EQ(t.hcoef(1, 1), 5.0f);
  EXPECT_EQ(t.hcoef(2, 1), 2.0f);
  EXPECT_EQ(t.hcoef(3, 1), 0.5f);
  EXPECT_EQ(t.hcoef(4, 1), 0.1f);
  EXPECT_EQ(t.hcoef(10, 1), 0.0f);
  EXPECT_EQ(t.SRANGE[0], 80.0f);
  EXPECT_EQ(t.VNOISE[0], 0.0f);
  EXPECT_EQ(t.TVAR[0], 0.0f);
  EXPECT_EQ(t.ICOND, 0);
  EXPECT_EQ(r.NDATA, 0);
  EXPECT_EQ(r.NTEST, 0);
}

// The scratch values of a datum or test-location record keep what the
// previous record left in them, so a null repeats the previous value, and a
// slash alone does not close the list.
TEST(Readin, NullInDataRecordsRepeatsThePreviousValue) {
  TempDir dir;
  const Result r = read_deck(dir,
                             "2\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0 0.0\n4.0 10.0 8.0 0.1\n1\n"
                             "0.1 1.0 5.0 90.0 1.0\n0.2 4.0 8.0 0.0 1.0\n0.3 5.0 6.0 0.0 1.0\n0\n"
                             "1.5 12.0 110.0 62.0\n,,101.0/\n/\n0 0 0 0\n-1\n70.0 105.0\n,0\n0 0\n");
  ASSERT_EQ(r.error, "");
  const Tables& t = *r.t;
  // 90 degrees: one single-precision product, printed as 1.570796.
  EXPECT_EQ(t.VMODEL[0].ANIS, 90.0f * 0.01745329f);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.6f", static_cast<double>(t.VMODEL[0].ANIS));
  EXPECT_STREQ(shown, "1.570796");
  ASSERT_EQ(r.NDATA, 3);
  EXPECT_EQ(t.cval(2, 1), 1.5f);
  EXPECT_EQ(t.cval(2, 2), 12.0f);
  EXPECT_EQ(t.NORTH[1], 101.0f);
  EXPECT_EQ(t.EAST[1], 62.0f);
  EXPECT_EQ(t.NORTH[2], 101.0f);  // the slash kept everything
  EXPECT_EQ(t.EAST[2], 62.0f);
  EXPECT_EQ(t.ITEST, -1);
  ASSERT_EQ(r.NTEST, 2);
  EXPECT_EQ(t.XTEST[1], 70.0f);
  EXPECT_EQ(t.YTEST[1], 0.0f);
}

// ---------------------------------------------------------------------------
// Refusals: each names the file, the line and what is wrong.

std::string two_variables_with_data(int n) { return first_lines(kExample, 12) + data_lines(n, 2) + "0 0 0 0\n0\n"; }

TEST(Readin, BadInputIsRefusedWithFileAndLine) {
  const std::string ex = kExample;
  struct Row {
    const char* rule;
    std::string text;
    std::string message;  // after "<dir>/deck.par:"
  };
  const std::vector<Row> rows = {
      {"real for an integer", replace_line(ex, 2, "20 2.5 1.0 1.0"),
       "2: expected the number of columns (an integer), found '2.5'"},
      {"word for an integer", replace_line(ex, 1, "abc"),
       "1: expected the number of variables (an integer), found 'abc'"},
      {"integer beyond 32 bits", replace_line(ex, 5, "4294967306"),
       "5: expected the transformation flag (an integer), found '4294967306' (beyond the 32-bit integer range)"},
      {"unreadable real", replace_line(ex, 3, "120.0 5O.0"),
       "3: expected the minimum X coordinate (a real number), found '5O.0'"},
      {"end of file", first_lines(ex, 5), "5: end of file while reading the target variance of variable 1"},
      {"data list not closed", first_lines(ex, 14),
       "14: end of file while reading the value of variable 1 of conditioning datum 3 (the list of conditioning data "
       "ends with a record whose north and east coordinates are both 0)"},
      {"test-location list not closed", first_lines(ex, 17),
       "17: end of file while reading the east coordinate of test location 2 (the list of test locations ends with a "
       "record of two zeros)"},
      {"real not finite", replace_line(ex, 3, "1e39 50.0"),
       "3: the maximum Y coordinate must be a finite number, found '1e39'"},
      {"NaN", replace_line(ex, 7, "4.0 NaN 8.0 0.1"),
       "7: the target mean of variable 2 must be a finite number, found 'NaN'"},
      {"three variables", replace_line(ex, 1, "3"), "1: the number of variables must be 1 or 2, found 3"},
      {"no variables", replace_line(ex, 1, "0"), "1: the number of variables must be 1 or 2, found 0"},
      {"rows", replace_line(ex, 2, "51 30 1.0 1.0"), "2: the number of rows must be 1 to 50, found 51"},
      {"rows below 1", replace_line(ex, 2, "0 30 1.0 1.0"), "2: the number of rows must be 1 to 50, found 0"},
      {"columns", replace_line(ex, 2, "20\n-3 1.0 1.0"), "3: the number of columns must be 1 to 50, found -3"},
      {"single node", replace_line(ex, 2, "1 1 1.0 1.0"),
       "2: a grid of one single node (1 row, 1 column) cannot be simulated: no variance can be formed"},
      {"seed 0", replace_line(ex, 4, "0"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 0"},
      {"seed not whole", replace_line(ex, 4, "987.5"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 987.5"},
      {"seed too large", replace_line(ex, 4, "2147483647"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 2147483647"},
      {"DX = 0", replace_line(ex, 2, "20 30 0.0 1.0"),
       "6: the range of the spatial structure of variable 1 (5) divided by twice the cell size in X (0) is not a "
       "finite number, so it sets no half-width of the moving window"},
      {"NR beyond 32 bits", replace_line(ex, 6, "1.0 0.0 1e10 0.0"),
       "6: the range of the spatial structure of variable 1 (1e+10) divided by twice the cell size in X (1) is beyond "
       "the 32-bit integer range, so it sets no half-width of the moving window the line tables can take"},
      {"NR below 1", replace_line(ex, 7, "4.0 10.0\n1.5 0.1"),
       "8: the range of the spatial structure of variable 2 (1.5) must be at least twice the cell size in X (1): it "
       "sets the half-width of the moving window, trunc(range / (2 x cell size in X)) = 0, which must be at least 1"},
      {"negative range", replace_line(ex, 6, "1.0 0.0 -5.0 0.0"),
       "6: the range of the spatial structure of variable 1 (-5) must be at least twice the cell size in X (1): it "
       "sets the half-width of the moving window, trunc(range / (2 x cell size in X)) = -2, which must be at least 1"},
      {"window too wide", replace_line(ex, 6, "1.0 0.0 460.0 0.0"),
       "6: the range of the spatial structure of variable 1 (460) is too long for the line tables: with the cell "
       "size in X (1) it sets a moving window of half-width trunc(range / (2 x cell size in X)) = 230, and lines of "
       "trunc(sqrt(rows^2 + columns^2) + 5) + 2 x 230 + 1 = 41 + 460 + 1 = 502 points are more than 500"},
      {"window too wide beyond twice 2^30", replace_line(ex, 6, "1.0 0.0 2147483648.0 0.0"),
       "6: the range of the spatial structure of variable 1 (2147483648) is too long for the line tables: with the "
       "cell size in X (1) it sets a moving window of half-width trunc(range / (2 x cell size in X)) = 1073741824, "
       "and lines of trunc(sqrt(rows^2 + columns^2) + 5) + 2 x 1073741824 + 1 = 41 + 2147483648 + 1 = 2147483690 "
       "points are more than 500"},
      {"negative target variance", replace_line(ex, 7, "-4.0 10.0 8.0 0.1"),
       "7: the target variance of variable 2 must not be negative, found -4"},
      {"negative noise variance", replace_line(ex, 6, "1.0 0.0 5.0\n-0.5"),
       "7: the variance of the spatial noise of variable 1 must not be negative, found -0.5"},
      {"conditioned run with DY = 0", replace_line(ex, 2, "20 30\n1.0 0"),
       "3: the cell size in Y must not be 0 in a conditioned run, found 0"},
      {"no data", replace_line(replace_line(ex, 13, "0 0 0 0"), 14, "0 0 0 0"),
       "13: a conditioned run needs at least one conditioning datum before the closing record (north and east "
       "coordinates both 0)"},
      {"31st datum", one_variable(data_lines(31, 1)), "40: more than 30 conditioning data (the tables hold 30)"},
      // A value that fails on a later line than its record began says where
      // the record began; the first value of a record says it of the record
      // before, when that one read on into later lines.
      {"a grid record short of a value", replace_line(ex, 2, "20 30\n1.0 x"),
       "3: expected the cell size in Y (a real number), found 'x' (the record of the grid began on line 2: a value "
       "may be missing there)"},
      {"a datum short of values at the end of the file", first_lines(ex, 13) + "0.7 9.0\n101.0\n",
       "15: end of file while reading the east coordinate of conditioning datum 2 (the list of conditioning data ends "
       "with a record whose north and east coordinates are both 0; the record of conditioning datum 2 began on line "
       "14: a value may be missing there)"},
      {"a record of three values for variable 2", replace_line(ex, 7, "4.0 10.0 8.0"),
       "9: expected the conditioning flag (an integer), found '0.1' (the record of the transformation of variable 2 "
       "began on line 7 and read on into line 8: a value may be missing on line 7)"},
      {"a record of three values before the end of the file", "1\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0\n0\n",
       "7: end of file while reading the conditioning flag (the record of the transformation of variable 1 began on "
       "line 6 and read on into line 7: a value may be missing on line 6)"},
      {"a pair model of four values", replace_line(ex, 11, "0.3 5.0 6.0 0.0"),
       "13: expected the under-sampling flag (an integer), found '1.5' (the record of the pair variogram model of "
       "variables 1 and 2 began on line 11 and read on into line 12: a value may be missing on line 11)"},
      {"a value beyond 32 bits on a later line", replace_line(ex, 2, "20\n4294967306 1.0 1.0"),
       "3: expected the number of columns (an integer), found '4294967306' (beyond the 32-bit integer range; the "
       "record of the grid began on line 2: a value may be missing there)"},
      {"a record before that stayed on its line gives no hint", replace_line(ex, 8, "1.5"),
       "8: expected the conditioning flag (an integer), found '1.5'"},
      {"matrix beyond 40 rows", two_variables_with_data(20),
       "32: more than 19 conditioning data with 2 variables (the co-kriging matrix holds (NDATA + 1) x NVAR = 40 rows "
       "at "
       "most)"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    const Result r = read_deck(dir, row.text);
    EXPECT_EQ(r.error, (dir / "deck.par") + ":" + row.message) << row.rule;
  }
}

// ---------------------------------------------------------------------------
// Warnings: lines after the last record the run reads.

TEST(Readin, LinesAfterTheLastRecordAreNamedInAWarning) {
  // One variable, unconditioned: the conditioning flag on line 7 is the
  // last record.
  const std::string unconditioned = "1\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0 0.0\n0\n";
  const std::string ex = kExample;  // closed by the two zeros on line 18
  const std::string by_flag = " (the conditioning flag on line 7 is 0, so no model, datum or test record is read); ";
  struct Row {
    const char* what;
    std::string text;
    std::string base;     // the same deck without what follows its last record
    std::string warning;  // after "<dir>/deck.par:", empty for none
  };
  const std::vector<Row> rows = {
      {"a conditioning flag of 0 followed by the data of a conditioned run",
       unconditioned + "0.1 1.0 5.0 30.0 1.0\n0\n\n1.0 101.0 61.0\n  \n0 0 0\n\n\n", unconditioned,
       "8-13: these lines hold values after the last record the run reads" + by_flag + "they are ignored"},
      {"a test-location flag of 0 followed by test locations", replace_line(ex, 16, "0") + "80.0 100.0\n0 0\n",
       replace_line(first_lines(ex, 16), 16, "0"),
       "17-20: these lines hold values after the last record the run reads (the test-location flag on line 16 is "
       "0, so no test location is read); they are ignored"},
      {"test locations after the record of two zeros that closed the list", ex + "80.0 100.0\n0 0\n", ex,
       "19-20: these lines hold values after the last record the run reads (the list of test locations ended "
       "with the record of two zeros on line 18); they are ignored"},
      {"one line of values without its line end", unconditioned + "\n\n5", unconditioned,
       "10: this line holds values after the last record the run reads" + by_flag + "it is ignored"},
      {"a line of text only counts as values", unconditioned + "! end of the deck\n", unconditioned,
       "8: this line holds values after the last record the run reads" + by_flag + "it is ignored"},
      {"blank lines only: spaces, tabs, CR LF", unconditioned + "\n   \n\t \r\n\r\n", unconditioned, ""},
      {"text after the last value on the last record's line", replace_line(unconditioned, 7, "0 unconditioned run"),
       unconditioned, ""},
      {"text after the closing record, with a slash", replace_line(ex, 18, "0 0 / end of the test locations"), ex, ""},
      {"the last record ends the file without a line end", unconditioned.substr(0, unconditioned.size() - 1),
       unconditioned, ""},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Result base = read_deck(dir, row.base);
    ASSERT_EQ(base.error, "");
    EXPECT_TRUE(base.warnings.empty());
    const Result r = read_deck(dir, row.text);
    ASSERT_EQ(r.error, "");
    // The lines are not read: the deck is the one without them.
    expect_same_tables(*base.t, *r.t, row.what);
    if (row.warning.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    } else {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_EQ(r.warnings[0], (dir / "deck.par") + ":" + row.warning);
    }
  }
}

// A refused deck warns of nothing: the reading stops at the refusal.
TEST(Readin, ARefusalComesWithoutWarnings) {
  TempDir dir;
  const Result r = read_deck(dir, replace_line(kExample, 4, "0") + "1 2 3\n");
  EXPECT_NE(r.error, "");
  EXPECT_TRUE(r.warnings.empty());
}

// A UTF-8 byte-order mark at the start of the file is skipped and the lines
// keep their numbers; anywhere else it is a value that cannot be read.
TEST(Readin, ByteOrderMarkAtTheStartIsSkipped) {
  TempDir dir;
  const Result base = read_deck(dir, kExample);
  ASSERT_EQ(base.error, "");
  const std::string mark = "\xEF\xBB\xBF";
  const Result marked = read_deck(dir, mark + kExample);
  ASSERT_EQ(marked.error, "");
  expect_same_tables(*base.t, *marked.t, "with a byte-order mark");
  // The lines of the deck are those of the file.
  const Result refused = read_deck(dir, mark + replace_line(kExample, 4, "0"));
  EXPECT_EQ(refused.error,
            (dir / "deck.par") + ":4: the beginning random seed must be a whole number from 1 to 2147483646, found 0");
  const Result twice = read_deck(dir, mark + mark + kExample);
  EXPECT_EQ(twice.error,
            (dir / "deck.par") + ":1: expected the number of variables (an integer), found '\\xef\\xbb\\xbf2'");
  const Result later = read_deck(dir, replace_line(kExample, 4, mark + "987"));
  EXPECT_EQ(later.error,
            (dir / "deck.par") + ":4: expected the beginning random seed (a number), found '\\xef\\xbb\\xbf987'");
}

TEST(Readin, TableLimitsAreReachable) {
  TempDir dir;
  // 19 data with two variables fill the 40 rows of the co-kriging matrix.
  const Result two = read_deck(dir, two_variables_with_data(19));
  ASSERT_EQ(two.error, "");
  EXPECT_EQ(two.NDATA, 19);
  // 30 data and 20 test locations fill their tables.
  std::string tests = "1\n";
  for (int j = 1; j <= 20; ++j) tests += std::to_string(j) + ".0 5.0\n";
  const Result one = read_deck(dir, one_variable(data_lines(30, 1), tests + "0 0\n"));
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.NDATA, 30);
  EXPECT_EQ(one.NTEST, 20);
  EXPECT_EQ(one.t->XTEST[19], 20.0f);
  // A 21st location is refused, on its line.
  const Result over = read_deck(dir, one_variable(data_lines(30, 1), tests + "21.0 5.0\n0 0\n"));
  EXPECT_EQ(over.error, (dir / "deck.par") + ":62: more than 20 test locations (the tables hold 20)");
  // NGMAX + 2 NR + 1 = 500 exactly is accepted.
  const Result widest = read_deck(dir, replace_line(kExample, 6, "1.0 0.0 458.0 0.0"));
  EXPECT_EQ(widest.error, "");
}

}  // namespace
}  // namespace bandsim
