// A field-engine run split with simulate --slice I/N and merged: every
// file (ensemble.nc, the GeoTIFFs, the pictures, index.html, a conditioned
// run's points.csv and points_summary.csv) is the bytes of one run of the
// whole ensemble; a part of a run with another data file, a task's stored
// realisations cut short and its points' rows missing or damaged are
// refused, naming them; --slice with --first is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::run_process;
using testkit::TempDir;
using testkit::tree_differences;
using testkit::tree_of;
using testkit::write_file;

testkit::ProcessResult bandsim(const fs::path& cwd, std::vector<std::string> args) {
  fs::create_directories(cwd);
  args.insert(args.begin(), BANDSIM_EXE);
  return run_process(args, cwd);
}

// Two variables, thresholds, summaries and realisations 3 and 6 as
// GeoTIFF (realisation 3 in task 0, 6 in task 2), quantiles tiled from the
// tasks' stored realisations in the merge.
constexpr const char* kRunCommon =
    "[grid]\ncolumns = 37\nrows = 23\ncell = [10.0, 5.0]\norigin = [1000.0, 2000.0]\ncrs = \"EPSG:32631\"\n"
    "[[variable]]\nname = \"a\"\n[[variable]]\nname = \"b\"\nmean = 2.0\n"
    "[[structure]]\ntype = \"nugget\"\nsill = [[0.1, 0.0], [0.0, 0.2]]\n"
    "[[structure]]\ntype = \"spherical\"\nrange = 80.0\nrange_minor = 40.0\nazimuth = 30.0\n"
    "sill = [[1.0, 0.6], [0.6, 2.0]]\n"
    "[simulation]\nseed = 11\nrealisations = 8\nlines = 64\n"
    "[output]\ngeotiff = [\"mean\", \"variance\", \"realisation:3\", \"realisation:6\"]\n"
    "quantiles = [0.1, 0.5, 0.9]\nthresholds = { a = [0.5], b = [2.0, 3.0] }\n";

// Conditioned: ordinary co-kriging in a moving neighbourhood (4 of the 6
// samples, one outside the grid, one lacking b), a normal-score transform
// of a, and points on a node, off the nodes and at a sample.
constexpr const char* kConditioned =
    "[data]\nfile = \"samples.csv\"\nx = \"east\"\ny = \"north\"\ncolumns = { a = \"A\", b = \"B\" }\n"
    "[kriging]\ntype = \"ordinary\"\nneighbours = 4\n"
    "[transform.a]\ntype = \"normal-score\"\nmin = -1.0\nmax = 12.0\nupper_tail = \"power\"\nupper_power = 1.5\n"
    "[points]\nfile = \"wells.csv\"\nx = \"east\"\ny = \"north\"\n";
// Node centres are at x = 1005 + 10 i, y = 2002.5 + 5 j.
constexpr const char* kSamples =
    "east,north,A,B\n1105,2052.5,3.5,2.9\n1222.2,2101.7,0.4,\n1301.3,2031.1,7.5,1.1\n1390,2130,1.9,4.0\n"
    "980,1990,2.2,NA\n1042,2083,5.1,2.2\n";
constexpr const char* kWells = "east,north\n1105,2052.5\n1333.3,2077.7\n1222.2,2101.7\n1001.5,2110.25\n";

void write_run(const fs::path& dir, bool conditioned) {
  fs::create_directories(dir);
  write_file(dir / "run.toml", std::string(kRunCommon) + (conditioned ? kConditioned : ""));
  if (!conditioned) return;
  write_file(dir / "samples.csv", kSamples);
  write_file(dir / "wells.csv", kWells);
}

