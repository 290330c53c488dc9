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
  EXPECT_EQ(run.variables[1].mean, 0.0);
  ASSERT_EQ(run.model.structures.size(), 3u);
  EXPECT_EQ(run.model.nvar, 2);
  const models::Structure& s = run.model.structures[1];
  EXPECT_EQ(s.shape, models::Shape::spherical);
  EXPECT_EQ(s.geometry.range, 300.0);
  EXPECT_EQ(s.geometry.range_minor, 150.0);
  EXPECT_EQ(s.geometry.azimuth, 30.0);
  EXPECT_EQ(s.sill[1], 0.6);
  EXPECT_EQ(run.model.structures[2].nu, 1.5);
  EXPECT_EQ(run.model.structures[2].geometry.range_minor, 100.0);  // the default: range
  EXPECT_EQ(run.simulation.seed, 12345u);
  EXPECT_EQ(run.simulation.realisations, 100);
  EXPECT_EQ(run.simulation.lines, 1000);
  EXPECT_EQ(run.output.geotiff.size(), 3u);
  EXPECT_EQ(run.output.quantiles[2], 0.9);
  EXPECT_EQ(run.output.thresholds.at("cu")[1], 1.0);
}

struct Bad {
  std::string text;
  std::string message;  // the whole message after "run.toml:"
};

const char* const kGrid = "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n";
const char* const kVar = "[[variable]]\nname = \"v\"\n";
const char* const kSph = "[[structure]]\ntype = \"spherical\"\nrange = 5.0\nsill = 1.0\n";

std::string one_var(const std::string& rest) { return std::string(kGrid) + kVar + rest; }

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
  };
  for (const Bad& b : cases) {
    try {
      (void)parse_run_file(b.text, "run.toml");
      ADD_FAILURE() << "accepted:\n" << b.text;
    } catch (const RunFileError& e) {
      const std::string want = b.message.rfind("run.toml", 0) == 0 ? b.message : "run.toml:" + b.message;
      EXPECT_EQ(std::string(e.what()), want) << b.text;
    }
  }
}

TEST(RunFile, EmptyInlineTablesAndNestedArraysAreRead) {
  const FieldRun run = parse_run_file(
      one_var(std::string(kSph)) + "[output]\nthresholds = {}\nquantiles = [\n  0.25, # low\n  0.75,\n]\n", "run.toml");
  EXPECT_EQ(run.output.quantiles, (std::vector<double>{0.25, 0.75}));
}

TEST(RunFile, ExamplesAreValid) {
  const FieldRun one = read_run_file(BANDSIM_SOURCE_DIR "/examples/field-one.toml");
  EXPECT_EQ(one.grid.nodes(), 1000 * 1000);
  const FieldRun three = read_run_file(BANDSIM_SOURCE_DIR "/examples/field-three.toml");
  EXPECT_EQ(three.variables.size(), 3u);
  ASSERT_EQ(three.model.structures.size(), 3u);
  EXPECT_EQ(three.model.structures[0].shape, models::Shape::nugget);
  EXPECT_NE(three.model.structures[1].geometry.range_minor, three.model.structures[1].geometry.range);
}

TEST(RunFile, TakesUnicodeInStringsAndComments) {
  const FieldRun run = parse_run_file(
      one_var(std::string(kSph)).replace(0, 0, "# \xc2\xb5 \xce\x9a\n") + "[output]\ndir = \"\xce\x9a\xc2\xb5\"\n",
      "run.toml");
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

TEST(RunFile, GridTooLargeForTheMachineIsRefusedBeforeStarting) {
  const std::string path = ::testing::TempDir() + "huge.toml";
  {
    std::ofstream f(path);
    f << "[grid]\ncolumns = 1000000\nrows = 1000000\ncell = 1.0\n"
      << kVar << kSph << "[output]\ndir = \"" << ::testing::TempDir() << "huge-out\"\n";
  }
  const FieldRun run = read_run_file(path);
  EXPECT_GT(memory_estimate(run), 1.6e13);  // two fields of 10^12 doubles
  const char* argv[] = {"simulate", path.c_str()};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(simulate_main(2, argv, {}), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path + ": a grid of 1000000 x 1000000 nodes with 1 variable(s) needs about "), std::string::npos)
      << err;
  EXPECT_NE(err.find("of memory; this machine has "), std::string::npos) << err;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bandsim::field
