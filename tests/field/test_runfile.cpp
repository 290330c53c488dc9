// The run-file reader: a file with every key, and a table of
// the faults it refuses, each with the line and column it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bandsim/field/runfile.hpp"
#include "bandsim/field/simulate_command.hpp"

namespace bandsim::field {
namespace {

const char* const kFull = R"([grid]
columns = 1000
rows = 800
cell = [10.0, 10.0]
origin = [500000.0, 4100000.0]
crs = "EPSG:32631"

[[variable]]
name = "cu"
units = "%"
mean = 0.5

[[variable]]
name = "au"

[[structure]]
type = "nugget"
sill = [[0.1, 0.0], [0.0, 0.2]]

[[structure]]
type = "spherical"
range = 300.0
range_minor = 150.0
azimuth = 30.0
sill = [[1.0, 0.6], [0.6, 1.0]]

[[structure]]
type = "matern"
range = 100
nu = 1.5
sill = [[0.5, 0], [0, 0.5]]

[simulation]
seed = 12345
realisations = 100
lines = 1000

[output]
dir = "out"
netcdf = true
geotiff = ["mean", "variance", "realisation:3"]
quantiles = [0.1, 0.5, 0.9]
thresholds = { cu = [0.5, 1.0] }
)";

// Parses kFull from memory and compares the fields with the text. The name passed second is only a
// label for messages here. The sizes are checked with ASSERT before the vectors are indexed, so a
// reader that drops an entry stops the test instead of making it read past the end.
TEST(RunFile, ReadsEveryKey) {
  const FieldRun run = parse_run_file(kFull, "run.toml");
  EXPECT_EQ(run.grid.columns, 1000);
  EXPECT_EQ(run.grid.rows, 800);
  EXPECT_EQ(run.grid.cell_x, 10.0);
  EXPECT_EQ(run.grid.origin_y, 4100000.0);
  EXPECT_EQ(run.grid.crs, "EPSG:32631");
  ASSERT_EQ(run.variables.size(), 2u);
  EXPECT_EQ(run.variables[0].units, "%");
  EXPECT_EQ(run.variables[0].mean, 0.5);
  // 'au' gives no mean in kFull, so this checks the default of 0 and not a value read from the
  // text.
  EXPECT_EQ(run.variables[1].mean, 0.0);
  ASSERT_EQ(run.model.structures.size(), 3u);
  // The model's variable count comes from the two [[variable]] tables; no key in the file states
  // it.
  EXPECT_EQ(run.model.nvar, 2);
  // Structures keep the order of the file: 0 is the nugget, 1 the spherical, 2 the matern.
  const models::Structure& s = run.model.structures[1];
  EXPECT_EQ(s.shape, models::Shape::spherical);
  EXPECT_EQ(s.geometry.range, 300.0);
  EXPECT_EQ(s.geometry.range_minor, 150.0);
  EXPECT_EQ(s.geometry.azimuth, 30.0);
  // The sill matrix is stored flat. For two variables, index 1 is the off-diagonal entry: [[1.0,
  // 0.6], [0.6, 1.0]] becomes 1.0, 0.6, 0.6, 1.0. As the matrix must be symmetric, row order and
  // column order give the same result.
  EXPECT_EQ(s.sill[1], 0.6);
  EXPECT_EQ(run.model.structures[2].nu, 1.5);
  EXPECT_EQ(run.model.structures[2].geometry.range_minor, 100.0);  // the default: range
  EXPECT_EQ(run.simulation.seed, 12345u);
  EXPECT_EQ(run.simulation.realisations, 100);
  EXPECT_EQ(run.simulation.lines, 1000);
  EXPECT_EQ(run.output.geotiff.size(), 3u);
  EXPECT_EQ(run.output.quantiles[2], 0.9);
  // The thresholds are keyed by variable name. at() throws when 'cu' is absent, so a lost key
  // fails the test instead of creating an empty entry.
  EXPECT_EQ(run.output.thresholds.at("cu")[1], 1.0);
}

// One row of the fault table: a run file that must be refused and the error it must give.
struct Bad {
  std::string text;
  // Starts with "line:column: ", counted from 1 in text. A fault that has no place in the file is
  // written with its "run.toml" prefix included, and the loop below then compares it as it stands.
  std::string message;  // the whole message after "run.toml:"
};

const char* const kGrid = "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n";
const char* const kVar = "[[variable]]\nname = \"v\"\n";
const char* const kSph = "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = 1.0\n";

const char* const kData = "[data]\nfile = \"s.csv\"\nx = \"e\"\ny = \"n\"\ncolumns = { v = \"c\" }\n";

std::string one_var(const std::string& rest) { return std::string(kGrid) + kVar + rest; }

// Each case parses a text with a fault in it and compares the whole message, place included. This
// pins down the wording, the suggested spelling and the position at once, so a change to any
// message in the reader has to be made here too.
TEST(RunFile, RefusesFaultsWithTheirPlace) {
  const std::string two = std::string(kGrid) + kVar + "[[variable]]\nname = \"w\"\n";
  const Bad cases[] = {
      {"[grid\n", "1:6: Error while parsing table header: expected ']', saw '\\n'"},
      // toml++ would assert on these (a header without a name).
      {"[[\ntype = \"cubic\"\n", "1:3: a table header needs a name"},
      {"[grid]\ncolumns = 1\n[ # no name\n", "3:3: a table header needs a name"},
      // and on these (U+00A1 to U+0499 where it looks for blanks): a Greek
      // capital kappa after a comma, in a header, in a multi-line string.
      {"[grid]\ncell = [1.0, \xce\x9a]\n",
       "2:14: a character beyond ASCII outside a comment or a one-line string "
       "(names and numbers are ASCII)"},
      {"[gr\xce\x9aid]\n",
       "1:4: a character beyond ASCII outside a comment or a one-line string (names and numbers "
       "are ASCII)"},
      {"[grid]\ncrs = \"\"\"a\\\n \xce\x9a\"\"\"\n",
       "3:2: a character beyond ASCII outside a comment or a one-line "
       "string (names and numbers are ASCII)"},
      {"[grid]\ncolumns = 100\"a\xc4\x9a\"\n",
       "2:16: a character beyond ASCII outside a comment or a one-line string "
       "(names and numbers are ASCII)"},
      {"l =----=\"\xd0\xac\"\n",
       "1:10: a character beyond ASCII outside a comment or a one-line string (names and "
       "numbers are ASCII)"},
      // and on a date, a blank and a lone digit.
      {"s = 8800-00-1c 0 10\n", "1:16: a second value after a value (no key takes a date or a time)"},
      // and on a '}' in an array.
      {"[grid]\ncell = [10.0, }]\n", "2:15: a '}' that closes no '{'"},
      {"[gird]\n", "1:2: unknown key 'gird' in the run file (did you mean 'grid'?)"},
      {"[grid]\ncolumns = 10\nrows = 10\ncel = 1.0\n", "4:1: unknown key 'cel' in [grid] (did you mean 'cell'?)"},
      {"[grid]\ncolumns = \"10\"\nrows = 10\ncell = 1.0\n", "2:11: grid.columns must be an integer, not a string"},
      {"[grid]\ncolumns = 10.0\nrows = 10\ncell = 1.0\n", "2:11: grid.columns must be an integer, not a number"},
      {"[grid]\ncolumns = 0\nrows = 10\ncell = 1.0\n", "2:11: grid.columns must be from 1 to 1000000, not 0"},
      {"[grid]\ncolumns = 10\nrows = 10\ncell = [1.0]\n", "4:8: grid.cell must be two numbers [x, y], not 1"},
      {"[grid]\ncolumns = 10\nrows = 10\ncell = -1.0\n", "4:8: grid.cell must be positive"},
      {"[grid]\ncolumns = 10\ncell = 1.0\n", "1:1: [grid] needs 'rows' (the nodes along y)"},
      {std::string(kGrid) + "[[variable]]\nnmae = \"v\"\n" + kSph,
       "6:1: unknown key 'nmae' in [[variable]] (did you mean 'name'?)"},
      {std::string(kGrid) + "[[variable]]\nname = \"1v\"\n" + kSph,
       "6:8: variable.name '1v' must be a letter or '_' followed by letters, digits or '_' (at most 64)"},
      {two + "[[variable]]\nname = \"v\"\n", "10:8: a second variable named 'v'"},
      {one_var("[[structure]]\ntype = \"spherial\"\nrange = 5.0\nsill = 1.0\n"),
       "8:8: unknown structure type 'spherial' (did you mean 'spherical'?)"},
      {one_var("[[structure]]\ntype = \"spherical\"\nrange = 0.0\nsill = 1.0\n"), "9:9: range must be positive"},
      {one_var("[[structure]]\ntype = \"spherical\"\nrange = 5.0\nrange_minor = -1\nsill = 1.0\n"),
       "10:15: range_minor must be positive"},
      {one_var("[[structure]]\ntype = \"spherical\"\nsill = 1.0\n"), "7:1: structure 1 (spherical) needs a 'range'"},
      {one_var("[[structure]]\ntype = \"matern\"\nrange = 5.0\nsill = 1.0\n"),
       "7:1: structure 1 (matern) needs 'nu', its smoothness"},
      {one_var("[[structure]]\ntype = \"spherical\"\nrange = 5.0\nnu = 1.0\nsill = 1.0\n"),
       "10:6: nu belongs to a matern structure only, not to structure 1 (spherical)"},
      {one_var("[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = -1.0\n"),
       "10:8: the sill of structure 1 (spherical) is negative"},
      {one_var("[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = \"1\"\n"),
       "10:8: sill must be an array, not a string"},
      {one_var("[[structure]]\ntype = \"nugget\"\nrange = 5.0\nsill = 1.0\n"), "9:9: a nugget has no range"},
      {two + "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = 1.0\n",
       "12:8: with 2 variables the sill is a 2 x 2 matrix [[..], [..]]"},
      {two + "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = [[1.0, 0.5], [0.4, 1.0]]\n",
       "12:9: the sill matrix of structure 1 (spherical) is not symmetric: entry (1,2) differs from (2,1)"},
      {two + "[[structure]]\ntype = \"gaussian\"\nrange = 5.0\nsill = [[1.0, 0.5, 0.0], [0.5, 1.0]]\n",
       "12:9: row 1 of the sill matrix of structure 1 (gaussian) has 3 entries, not 2"},
      {two + "[[structure]]\ntype = \"spherical\"\nrange = 5.0\n" +
           "sill = [[1.0, 0.0], [0.0, 1.0]]\n[[structure]]\ntype = \"cubic\"\nrange = 5.0\n"
           "sill = [[1.0, 2.0], [2.0, 1.0]]\n",
       "16:8: the sill matrix of structure 2 (cubic) is not positive semi-definite: its smallest eigenvalue is -1"},
      {one_var(std::string(kSph) + "[simulation]\nseed = -1\n"),
       "12:8: simulation.seed must be from 0 to " + std::to_string(INT64_MAX) + ", not -1"},
      {one_var(std::string(kSph) + "[simulation]\nrealisations = 0\n"),
       "12:16: simulation.realisations must be from 1 to 2147483647, not 0"},
      {one_var(std::string(kSph) + "[simulation]\nlnes = 10\n"),
       "12:1: unknown key 'lnes' in [simulation] (did you mean 'lines'?)"},
      {one_var(std::string(kSph) + "[output]\nquantiles = [0.5, 1.5]\n"), "12:19: a quantile must lie between 0 and 1"},
      {one_var(std::string(kSph) + "[output]\nthresholds = { w = [1.0] }\n"),
       "12:16: output.thresholds names 'w', which is no variable (did you mean 'v'?)"},
      {one_var(std::string(kSph) + "[output]\ngeotiff = [\"realisation:0\"]\n"),
       "12:12: 'realisation:0': a realisation is 'realisation:K' with K from 1"},
      {one_var(std::string(kSph) + "[output]\nnetcdf = 1\n"),
       "12:10: output.netcdf must be true or false, not an integer"},
      {std::string(kGrid) + kSph, "run.toml: the run file needs at least one [[variable]]"},
      // The conditioning sections; kData holds lines 11 to 15.
      {one_var(std::string(kSph) + "[data]\nfile = \"s.csv\"\nx = \"e\"\ny = \"n\"\ncolumns = { w = \"c\" }\n"),
       "15:13: data.columns names 'w', which is no variable (did you mean 'v'?)"},
      {one_var(std::string(kSph) + "[data]\nfile = \"s.csv\"\nx = \"e\"\ny = \"n\"\ncolumns = {}\n"),
       "15:11: data.columns must map at least one variable to its column"},
      {one_var(std::string(kSph) + "[data]\nfile = \"s.csv\"\nx = \"e\"\ncolumns = { v = \"c\" }\n"),
       "11:1: [data] needs 'y' (the column of the y coordinate)"},
      {one_var(std::string(kSph) + "[data]\nfile = \"s.csv\"\nx = \"\"\ny = \"n\"\ncolumns = { v = \"c\" }\n"),
       "13:5: data.x must name a column, not be empty"},
      {one_var(std::string(kSph) + kData + "weight = \"w\"\n"),
       "16:1: unknown key 'weight' in [data] (did you mean 'weights'?)"},
      {one_var(std::string(kSph) + "[kriging]\ntype = \"simple\"\n"),
       "11:1: [kriging] belongs to a conditioned run: it needs [data], the samples"},
      {one_var(std::string(kSph) + "[transform.v]\ntype = \"normal-score\"\n"),
       "11:1: [transform] belongs to a conditioned run: it needs [data], the samples"},
      {one_var(std::string(kSph) + "[points]\nfile = \"p.csv\"\nx = \"e\"\ny = \"n\"\n"),
       "11:1: [points] belongs to a conditioned run: it needs [data], the samples"},
      {one_var(std::string(kSph) + kData + "[kriging]\ntype = \"universal\"\n"),
       "17:8: kriging.type is 'ordinary' or 'simple', not 'universal'"},
      {one_var(std::string(kSph) + kData + "[kriging]\nsectors = 6\n"),
       "17:11: kriging.sectors is 4 (quadrants) or 8 (octants)"},
      {one_var(std::string(kSph) + kData + "[kriging]\nmax_per_sector = 4\n"),
       "17:18: kriging.max_per_sector needs kriging.sectors (4 or 8)"},
      {one_var(std::string(kSph) + kData + "[kriging]\nneighbours = \"some\"\n"),
       "17:14: kriging.neighbours is a number of samples or \"all\", not 'some'"},
      {one_var(std::string(kSph) + kData + "[kriging]\nneighbours = 0\n"),
       "17:14: kriging.neighbours must be from 1 to 1000, not 0"},
      {one_var(std::string(kSph) + kData + "[kriging]\nneighbours = \"all\"\nradius = 10.0\n"),
       "18:10: kriging.radius belongs to a moving neighbourhood, not to neighbours = \"all\""},
      {one_var(std::string(kSph) + kData + "[kriging]\nradius_minor = 5.0\n"),
       "17:16: kriging.radius_minor needs kriging.radius (the search ellipse along its major axis)"},
      {one_var(std::string(kSph) + kData + "[kriging]\nradius = -5.0\n"), "17:10: kriging.radius must be positive"},
      {one_var(std::string(kSph) + kData + "[transform.w]\ntype = \"normal-score\"\n"),
       "16:12: [transform.w] names 'w', which is no variable (did you mean 'v'?)"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"gaussian\"\n"),
       "17:8: transform.type is \"normal-score\", not 'gaussian'"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmin = 1.0\nmax = 1.0\n"),
       "19:7: transform.max must be above transform.min"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmax = 1.0\n"),
       "16:1: [transform.v] needs 'min', the smallest value of the back transform"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n" +
               "upper_tail = \"power\"\n"),
       "16:1: [transform.v]: upper_tail = \"power\" needs 'upper_power', its exponent"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n" +
               "upper_tail = \"power\"\nupper_power = 0.0\n"),
       "21:15: transform.upper_power must be positive"},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n" +
               "lower_power = 2.0\n"),
       "20:15: transform.lower_power belongs to lower_tail = \"power\""},
      {one_var(std::string(kSph) + kData + "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n" +
               "lower_tail = \"cubic\"\n"),
       "20:14: transform.lower_tail is \"linear\" or \"power\", not 'cubic'"},
      {two + "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = [[1.0, 0.0], [0.0, 1.0]]\n" + kData +
           "[transform.w]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n",
       "18:1: [transform.w]: variable 'w' has no column in [data] (a normal-score transform is fitted to its samples)"},
      {std::string(kGrid) + "[[variable]]\nname = \"v\"\nmean = 2.0\n" + kSph + kData +
           "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 1.0\n",
       "17:1: [transform.v]: the model of 'v' is that of its normal scores, whose mean is 0; remove the variable's "
       "'mean'"},
      {one_var(std::string(kSph) + kData + "[points]\nfile = \"p.csv\"\nx = \"e\"\n"),
       "16:1: [points] needs 'y' (the column of the y coordinate)"},
  };
  // The checks in the loop are non-fatal, so one wrong message does not hide the cases after it.
  // Only RunFileError is caught: an exception of another type leaves the loop and fails the test
  // without trying the rest.
  for (const Bad& b : cases) {
    try {
      (void)parse_run_file(b.text, "run.toml");
      // Reached only when the parser returned without throwing. The text is printed because the
      // cases have no names.
      ADD_FAILURE() << "accepted:\n" << b.text;
    } catch (const RunFileError& e) {
      // rfind with position 0 can match only at the start, so this is a prefix test. "4:8:
      // grid.cell must be positive" gets "run.toml:" put in front, while "run.toml: the run file
      // needs at least one [[variable]]" is kept, since that message has no line or column.
      const std::string want = b.message.rfind("run.toml", 0) == 0 ? b.message : "run.toml:" + b.message;
      // Streams the text of the case, so a mismatch shows which input gave the wrong message.
      EXPECT_EQ(std::string(e.what()), want) << b.text;
    }
  }
}

