// The CSV reader of the samples and the points: a table of the faults it
// refuses with their line and column, missing values, duplicates averaged
// with their warning, and the forms of CSV it accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bandsim/field/runfile.hpp"
#include "bandsim/field/samples.hpp"
#include "support/testkit.hpp"

namespace bandsim::field {
namespace {

// A run of two variables, cu and au, whose samples are s.csv beside it.
FieldRun two_variables(const testkit::TempDir& dir, const std::string& columns = "{ cu = \"Cu\", au = \"Au\" }",
                       const std::string& extra = "") {
  // The string in columns is pasted in as a TOML value, so it must be a whole inline table. What
  // extra holds follows it while [data] is still the open table, which is how a line such as
  // weights = "w" becomes a key of [data]. The sill is 2 by 2 because the run has two variables.
  const std::string text =
      "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n"
      "[[variable]]\nname = \"cu\"\n[[variable]]\nname = \"au\"\n"
      "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = [[1.0, 0.0], [0.0, 1.0]]\n"
      "[data]\nfile = \"s.csv\"\nx = \"east\"\ny = \"north\"\ncolumns = " +
      columns + "\n" + extra;
  // The run text is handed over directly and no run.toml is written here; its path places the
  // relative s.csv in the same directory.
  return parse_run_file(text, dir / "run.toml");
}

// Writes csv as s.csv, then reads it through a run that maps cu to Cu and au to Au, so the header
// needs both columns. The directory belongs to the caller, who also uses it to build the path
// expected in a warning.
Samples read(const testkit::TempDir& dir, const std::string& csv, std::vector<std::string>& warnings,
             const std::string& extra = "") {
  testkit::write_file(dir / "s.csv", csv);
  return read_samples(two_variables(dir, "{ cu = \"Cu\", au = \"Au\" }", extra), warnings);
}

// One refused file and the exact error it must give. The message leaves out the path because each
// case gets a directory of its own.
struct Bad {
  std::string csv;
  std::string message;  // after "DIR/s.csv"
  // When true, the run also names column w as the weights; otherwise a column w would not be
  // looked at as one.
  bool weighted = false;
};

TEST(Samples, RefusesFaultsWithTheirLineAndColumn) {
  const std::string h = "east,north,Cu,Au\n";
  // The hint shared by two cases. Of the two rows with 5 fields under a header of 4, the
  // all-number row 1,2,1,5,3 gets it and the row ending in x does not.
  const std::string kDecimal = "decimal commas are not accepted: '.' is the decimal point and ',' separates the fields";
  const Bad cases[] = {
      {h + "1,2,3,4\n1,2,abc,3\n",
       ":3:3: column 'Cu': 'abc' is not a number (a missing value is an empty field or NA)"},
      {h + "1,2,\"1,5\",3\n", ":2:3: column 'Cu': '1,5' is not a number: " + kDecimal},
      {h + "1,2,1,5,3\n", ":2: 5 fields where the header has 4 (" + kDecimal + ")"},
      {h + "1,2,3\n", ":2: 3 fields where the header has 4"},
      {h + "1,2,3,4,x\n", ":2: 5 fields where the header has 4"},
      {"East,north,Cu,Au\n1,2,3,4\n",
       ":1: no column 'east' (the x coordinate); the header has 'East', 'north', 'Cu', 'Au' (did you mean 'East'?)"},
      {"east,north,Cu\n1,2,3\n", ":1: no column 'Au' (variable au); the header has 'east', 'north', 'Cu'"},
      {"east;north;Cu;Au\n1;2;3;4\n",
       ":1: no column 'east' (the x coordinate); the header has 'east;north;Cu;Au' (one column: the fields are "
       "separated by ',', not ';')"},
      {"east,north,Cu,Au,Cu\n1,2,3,4,5\n",
       ":1:5: column 'Cu': a second column of that name (the first is column 3), so variable cu is ambiguous"},
      {h + "1,2,inf,3\n", ":2:3: column 'Cu': 'inf' is not a finite number (a missing value is an empty field or NA)"},
      {h + "1,2,NaN,3\n", ":2:3: column 'Cu': 'NaN' is not a finite number (a missing value is an empty field or NA)"},
      {h + "1,2,1e400,3\n", ":2:3: column 'Cu': '1e400' is beyond the range of a number"},
      {h + ",2,3,4\n", ":2:1: column 'east': a missing coordinate (every sample needs both)"},
      {h + "1,NA,3,4\n", ":2:2: column 'north': a missing coordinate (every sample needs both)"},
      {h + "1,2,,NA\n", ": no usable sample (a sample needs both coordinates and a value of at least one variable)"},
      {h, ": no usable sample (a sample needs both coordinates and a value of at least one variable)"},
      {"", ": the data file is empty (it needs a header line)"},
      {"\xef\xbb\xbf\r\n\n", ": the data file is empty (it needs a header line)"},
      {h + "1,2,\"3,4\n", ":2:3: a quoted field that is never closed (a '\"' is missing)"},
      {h + "1,2,\"3\"x,4\n", ":2:3: text after the closing quote of a quoted field"},
      // Line numbers count blank lines, CR LF and line ends inside quotes.
      {h + "\r\n1,2,3,4\r\n1,2,x\x01,4\r\n",
       ":4:3: column 'Cu': 'x\\x01' is not a number (a missing value is an empty field or NA)"},
      {"east,north,Cu,Au,note\n1,2,3,4,\"two\nlines\"\n5,6,x,4,n\n",
       ":4:3: column 'Cu': 'x' is not a number (a missing value is an empty field or NA)"},
      {"east,north,Cu,Au,w\n1,2,3,4,-1\n", ":2:5: column 'w': a negative weight, -1", true},
      {"east,north,Cu,Au,w\n1,2,3,4,\n", ":2:5: column 'w': a missing weight", true},
      {"east,north,Cu,Au\n1,2,3,4\n", ":1: no column 'w' (the weights); the header has 'east', 'north', 'Cu', 'Au'",
       true},
  };
  for (const Bad& b : cases) {
    const testkit::TempDir dir;
    testkit::write_file(dir / "s.csv", b.csv);
    // The run is parsed outside the try block, so a failure to parse it cannot pass for the
    // expected fault in the data.
    const FieldRun run = two_variables(dir, "{ cu = \"Cu\", au = \"Au\" }", b.weighted ? "weights = \"w\"\n" : "");
    std::vector<std::string> warnings;
    try {
      (void)read_samples(run, warnings);
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted:\n" << b.csv;
    } catch (const RunFileError& e) {
      // The whole text is compared, path included, so a change of wording, line or column in the
      // reader must be made in the table too.
      EXPECT_EQ(std::string(e.what()), (dir / "s.csv") + b.message) << b.csv;
    }
  }
}

TEST(Samples, MissingValuesAreNaNAndAVariableMayHaveNoColumn) {
  const testkit::TempDir dir;
  std::vector<std::string> warnings;
  const Samples s = read(dir, "east,north,Cu,Au\n1,2,0.5,NA\n3,4,,7.25\n5,6,NA,\n7.5,-8,1e-3,2\n", warnings);
  // An ASSERT, since the checks below index into the samples and would run past the end if fewer
  // had been read.
  ASSERT_EQ(s.data.samples(), 3u);  // the sample at (5, 6) has no value
  EXPECT_EQ(s.data.x, (std::vector<double>{1, 3, 7.5}));
  EXPECT_EQ(s.data.y, (std::vector<double>{2, 4, -8}));
  EXPECT_EQ(s.data.values[0][0], 0.5);
  // The values are indexed by variable, then by sample. NaN is unequal to itself, so a missing
  // value has to be tested with isnan.
  EXPECT_TRUE(std::isnan(s.data.values[1][0]));
  EXPECT_TRUE(std::isnan(s.data.values[0][1]));
  EXPECT_EQ(s.data.values[1][1], 7.25);
  EXPECT_EQ(s.data.values[0][2], 0.001);
  EXPECT_EQ(s.line, (std::vector<int64_t>{2, 3, 5}));
  EXPECT_TRUE(s.weights.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (dir / "s.csv") + ": 1 sample has no value of any variable and is left out (line 4)");

  // au without a column: all NaN (co-kriging takes it from cu's data).
  testkit::write_file(dir / "s.csv", "east,north,Cu\n1,2,0.5\n");
  std::vector<std::string> w2;
  // The mapping leaves au out, so a header without Au is accepted. The table of faults has the
  // opposite case, where au is mapped to Au and the same kind of header is refused.
  const Samples c = read_samples(two_variables(dir, "{ cu = \"Cu\" }"), w2);
  ASSERT_EQ(c.data.samples(), 1u);
  EXPECT_EQ(c.data.values[0][0], 0.5);
  EXPECT_TRUE(std::isnan(c.data.values[1][0]));
}

TEST(Samples, SamplesAtOnePlaceAreAveragedWithAWarning) {
  const testkit::TempDir dir;
  std::vector<std::string> warnings;
  const Samples s = read(dir,
                         "east,north,Cu,Au,w\n"
                         "0.1,-0,1,NA,1\n"                 // 2
                         "5,5,9,9,1\n"                     // 3
                         "0.1,0,2,10,0.5\n"                // 4: as line 2 (-0 is 0)
                         "0.1,0.0,6,,2\n"                  // 5: as line 2
                         "0.10000000000000001,0,4,4,1\n",  // 6: the same double as 0.1
                         warnings, "weights = \"w\"\n");
  ASSERT_EQ(s.data.samples(), 2u);
  EXPECT_EQ(s.data.x[0], 0.1);
  // A plain mean, 13 / 4 = 3.25. Weighting by w would give 18 / 4.5 = 4, so this check tells the
  // two apart.
  EXPECT_EQ(s.data.values[0][0], (1.0 + 2.0 + 6.0 + 4.0) / 4.0);
  EXPECT_EQ(s.data.values[1][0], (10.0 + 4.0) / 2.0);  // over the samples that have it
  // The weights of merged samples are added: 1 + 0.5 + 2 + 1 = 4.5.
  EXPECT_EQ(s.weights, (std::vector<double>{4.5, 1.0}));
  // A merged sample keeps the line of its first occurrence.
  EXPECT_EQ(s.line, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(s.data.x[1], 5.0);  // the file's order kept
  const std::string f = dir / "s.csv";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          f + ": lines 2 and 4 are at the same place (0.1, 0): their values are averaged",
                          f + ": lines 2 and 5 are at the same place (0.1, 0): their values are averaged",
                          f + ": lines 2 and 6 are at the same place (0.1, 0): their values are averaged"}));
}

