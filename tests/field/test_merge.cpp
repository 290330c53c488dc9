// A field-engine run split with simulate --slice I/N and merged: every
// file (ensemble.nc, the GeoTIFFs, the pictures, index.html) is the bytes
// of one run of the whole ensemble; a task's stored realisations cut short
// are refused, naming them; --slice with --first is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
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

void write_run(const fs::path& at) {
  // Two variables, thresholds, summaries and realisations 3 and 6 as
  // GeoTIFF (realisation 3 in task 0, 6 in task 2), quantiles tiled from
  // the tasks' stored realisations in the merge.
  write_file(at,
             "[grid]\ncolumns = 37\nrows = 23\ncell = [10.0, 5.0]\norigin = [1000.0, 2000.0]\ncrs = \"EPSG:32631\"\n"
             "[[variable]]\nname = \"a\"\n[[variable]]\nname = \"b\"\nmean = 2.0\n"
             "[[structure]]\ntype = \"nugget\"\nsill = [[0.1, 0.0], [0.0, 0.2]]\n"
             "[[structure]]\ntype = \"spherical\"\nrange = 80.0\nrange_minor = 40.0\nazimuth = 30.0\n"
             "sill = [[1.0, 0.6], [0.6, 2.0]]\n"
             "[simulation]\nseed = 11\nrealisations = 8\nlines = 64\n"
             "[output]\ngeotiff = [\"mean\", \"variance\", \"realisation:3\", \"realisation:6\"]\n"
             "quantiles = [0.1, 0.5, 0.9]\nthresholds = { a = [0.5], b = [2.0, 3.0] }\n");
}

TEST(FieldMerge, ThreeTasksMergedAreTheBytesOfOneRunOfTheWholeEnsemble) {
  const TempDir t;
  write_run(t.path() / "run.toml");
  const auto whole = bandsim(t.path(), {"simulate", "run.toml", "--output", "whole/out", "--threads", "3"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const char* i : {"0", "1", "2"}) {
    const auto p = bandsim(t.path(), {"simulate", "run.toml", "--slice", std::string(i) + "/3", "--output",
                                      std::string("parts/p") + i, "--threads", "2"});
    ASSERT_EQ(p.status, 0) << p.err;
  }
  const auto m = bandsim(t.path(), {"merge", "parts/p1", "parts/p2", "parts/p0", "--output", "merged/out"});
  ASSERT_EQ(m.status, 0) << m.err;
  const auto w = tree_of(t.path() / "whole/out");
  EXPECT_GT(w.size(), 20u);
  EXPECT_EQ(w.count("a_realisations.tif"), 1u);
  EXPECT_EQ(tree_differences(w, tree_of(t.path() / "merged/out")), std::vector<std::string>{});

  // A task's stored realisations cut short: refused, naming them.
  fs::resize_file(t.path() / "parts/p1/realisations.f32", fs::file_size(t.path() / "parts/p1/realisations.f32") - 4);
  const auto cut = bandsim(t.path(), {"merge", "parts/p0", "parts/p1", "parts/p2", "--output", "cut"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("parts/p1/realisations.f32"), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(t.path() / "cut"));

  const auto both = bandsim(t.path(), {"simulate", "run.toml", "--slice", "0/3", "--first", "2", "--output", "x"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not both"), std::string::npos);
  const auto many = bandsim(t.path(), {"simulate", "run.toml", "--slice", "0/9", "--output", "x"});
  EXPECT_EQ(many.status, 2);
  EXPECT_NE(many.err.find("more tasks than realisations"), std::string::npos);
  EXPECT_FALSE(fs::exists(t.path() / "x"));
}

}  // namespace