// Reads [data], [kriging], [transform.cu] and [points] together, then two small files for the
// defaults. The ASSERT checks guard the optionals and the vector before they are used.
TEST(RunFile, ReadsTheConditioningSections) {
  // Both variables carry a mean because simple kriging takes its means from them. The mean of 'cu'
  // has to be 0.0: 'cu' has a normal-score transform below, and the fault table shows that a mean
  // of 2.0 beside such a transform is refused.
  const std::string two = std::string(kGrid) + "[[variable]]\nname = \"cu\"\nmean = 0.0\n" +
                          "[[variable]]\nname = \"au\"\nmean = 3.5\n" +
                          "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = [[1.0, 0.0], [0.0, 1.0]]\n";
  // The run file is named inside a directory, "dir/run.toml", to show that the reader leaves the
  // data path as written.
  const FieldRun run = parse_run_file(two + R"([data]
file = "sub/s.csv"
x = "east"
y = "north"
columns = { au = "Au_gt", cu = "Cu_pct" }
weights = "w"

[kriging]
type = "simple"
neighbours = 30
radius = 500.0
azimuth = 30.0
sectors = 4

[transform.cu]
type = "normal-score"
min = 0.0
max = 12.0
upper_tail = "power"
upper_power = 1.5

[points]
file = "/abs/wells.csv"
x = "e"
y = "n"
)",
                                      "dir/run.toml");
  ASSERT_TRUE(run.data.has_value());
  // Still relative: the parser does not put "dir/" in front, so joining the path to the run file's
  // directory is left to the code that opens the samples.
  EXPECT_EQ(run.data->file, "sub/s.csv");
  EXPECT_EQ(run.data->weights, "w");
  // In the run's variable order, whatever the order in the file.
  ASSERT_EQ(run.data->columns.size(), 2u);
  EXPECT_EQ(run.data->columns[0], (std::pair<std::string, std::string>{"cu", "Cu_pct"}));
  EXPECT_EQ(run.data->columns[1], (std::pair<std::string, std::string>{"au", "Au_gt"}));
  EXPECT_EQ(run.kriging.type, kriging::Type::simple);
  // One mean per variable in the run's order, copied from the [[variable]] tables: 0.0 for 'cu',
  // 3.5 for 'au'. With ordinary kriging the list stays empty, as checked further down.
  EXPECT_EQ(run.kriging.means, (std::vector<double>{0.0, 3.5}));
  const kriging::Neighbourhood& h = run.kriging.neighbourhood;
  // A number for neighbours means a moving neighbourhood; the word "all" sets unique instead.
  EXPECT_FALSE(h.unique);
  EXPECT_EQ(h.neighbours, 30);
  EXPECT_EQ(h.radius, 500.0);
  // Stays unset when the file does not give it, unlike range_minor of a structure, which is filled
  // in with the range.
  EXPECT_FALSE(h.radius_minor.has_value());
  EXPECT_EQ(h.azimuth, 30.0);
  EXPECT_EQ(h.sectors, 4);
  // 30 / 4 = 7.5 comes out as 8, so four full sectors can hold 32 samples and the limit of 30
  // neighbours can still be reached.
  EXPECT_EQ(h.max_per_sector, 8);  // sectors alone: 30 shared among 4
  ASSERT_EQ(run.transforms.size(), 1u);
  // Transforms are keyed by variable name, and only 'cu' has one; the size check above confirms
  // that 'au' did not get a default entry.
  const transform::NormalScoreSpec& t = run.transforms.at("cu");
  EXPECT_EQ(t.min, 0.0);
  EXPECT_EQ(t.max, 12.0);
  // The file gives no lower_tail, so this is the default, while upper_tail and its exponent come
  // from the text.
  EXPECT_EQ(t.lower_tail, transform::Tail::linear);
  EXPECT_EQ(t.upper_tail, transform::Tail::power);
  EXPECT_EQ(t.upper_power, 1.5);
  ASSERT_TRUE(run.points.has_value());
  EXPECT_EQ(run.points->y, "n");

  // The defaults: ordinary kriging in 32 neighbours, no means; "all" is unique.
  const FieldRun d = parse_run_file(one_var(std::string(kSph) + kData + "[kriging]\nneighbours = \"all\"\n"), "r.toml");
  EXPECT_EQ(d.kriging.type, kriging::Type::ordinary);
  EXPECT_TRUE(d.kriging.means.empty());
  // Set by neighbours = "all". The reader refuses a radius beside it, as the fault table shows.
  EXPECT_TRUE(d.kriging.neighbourhood.unique);
  EXPECT_FALSE(d.points.has_value());
  const FieldRun u = parse_run_file(one_var(std::string(kSph)), "r.toml");
  EXPECT_FALSE(u.data.has_value());
  // The kriging defaults are filled in even when the file has neither [data] nor [kriging], so a
  // present kriging value does not tell whether the run is conditioned; run.data does.
  EXPECT_EQ(u.kriging.neighbourhood.neighbours, 32);
}

