// `bandsim krige`: its files are the same bytes for any tiling of the grid
// and any number of threads; a transformed variable is kriged as its normal
// scores; a run that fails or is stopped leaves no file; the command's exit
// statuses and summary line. (Its numbers against gstat: krige_gstat_test.py.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/krige_command.hpp"
#include "bandsim/field/runfile.hpp"
#include "support/testkit.hpp"

namespace bandsim::field {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the comparison sees the bytes exactly as they were written. A file that
// cannot be opened gives an empty string and not an error, because the iterator over the unopened
// stream is at its end at once.
std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Maps file name to content. A directory that does not exist gives the same empty map as an empty
// one, so the failure test need not care whether the run got as far as creating it.
std::map<std::string, std::string> files_in(const fs::path& d) {
  std::map<std::string, std::string> out;
  if (!fs::exists(d)) return out;
  for (const auto& e : fs::directory_iterator(d)) out[e.path().filename().string()] = bytes_of(e.path());
  return out;
}

// The temporary stream is destroyed, and so flushed and closed, at the end of the statement; the
// file is complete before the next line can read it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// GoogleTest builds a new fixture object for each test, so the temporary directory is fresh each
// time. The helper's path is passed through the process environment, which outlives the object;
// that is why TearDown has to take it out again.
class Krige : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef BANDSIM_NETCDF_EXE
    ::setenv("BANDSIM_NETCDF_HELPER", BANDSIM_NETCDF_EXE, 1);
#else
    // A skip raised in SetUp keeps the test body from running, so a build without the helper
    // reports these tests as skipped and not as failed.
    GTEST_SKIP() << "bandsim-netcdf is not built (libnetcdf-dev)";
#endif
  }
  void TearDown() override { ::unsetenv("BANDSIM_NETCDF_HELPER"); }

  // Two variables, heterotopic, one with a normal-score transform, in a
  // moving neighbourhood with octants; a grid of 23 x 17 nodes (no whole
  // number of tiles), points on and off it.
  FieldRun two_variables(const std::string& out) {
    std::string samples = "e,n,a,b\n";
    // The two remainders scatter the samples without a random generator: x stays in [3, 53) and y
    // in [2, 38). Sample 8, for instance, has 8 * 7.31 = 58.48, so x = 3 + 8.48 = 11.48.
    for (int i = 0; i < 40; ++i) {
      const double x = 3.0 + std::fmod(i * 7.31, 50.0), y = 2.0 + std::fmod(i * 4.17, 36.0);
      // Samples 1, 6, 11 and so on lack a, and samples 3, 8, 13 and so on lack b; no sample lacks
      // both. An empty field and NA are thus both exercised as missing values. The values of a lie
      // in [0, 2], inside the transform's limits of 0 and 3.
      const std::string a = i % 5 == 1 ? "" : std::to_string(1.0 + std::sin(i * 0.7));
      const std::string b = i % 5 == 3 ? "NA" : std::to_string(std::cos(i * 1.3));
      samples += std::to_string(x) + "," + std::to_string(y) + "," + a + "," + b + "\n";
    }
    write_file(dir / "samples.csv", samples);
    // The third point is at least 33 away from every sample in x and more than 42 in y, beyond the
    // radius of 25, so it can get no estimate.
    write_file(dir / "points.csv", "x,y\n1.5,2.5\n20.25,17.75\n-30,80\n44.5,30.5\n");
    // The geotiff list mixes two names that yield kriging maps with two that do not: the first
    // test expects the estimate and variance files and no file for mean or realisation:1.
    write_file(dir / "run.toml",
               "[grid]\ncolumns = 23\nrows = 17\ncell = [2.0, 2.0]\ncrs = \"EPSG:32631\"\n"
               "[[variable]]\nname = \"a\"\nunits = \"%\"\n[[variable]]\nname = \"b\"\n"
               "[[structure]]\ntype = \"nugget\"\nsill = [[0.1, 0.0], [0.0, 0.2]]\n"
               "[[structure]]\ntype = \"spherical\"\nrange = 20.0\nrange_minor = 10.0\nazimuth = 60.0\n"
               "sill = [[0.9, 0.4], [0.4, 0.8]]\n"
               "[data]\nfile = \"samples.csv\"\nx = \"e\"\ny = \"n\"\ncolumns = { a = \"a\", b = \"b\" }\n"
               "[kriging]\nneighbours = 12\nradius = 25.0\nsectors = 8\nmax_per_sector = 3\n"
               "[transform.a]\ntype = \"normal-score\"\nmin = 0.0\nmax = 3.0\n"
               "[points]\nfile = \"points.csv\"\nx = \"x\"\ny = \"y\"\n"
               "[output]\ndir = \"" +
                   out + "\"\ngeotiff = [\"estimate\", \"variance\", \"mean\", \"realisation:1\"]\n");
    return read_run_file(dir / "run.toml");
  }

  testkit::TempDir dir;
};