TEST(Samples, QuotedFieldsCrLfAndAByteOrderMarkAreRead) {
  std::vector<std::string> warnings;
  const testkit::TempDir dir;
  testkit::write_file(dir / "s.csv",
                      "\xef\xbb\xbf\"east\", north ,\"C\"\"u\",Au,\"note, with a comma\"\r\n"
                      "\"1.5\", 2 ,\" 3 \",\"\",\"a \"\"quoted\"\"\r\nnote\"\r\n"
                      "\r\n"
                      "+4,5e1,-6,NA,x\r"
                      "7,8,9,10,y\r\n\r\n\n");
  // The single quotes make a TOML literal string, so the column name is C"u, with one quote mark.
  const Samples q = read_samples(two_variables(dir, "{ cu = 'C\"u', au = \"Au\" }"), warnings);
  ASSERT_EQ(q.data.samples(), 3u);
  EXPECT_EQ(q.data.x, (std::vector<double>{1.5, 4, 7}));
  EXPECT_EQ(q.data.y, (std::vector<double>{2, 50, 8}));
  EXPECT_EQ(q.data.values[0], (std::vector<double>{3, -6, 9}));
  // A quoted empty field counts as missing, just as an unquoted one does.
  EXPECT_TRUE(std::isnan(q.data.values[1][0]));
  EXPECT_EQ(q.data.values[1][2], 10.0);
  EXPECT_EQ(q.line, (std::vector<int64_t>{2, 5, 6}));
}