// An empty thresholds table is accepted, whereas an empty data.columns is refused in the fault
// table. The array runs over several lines with a comment and a trailing comma inside it, which
// checks that the scan for stray characters and brackets made for the fault cases does not reject
// valid TOML.
TEST(RunFile, EmptyInlineTablesAndNestedArraysAreRead) {
  const FieldRun run = parse_run_file(
      one_var(std::string(kSph)) + "[output]\nthresholds = {}\nquantiles = [\n  0.25, # low\n  0.75,\n]\n", "run.toml");
  EXPECT_EQ(run.output.quantiles, (std::vector<double>{0.25, 0.75}));
}

// Reads the example files from the source tree, so a change to the keys or rules of the reader
// that breaks them shows up here. BANDSIM_SOURCE_DIR has to be a quoted string literal, because it
// is joined to the path by literal concatenation.
TEST(RunFile, ExamplesAreValid) {
  const FieldRun one = read_run_file(BANDSIM_SOURCE_DIR "/examples/field-one.toml");
  EXPECT_EQ(one.grid.nodes(), 1000 * 1000);
  const FieldRun three = read_run_file(BANDSIM_SOURCE_DIR "/examples/field-three.toml");
  EXPECT_EQ(three.variables.size(), 3u);
  ASSERT_EQ(three.model.structures.size(), 3u);
  EXPECT_EQ(three.model.structures[0].shape, models::Shape::nugget);
  // The second structure of this example is meant to be anisotropic. Without its own range_minor
  // the value would default to the range and the two would be equal.
  EXPECT_NE(three.model.structures[1].geometry.range_minor, three.model.structures[1].geometry.range);
}