TEST_F(Krige, EveryFileIsTheSameBytesForAnyTilesAndThreads) {
  std::map<std::string, std::string> first;
  struct Way {
    std::size_t tile_bytes;
    int threads;
  };
  // The default (one tile), one node per tile (parts of rows), bands of a
  // few rows, with and without threads.
  for (const Way w : {Way{0, 1}, Way{1, 3}, Way{30000, 1}, Way{30000, 4}}) {
    // A directory for each way keeps the files of an earlier pass out of the count and the
    // comparison.
    const std::string out = dir / ("out" + std::to_string(w.tile_bytes) + "-" + std::to_string(w.threads));
    FieldRun run = two_variables(out);
    WorkerPool pool(w.threads);
    std::vector<std::string> warnings;
    const KrigeResult r = run_kriging(run, w.threads > 1 ? &pool : nullptr, warnings, KrigeTuning{w.tile_bytes});
    // A limit of one byte forces the smallest tile, a single node, hence 23 * 17 = 391 tiles. For
    // 30000 bytes the test asks only for more than one tile, so it does not depend on the exact
    // size of a node's working memory.
    if (w.tile_bytes == 1) {
      EXPECT_EQ(r.tiles, 23 * 17);
    } else if (w.tile_bytes == 30000) {
      EXPECT_GT(r.tiles, 1);
    } else {
      EXPECT_EQ(r.tiles, 1);
    }
    EXPECT_EQ(r.points, 4u);
    const auto files = files_in(out);
    for (const char* f :
         {"kriging.nc", "a_estimate.tif", "a_variance.tif", "b_estimate.tif", "b_variance.tif", "kriging_points.csv"})
      EXPECT_EQ(files.count(f), 1u) << f;
    EXPECT_EQ(files.size(), 6u) << "no file but those (no .part, nothing of the simulation's)";
    // The far point has no sample within the radius.
    const std::vector<std::string> lines = testkit::split(files.at("kriging_points.csv"), '\n');
    // Header and four points make five lines; the check must stop the test here, since the lines
    // below index into the vector. lines[3] is the third point, the header being lines[0].
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "x,y,a_estimate,a_variance,b_estimate,b_variance");
    EXPECT_EQ(lines[3], "-30,80,NA,NA,NA,NA");
    ASSERT_EQ(warnings.size(), 1u) << warnings.front();
    EXPECT_NE(warnings[0].find("1 of the 4 points"), std::string::npos) << warnings[0];
    // The first way, one tile without a pool, sets the reference the other ways are compared with.
    if (first.empty()) {
      first = files;
      continue;
    }
    // Both maps hold the same six names, as checked above, so first[name] finds an entry and does
    // not insert an empty one. EXPECT_TRUE on the comparison keeps binary content out of the
    // failure message.
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(bytes == first[name]) << name << " differs with tiles of " << w.tile_bytes << " bytes, " << w.threads
                                        << " threads";
  }
}