// The run whole (whole/out) and as three tasks (parts/p0 .. p2).
void run_whole_and_parts(const fs::path& base) {
  const auto whole = bandsim(base, {"simulate", "run.toml", "--output", "whole/out", "--threads", "3"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const char* i : {"0", "1", "2"}) {
    const auto p = bandsim(base, {"simulate", "run.toml", "--slice", std::string(i) + "/3", "--output",
                                  std::string("parts/p") + i, "--threads", "2"});
    ASSERT_EQ(p.status, 0) << p.err;
  }
}

TEST(FieldMerge, ThreeTasksMergedAreTheBytesOfOneRunOfTheWholeEnsemble) {
  for (const bool conditioned : {false, true}) {
    SCOPED_TRACE(conditioned ? "conditioned" : "unconditional");
    const TempDir t;
    write_run(t.path(), conditioned);
    run_whole_and_parts(t.path());
    const auto m = bandsim(t.path(), {"merge", "parts/p1", "parts/p2", "parts/p0", "--output", "merged/out"});
    ASSERT_EQ(m.status, 0) << m.err;
    const auto w = tree_of(t.path() / "whole/out");
    EXPECT_GT(w.size(), 20u);
    EXPECT_EQ(w.count("a_realisations.tif"), 1u);
    EXPECT_EQ(w.count("points.csv") + w.count("points_summary.csv"), conditioned ? 2u : 0u);
    if (conditioned) {
      // Every point of every realisation, and the quantiles among the points' summaries.
      const std::string& rows = w.at("points.csv");
      EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 8 * 4);
      EXPECT_NE(w.at("points_summary.csv").find("a_q0p5"), std::string::npos);
    }
    EXPECT_EQ(tree_differences(w, tree_of(t.path() / "merged/out")), std::vector<std::string>{});
  }
  const TempDir t;
  write_run(t.path(), false);
  const auto both = bandsim(t.path(), {"simulate", "run.toml", "--slice", "0/3", "--first", "2", "--output", "x"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not both"), std::string::npos);
  const auto many = bandsim(t.path(), {"simulate", "run.toml", "--slice", "0/9", "--output", "x"});
  EXPECT_EQ(many.status, 2);
  EXPECT_NE(many.err.find("more tasks than realisations"), std::string::npos);
  EXPECT_FALSE(fs::exists(t.path() / "x"));
}

TEST(FieldMerge, PartsDamagedOrOfAnotherDataFileAreRefusedNamingThemAndNothingIsWritten) {
  const TempDir t;
  const fs::path base = t.path();
  write_run(base, true);
  run_whole_and_parts(base);
  // Task 1 again from the same run file with one sample's value changed.
  write_run(base / "other", true);
  std::string samples = kSamples;
  samples[samples.find("3.5")] = '4';
  write_file(base / "other/samples.csv", samples);
  ASSERT_EQ(bandsim(base / "other", {"simulate", "run.toml", "--slice", "1/3", "--output", "q1"}).status, 0);
  // Copies of task 1: its stored realisations cut short; its points' rows
  // gone, one digit changed, one row cut off.
  const auto copy = [&](const char* name) {
    fs::copy(base / "parts/p1", base / name, fs::copy_options::recursive);
    return base / name;
  };
  const fs::path cut = copy("cut");
  fs::resize_file(cut / "realisations.f32", fs::file_size(cut / "realisations.f32") - 4);
  fs::remove(copy("gone") / "points.csv");
  std::string rows = read_file(base / "parts/p1/points.csv");
  std::string changed = rows;
  const std::size_t digit = changed.find_last_of("123456789");
  changed[digit] = changed[digit] == '1' ? '2' : '1';
  write_file(copy("changed") / "points.csv", changed);
  write_file(copy("short") / "points.csv", rows.substr(0, rows.rfind('\n', rows.size() - 2) + 1));

  struct Fault {
    std::vector<std::string> parts;
    std::string named;  // the part or file the message names
    std::string what;
  };
  const Fault faults[] = {
      {{"parts/p0", "other/q1", "parts/p2"}, "other/q1/partial.bsp", "of another run"},
      {{"parts/p0", "cut", "parts/p2"}, "cut/realisations.f32", "bytes, not"},
      {{"parts/p0", "gone", "parts/p2"}, "gone/points.csv", "cannot be read"},
      {{"parts/p0", "changed", "parts/p2"}, "changed/points.csv", "damaged"},
      {{"parts/p0", "short", "parts/p2"}, "short/points.csv", "bytes, not"},
  };
  for (const Fault& f : faults) {
    std::vector<std::string> args{"merge"};
    args.insert(args.end(), f.parts.begin(), f.parts.end());
    args.insert(args.end(), {"--output", "merged"});
    const auto r = bandsim(base, args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(r.err.find(f.named), std::string::npos);
    EXPECT_NE(r.err.find(f.what), std::string::npos);
    EXPECT_FALSE(fs::exists(base / "merged"));
    for (const auto& e : fs::directory_iterator(base))
      EXPECT_EQ(e.path().filename().string().rfind(".merged", 0), std::string::npos);
  }
}

}  // namespace