// The counterpart of the cases that refuse characters beyond ASCII: the same kappa, and a micro
// sign from the same range, are allowed in a comment and in a one-line string. replace(0, 0, ...)
// replaces nothing and so inserts the comment as the first line.
TEST(RunFile, TakesUnicodeInStringsAndComments) {
  const FieldRun run = parse_run_file(
      one_var(std::string(kSph)).replace(0, 0, "# \xc2\xb5 \xce\x9a\n") + "[output]\ndir = \"\xce\x9a\xc2\xb5\"\n",
      "run.toml");
  // The string comes back as the same UTF-8 bytes, neither escaped nor converted.
  EXPECT_EQ(run.output.dir, "\xce\x9a\xc2\xb5");
}

TEST(RunFile, EightVariablesAtMost) {
  std::string text = kGrid;
  for (int v = 0; v < 9; ++v) text += "[[variable]]\nname = \"v" + std::to_string(v) + "\"\n";
  try {
    (void)parse_run_file(text, "run.toml");
    ADD_FAILURE() << "nine variables accepted";
  } catch (const RunFileError& e) {
    EXPECT_EQ(std::string(e.what()), "run.toml:21:1: at most 8 variables can be simulated together");
  }
}

// A million by a million nodes is the largest grid the reader's limit on columns and rows lets
// through, so parsing succeeds and the refusal has to come from the command, which compares the
// estimate with the machine's memory. The test relies on the machine having less than the
// estimate, about 16 TB.
TEST(RunFile, GridTooLargeForTheMachineIsRefusedBeforeStarting) {
  const std::string path = ::testing::TempDir() + "huge.toml";
  {
    // The inner block closes the stream, and so flushes the file, before it is read back.
    std::ofstream f(path);
    f << "[grid]\ncolumns = 1000000\nrows = 1000000\ncell = 1.0\n"
      << kVar << kSph << "[output]\ndir = \"" << ::testing::TempDir() << "huge-out\"\n";
  }
  const FieldRun run = read_run_file(path);
  // 10^12 nodes times 8 bytes times 2 fields is 1.6e13 bytes. The estimate must be strictly above
  // that, as it has to cover more than the two fields.
  EXPECT_GT(memory_estimate(run), 1.6e13);  // two fields of 10^12 doubles
  // Laid out like a command line, with the command name first and the run file second. The second
  // entry points into path, which must stay alive and unchanged during the call.
  const char* argv[] = {"simulate", path.c_str()};
  ::testing::internal::CaptureStderr();
  // Non-fatal on purpose of order: the captured stderr still has to be fetched, which also
  // restores the stream, and the file removed, even if the exit code is wrong.
  EXPECT_EQ(simulate_main(2, argv, {}), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Stops before the figure, so the way the estimate is rounded and its unit are not fixed here.
  EXPECT_NE(err.find(path + ": a grid of 1000000 x 1000000 nodes with 1 variable(s) needs about "), std::string::npos)
      << err;
  // The amount that follows depends on the machine running the test, so only the words before it
  // are compared.
  EXPECT_NE(err.find("of memory; this machine has "), std::string::npos) << err;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bandsim::field