TEST_F(Krige, ATransformedVariableIsKrigedAsItsNormalScores) {
  // Three samples on nodes, values 1, 5, 2: their normal scores are the
  // standard normal quantiles of the middles of their classes, 1/6, 5/6
  // and 1/2. Simple kriging without a nugget reproduces each score at its
  // sample with variance 0, and beyond the range gives the mean of the
  // scores, 0, with the sill as its variance.
  write_file(dir / "samples.csv", "x,y,v\n2.5,2.5,1\n7.5,3.5,5\n4.5,8.5,2\n");
  write_file(dir / "points.csv", "x,y\n2.5,2.5\n7.5,3.5\n4.5,8.5\n100,100\n");
  write_file(dir / "run.toml",
             "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n[[variable]]\nname = \"v\"\n"
             "[[structure]]\ntype = \"spherical\"\nrange = 6.0\nsill = 1.0\n"
             "[data]\nfile = \"samples.csv\"\nx = \"x\"\ny = \"y\"\ncolumns = { v = \"v\" }\n"
             "[kriging]\ntype = \"simple\"\nneighbours = \"all\"\n"
             "[transform.v]\ntype = \"normal-score\"\nmin = 0.0\nmax = 10.0\n"
             "[points]\nfile = \"points.csv\"\nx = \"x\"\ny = \"y\"\n"
             "[output]\ndir = \"" +
                 dir / "out" + "\"\n");
  const FieldRun run = read_run_file(dir / "run.toml");
  std::vector<std::string> warnings;
  run_kriging(run, nullptr, warnings);
  const std::vector<std::string> lines = testkit::split(bytes_of(dir / "out/kriging_points.csv"), '\n');
  ASSERT_GE(lines.size(), 5u);
  const double z = 0.9674215661017014;  // the standard normal quantile of 5/6
  // Rows follow the order of points.csv, as estimate then variance. Value 1 is the lowest class
  // and scores -z, value 5 the highest and scores z, value 2 the middle one and scores 0; the last
  // row is the far point.
  const double want[4][2] = {{-z, 0.0}, {z, 0.0}, {0.0, 0.0}, {0.0, 1.0}};
  for (int i = 0; i < 4; ++i) {
    // The index is shifted by one to step over the header; the fields are x, y, estimate and
    // variance.
    const std::vector<std::string> f = testkit::split(lines[static_cast<std::size_t>(i) + 1], ',');
    ASSERT_EQ(f.size(), 4u) << lines[static_cast<std::size_t>(i) + 1];
    EXPECT_NEAR(std::stod(f[2]), want[i][0], 1e-12) << "estimate at point " << i;
    EXPECT_NEAR(std::stod(f[3]), want[i][1], 1e-12) << "variance at point " << i;
  }
#ifdef BANDSIM_NCDUMP
  const auto head = testkit::run_process({BANDSIM_NCDUMP, "-h", dir / "out/kriging.nc"}, dir.path());
  ASSERT_EQ(head.status, 0) << head.err;
  EXPECT_NE(head.out.find("v_estimate:long_name = \"v, simple kriging estimate of the normal scores\""),
            std::string::npos)
      << head.out;
  EXPECT_EQ(head.out.find("realization"), std::string::npos) << "maps alone have no realization dimension";
#endif
}

