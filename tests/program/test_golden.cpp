// Complete reports: the program is run as a process on the decks under
// data/golden/ and its standard output must be the stored .lst byte for
// byte. Each .lst is checked line by line against the page layouts, the
// line protocol and independently recomputed values by data/golden/
// check_report.py (the ctest tests Golden.OracleAgreesWithStoredReport.*).
//
//   hermite1       one variable, Hermite transformation, 6 x 8, NR = 2
//   linear2_noise  two variables, linear, noise on variable 1 only, 5 x 20
//                  (twenty columns, so the variogram classes hold pairs)
//   cond2_aniso    two variables conditioned on 3 data with nuggets and a
//                  30-degree anisotropy, one datum on a node centre, four
//                  test locations (two outside the grid), ITRANS = 2, 8 x 20

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::report_texts;
using testkit::TempDir;

const fs::path kGolden = fs::path(BANDSIM_TEST_DATA) / "golden";

// Runs the program on deck in a fresh directory (it creates TEMP.DAT there),
// with an empty standard input so that a prompt cannot wait.
testkit::ProcessResult run_program(const fs::path& deck) {
  TempDir dir;
  return testkit::run_process({BANDSIM_EXE, deck.string()}, dir.path());
}

// Where two reports first differ, as a readable line.
std::string first_difference(const std::string& want, const std::string& got) {
  const auto a = report_texts(want), b = report_texts(got);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "<end>", y = i < b.size() ? b[i] : "<end>";
    if (x != y) return "line " + std::to_string(i + 1) + ":\n  want [" + x + "]\n  got  [" + y + "]";
  }
  return "the line breaks or page starts differ";
}

// The lines that show the field (map digits, moments) and the page headings.
struct FieldLines {
  std::vector<std::string> map, moments, headings;
};

FieldLines field_lines(const std::string& bytes) {
  FieldLines f;
  for (const testkit::ReportLine& r : testkit::report_lines(bytes)) {
    const std::string& l = r.text;
    if (r.control == '1') f.headings.push_back(l);
    if (l.size() > 1 && l[0] == ' ' && l.find_first_not_of("0123456789", 1) == std::string::npos) f.map.push_back(l);
    if (l.find("MEAN = ") != std::string::npos) f.moments.push_back(l);
  }
  return f;
}

class GoldenReport : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path deck() const { return kGolden / (std::string(GetParam()) + ".par"); }
  fs::path listing() const { return kGolden / (std::string(GetParam()) + ".lst"); }
};

TEST_P(GoldenReport, MatchesTheCheckedListing) {
  const std::string want = read_file(listing());
  ASSERT_FALSE(want.empty()) << listing();
  const auto r = run_program(deck());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::only_warnings(r.err)) << r.err;
  EXPECT_TRUE(r.out == want) << GetParam() << ": " << first_difference(want, r.out);
  // A second run in another directory produces the same bytes.
  const auto again = run_program(deck());
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.out == r.out) << GetParam() << ": " << first_difference(r.out, again.out);
}

TEST_P(GoldenReport, AnotherSeedChangesTheFields) {
  // Decks hold one record per line; record 4 is the seed.
  std::istringstream in(read_file(deck()));
  std::string text, line;
  for (int n = 1; std::getline(in, line); ++n) text += (n == 4 ? std::string("1357924") : line) + "\n";
  TempDir dir;
  const fs::path other = dir.path() / "reseeded.par";
  testkit::write_file(other, text);

  const auto r = run_program(other);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::only_warnings(r.err)) << r.err;
  const FieldLines a = field_lines(read_file(listing())), b = field_lines(r.out);
  EXPECT_EQ(a.headings, b.headings);  // same pages in the same order
  ASSERT_EQ(a.map.size(), b.map.size());
  ASSERT_EQ(a.moments.size(), b.moments.size());
  ASSERT_FALSE(a.map.empty());
  EXPECT_NE(a.map, b.map);
  // The raw field's moments move with the seed (a linear transformation
  // without noise may print the same rounded target moments for both).
  EXPECT_NE(a.moments.front(), b.moments.front());
  EXPECT_NE(a.moments, b.moments);
  EXPECT_NE(r.out.find("BEGINNING RANDOM SEED      =        .13579240000D+07"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Listings, GoldenReport, ::testing::Values("hermite1", "linear2_noise", "cond2_aniso"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