TEST(Samples, FilesAreFoundBesideTheRunFileAndPointsAreRead) {
  const testkit::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  testkit::write_file(dir / "sub/s.csv", "east,north,Cu\n1,2,3\n");
  testkit::write_file(dir / "sub/p.csv", "id,e,n\na,10.5,20\nb,10.5,20\n\n");
  // Both file names include sub/, so they resolve from the directory of run.toml and not from the
  // working directory. With one variable the sill is a plain number.
  const FieldRun run = parse_run_file(
      "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n[[variable]]\nname = \"cu\"\n"
      "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = 1.0\n"
      "[data]\nfile = \"sub/s.csv\"\nx = \"east\"\ny = \"north\"\ncolumns = { cu = \"Cu\" }\n"
      "[points]\nfile = \"sub/p.csv\"\nx = \"e\"\ny = \"n\"\n",
      dir / "run.toml");
  std::vector<std::string> warnings;
  EXPECT_EQ(read_samples(run, warnings).data.values[0][0], 3.0);
  const Points p = read_points(run);
  EXPECT_EQ(p.x, (std::vector<double>{10.5, 10.5}));  // points at one place are both kept
  EXPECT_EQ(p.y, (std::vector<double>{20, 20}));
  // The blank last line of p.csv yields no point.
  EXPECT_EQ(p.line, (std::vector<int64_t>{2, 3}));
  // An absolute path comes back unchanged, without the run's directory in front.
  EXPECT_EQ(run_relative(run, "/abs/p.csv"), "/abs/p.csv");
  // The same run is used again: read_points opens the file at each call, so it sees the new
  // contents, a header with no points, and must refuse them.
  testkit::write_file(dir / "sub/p.csv", "id,e,n\n");
  EXPECT_THROW((void)read_points(run), RunFileError);
}

}  // namespace
}  // namespace bandsim::field