TEST_F(Krige, AFailureOrAStopLeavesNoFile) {
  // A null message marks the case that must return normally; the others must throw an error whose
  // text contains the message.
  struct Case {
    const char* what;
    std::string change;  // appended to the run file, or "stop"
    const char* message;
  };
  const std::vector<Case> cases = {
      {"an unknown GeoTIFF name", "geotiff = [\"estimat\"]\n", "geotiff 'estimat' is neither"},
      {"a missing points file", "[points]\nfile = \"none.csv\"\nx = \"x\"\ny = \"y\"\n", "none.csv"},
      {"a stop", "stop", nullptr},
  };
  write_file(dir / "samples.csv", "x,y,v\n2.5,2.5,1\n7.5,3.5,5\n4.5,8.5,2\n");
  for (const Case& c : cases) {
    const std::string out = dir / "out";
    // The cases share one output directory, so what an earlier case left there must not be counted
    // against this one.
    fs::remove_all(out);
    const bool stop = c.change == "stop";
    std::string text =
        "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n[[variable]]\nname = \"v\"\n"
        "[[structure]]\ntype = \"spherical\"\nrange = 6.0\nsill = 1.0\n"
        "[data]\nfile = \"samples.csv\"\nx = \"x\"\ny = \"y\"\ncolumns = { v = \"v\" }\n";
    // A key in TOML belongs to the table opened last, so a geotiff line has to follow the [output]
    // header, while the [points] table goes in before it.
    const bool output_key = c.change.rfind("geotiff", 0) == 0;
    if (!stop && !output_key) text += c.change;
    text += "[output]\ndir = \"" + out + "\"\n" + (output_key ? c.change : "");
    write_file(dir / "run.toml", text);
    const FieldRun run = read_run_file(dir / "run.toml");
    std::vector<std::string> warnings;
    // The flag is already nonzero when the run begins, so the stop case tests a stop requested
    // from the outset.
    std::atomic<int> stopping{stop ? 15 : 0};
    if (c.message != nullptr) {
      try {
        run_kriging(run, nullptr, warnings, {}, &stopping);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      }
    } else {
      run_kriging(run, nullptr, warnings, {}, &stopping);
    }
    EXPECT_TRUE(files_in(out).empty()) << c.what << " left files";
  }
}

// The statuses checked are 0 for a finished run and for --help, 1 for a run file that cannot be
// kriged, and 2 for a faulty command line.
TEST_F(Krige, TheCommandsExitStatusesAndSummary) {
  write_file(dir / "samples.csv", "x,y,v\n2.5,2.5,1\n7.5,3.5,5\n4.5,8.5,2\n");
  const std::string grid =
      "[grid]\ncolumns = 10\nrows = 10\ncell = 1.0\n[[variable]]\nname = \"v\"\n"
      "[[structure]]\ntype = \"spherical\"\nrange = 6.0\nsill = 1.0\n";
  write_file(dir / "plain.toml", grid);
  write_file(dir / "run.toml",
             grid + "[data]\nfile = \"samples.csv\"\nx = \"x\"\ny = \"y\"\ncolumns = { v = \"v\" }\n");
  const auto ok =
      testkit::run_process({BANDSIM_EXE, "krige", "run.toml", "--output", "o", "--threads", "2"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("bandsim krige: ordinary kriging of 1 variable(s) from 3 samples, ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("wrote o/kriging.nc"), std::string::npos) << ok.out;
  EXPECT_TRUE(fs::exists(dir / "o/kriging.nc"));
  const auto plain = testkit::run_process({BANDSIM_EXE, "krige", "plain.toml"}, dir.path());
  EXPECT_EQ(plain.status, 1);
  // The whole of standard error is compared, so any additional line would fail the test.
  EXPECT_EQ(plain.err, "bandsim: plain.toml: the run has no [data] to krige\n");
  // The command lines lack a run file, give a thread count that is no number, use an option krige
  // does not take, and name two run files. Neither a.toml nor b.toml exists, so status 2 shows
  // that the arguments are refused as such.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{BANDSIM_EXE, "krige"},
                                             {BANDSIM_EXE, "krige", "run.toml", "--threads", "x"},
                                             {BANDSIM_EXE, "krige", "run.toml", "--realisations", "3"},
                                             {BANDSIM_EXE, "krige", "a.toml", "b.toml"}}) {
    const auto r = testkit::run_process(args, dir.path());
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("usage: bandsim krige RUN.toml"), std::string::npos) << r.err;
  }
  // Help that was asked for goes to standard output with status 0; the same usage line after a
  // mistake goes to standard error.
  const auto help = testkit::run_process({BANDSIM_EXE, "krige", "--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: bandsim krige RUN.toml", 0), 0u);
}

}  // namespace
}  // namespace bandsim::field
