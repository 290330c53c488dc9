// The outputs of a field-engine run, fed hand-made realisations: the
// summaries against values computed here, the quantiles read back tile by
// tile against those kept in memory, ensemble.nc read back with ncdump (and
// xarray), the GeoTIFFs with gdalinfo, index.html in headless chromium, and
// a run abandoned half-way leaving no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/field/geotiff.hpp"
#include "bandsim/field/output.hpp"
#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/pictures.hpp"
#include "bandsim/field/summary.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using bandsim::Failure;
using namespace bandsim::field;

// A small run: 5 columns x 4 rows of 10 x 20 cells, two variables.
FieldRun small_run(const std::string& dir, int64_t n = 6) {
  FieldRun run;
  run.path = "small.toml";
  run.grid.columns = 5;
  run.grid.rows = 4;
  run.grid.cell_x = 10.0;
  run.grid.cell_y = 20.0;
  // The origin is the outer corner of the south-west cell, not its centre: the centres run from
  // 500005 to 500045 in x and from 4100010 to 4100070 in y. Row 0 is the southernmost.
  run.grid.origin_x = 500000.0;
  run.grid.origin_y = 4100000.0;
  run.grid.crs = "EPSG:32631";
  run.variables = {{"cu", "%", 1.0}, {"zn", "", 0.0}};
  run.model.nvar = 2;
  bandsim::models::Structure s;
  s.shape = bandsim::models::Shape::spherical;
  s.geometry = {30.0, 30.0, 0.0};
  // The sill matrix is stored flat, two by two and symmetric, so its length must be nvar squared.
  // Tests that change nvar replace it as well.
  s.sill = {1.0, 0.5, 0.5, 2.0};
  run.model.structures = {s};
  run.simulation.seed = 7;
  run.simulation.realisations = n;
  // Numbering starts at 3, so the six realisations are 3 to 8 and a mix-up of a realisation's
  // number with its position shows up in the tests.
  run.simulation.first = 3;
  run.output.dir = dir;
  run.output.quantiles = {0.1, 0.5, 0.9};
  // Only cu has thresholds: it gets seven summaries where zn gets five.
  run.output.thresholds = {{"cu", {0.5, 1.0}}};
  // The names come in both spellings, q0.1 with a point and p_gt_0p5 as in file names. Realisation
  // 4 is listed before 3, yet the GeoTIFF test finds it in band 2: the bands go by number and not
  // by the order of this list.
  run.output.geotiff = {"mean", "q0.1", "p_gt_0p5", "realisation:4", "realisation:3"};
  run.output.plots = false;
  return run;
}

// Value of realisation k at (variable v, row r, column c): no two alike.
double value(int64_t k, std::size_t v, int64_t r, int64_t c) {
  // The second variable has twice the amplitude of the first and no offset, so swapped variables
  // cannot pass for each other.
  return std::sin(1.3 * static_cast<double>(k) + 0.71 * static_cast<double>(r) + 0.37 * static_cast<double>(c) +
                  2.1 * static_cast<double>(v)) *
             (1.0 + static_cast<double>(v)) +
         (v == 0 ? 1.0 : 0.0);
}

// Lays the values out as the outputs take them: variable by variable, then row by row from the
// south, then column by column. Node (v, r, c) is at v * nodes + r * columns + c.
std::vector<double> realisation(const FieldRun& run, int64_t k) {
  std::vector<double> out;
  for (std::size_t v = 0; v < run.variables.size(); ++v)
    for (int64_t r = 0; r < run.grid.rows; ++r)
      for (int64_t c = 0; c < run.grid.columns; ++c) out.push_back(value(k, v, r, c));
  return out;
}

// The summaries of node (v, r, c) computed the plain way: two-pass
// variance, sorted floats, the type-7 formula, counts above.
std::vector<double> expected(const FieldRun& run, std::size_t v, int64_t r, int64_t c) {
  // The result is ordered as mean, variance, quantiles, thresholds, and the tests index into it:
  // with the quantiles of small_run, [2] is the 0.1 quantile and [4] the 0.9 quantile.
  const int64_t n = run.simulation.realisations;
  std::vector<double> x;
  for (int64_t k = run.simulation.first; k < run.simulation.first + n; ++k) x.push_back(value(k, v, r, c));
  double mean = 0;
  for (const double a : x) mean += a;
  mean /= static_cast<double>(n);
  double var = 0;
  for (const double a : x) var += (a - mean) * (a - mean);
  // The divisor is n and not n - 1: the variance is that of the ensemble itself.
  var /= static_cast<double>(n);
  std::vector<double> out{mean, var};
  // The quantiles are taken from values narrowed to float, whereas the mean, the variance and the
  // counts use the doubles; the quantile read back as float can then be compared exactly.
  std::vector<float> f(x.begin(), x.end());
  std::sort(f.begin(), f.end());
  for (const double p : run.output.quantiles) {
    // With n = 6 and p = 0.1, h is 0.5, half-way between the two smallest values; with p = 0.9 it
    // is 4.5, half-way between the two largest.
    const double h = static_cast<double>(n - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const double a = f[lo];
    // For p = 1 the index is that of the last value and there is no next one, so the value stands
    // for both ends of the interpolation.
    const double b = lo + 1 < f.size() ? f[lo + 1] : a;
    out.push_back(a + (h - std::floor(h)) * (b - a));
  }
  const auto th = run.output.thresholds.find(run.variables[v].name);
  if (th != run.output.thresholds.end()) {
    for (const double t : th->second) {
      double above = 0;
      // The comparison is strict: a value equal to the threshold is not counted as above it.
      for (const double a : x) above += a > t ? 1 : 0;
      out.push_back(above / static_cast<double>(n));
    }
  }
  return out;
}

// Every band FieldSummaries emits, as whole maps: [var][summary][node].
using Maps = std::vector<std::vector<std::vector<float>>>;
// Puts the bands of rows handed to the callback back together, so that tiled and untiled summaries
// can be compared as whole maps.
Maps emitted(const FieldRun& run, FieldSummaries& s) {
  Maps m(run.variables.size());
  const auto nn = static_cast<std::size_t>(run.grid.nodes());
  s.emit(2, 2, [&](std::size_t v, std::size_t i, int64_t row0, int64_t nrows, const float* x) {
    // Maps start as NaN, so a node that is never delivered fails the comparisons that follow and
    // cannot pass as a zero. Growing to i + 1 copes with summaries arriving in any order.
    if (m[v].size() <= i) m[v].resize(i + 1, std::vector<float>(nn, NAN));
    // row0 is the first row of the band, so its values belong at row0 * columns, followed by nrows
    // full rows.
    std::copy_n(x, nrows * run.grid.columns, m[v][i].begin() + row0 * run.grid.columns);
  });
  return m;
}

TEST(FieldSummaries, MatchValuesComputedIndependently) {
  const testkit::TempDir dir;
  const FieldRun run = small_run(dir.path().string());
  FieldSummaries s(run, SummaryOptions{});
  // With the default options this small ensemble is held in memory, so the test covers the path
  // without a scratch file.
  EXPECT_FALSE(s.tiled());
  for (int64_t k = 3; k < 9; ++k) s.add(realisation(run, k).data());
  const Maps m = emitted(run, s);
  ASSERT_EQ(m[0].size(), 7u);  // mean, variance, 3 quantiles, 2 thresholds
  ASSERT_EQ(m[1].size(), 5u);  // zn has no threshold
  for (std::size_t v = 0; v < 2; ++v) {
    for (int64_t r = 0; r < run.grid.rows; ++r) {
      for (int64_t c = 0; c < run.grid.columns; ++c) {
        const std::vector<double> want = expected(run, v, r, c);
        for (std::size_t i = 0; i < want.size(); ++i) {
          const float got = m[v][i][static_cast<std::size_t>(r * run.grid.columns + c)];
          // The summaries are floats, so the tolerance grows with the value wanted: about 1e-6
          // near zero and 2e-6 at 1.
          EXPECT_NEAR(got, want[i], 1e-6 * (1 + std::fabs(want[i]))) << "var " << v << " summary " << i;
        }
      }
    }
  }
  const std::vector<SummaryName> names = summary_names(run, 0);
  std::vector<std::string> suffixes;
  for (const auto& n : names) suffixes.push_back(n.suffix);
  // The suffixes stand in the same order as the summary indices above. The decimal point becomes a
  // p, and a whole threshold such as 1.0 is written without decimals.
  EXPECT_EQ(suffixes, (std::vector<std::string>{"mean", "variance", "q0p1", "q0p5", "q0p9", "p_gt_0p5", "p_gt_1"}));
}

TEST(FieldSummaries, QuantilesReadBackTileByTileEqualThoseKeptInMemory) {
  const testkit::TempDir dir;
  FieldRun run = small_run(dir.path().string(), 11);
  run.grid.columns = 9;
  run.grid.rows = 7;
  // The quantiles 0 and 1 test the two ends of the sorted values; 0.37 of 11 values gives h = 3.7,
  // a real interpolation between the fourth and the fifth.
  run.output.quantiles = {0.0, 0.37, 0.5, 1.0};
  const std::string scratch = dir / "scratch.part";
  FieldSummaries memory(run, SummaryOptions{});
  SummaryOptions tiny;
  tiny.scratch = scratch;
  tiny.memory = 1;  // nothing fits: every value goes to the scratch file
  tiny.threads = 3;
  // Seven rows do not divide into tiles of three, so the second pass ends with a tile of a single
  // row.
  for (const int64_t tile_rows : {1, 3, 0}) {
    FieldSummaries tiled(run, tiny);
    ASSERT_TRUE(tiled.tiled());
    tiled.set_tile_rows(tile_rows);
    for (int64_t k = 3; k < 14; ++k) {
      const std::vector<double> x = realisation(run, k);
      tiled.add(x.data());
      // The summaries in memory outlive the loop, so they are fed in the first pass only;
      // otherwise they would hold each realisation three times.
      if (tile_rows == 1) memory.add(x.data());
    }
    // Once the last realisation is added, the scratch file holds 11 realisations of 2 variables on
    // 9 * 7 = 63 nodes as floats: 5544 bytes. Nothing was kept back in memory.
    EXPECT_EQ(fs::file_size(scratch), 11u * 2 * 63 * sizeof(float));
    const Maps a = emitted(run, tiled);
    // Static, so the maps from memory are emitted once, in the first pass, and serve as the
    // reference for the later tile heights.
    static const Maps b = emitted(run, memory);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t v = 0; v < a.size(); ++v) {
      ASSERT_EQ(a[v].size(), b[v].size());
      // Compares bytes and not values within a tolerance: the tile height must not change even the
      // last bit.
      for (std::size_t i = 0; i < a[v].size(); ++i)
        EXPECT_EQ(0, std::memcmp(a[v][i].data(), b[v][i].data(), a[v][i].size() * sizeof(float)))
            << "variable " << v << " summary " << i << " tiles of " << tile_rows << " rows";
    }
  }
  EXPECT_FALSE(fs::exists(scratch));
}

// ---- whole outputs ---------------------------------------------------------------

class FieldOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef BANDSIM_NETCDF_EXE
    ::setenv("BANDSIM_NETCDF_HELPER", BANDSIM_NETCDF_EXE, 1);
#else
    // Skipping in SetUp leaves out the test body, so without the helper no test of this fixture
    // tries to write a netCDF file.
    GTEST_SKIP() << "bandsim-netcdf is not built (libnetcdf-dev)";
#endif
  }
  void TearDown() override { ::unsetenv("BANDSIM_NETCDF_HELPER"); }

  // Runs the sink over every realisation of run; returns the files written.
  std::vector<std::string> write(const FieldRun& run, OutputTuning t = {}) {
    // This is the order of calls a run goes through: begin, one add for each realisation in
    // ascending order, finish. The list of files is read after finish, when they have their final
    // names.
    OutputSink sink(t);
    sink.begin(run);
    for (int64_t k = run.simulation.first; k < run.simulation.first + run.simulation.realisations; ++k)
      sink.add(k, realisation(run, k).data());
    sink.finish();
    return sink.written();
  }

  // Returns names only. A directory not yet created counts as empty, which the tests of abandoned
  // and refused runs rely on.
  static std::set<std::string> files_in(const fs::path& d) {
    std::set<std::string> out;
    if (!fs::exists(d)) return out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  }

  testkit::TempDir dir;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n");
  // A string of blanks alone has no first character to start from, and returning here keeps npos
  // out of substr.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The values of variable name in ncdump's data section.
std::vector<double> ncdump_values(const std::string& cdl, const std::string& name) {
  std::vector<double> out;
  const std::size_t data = cdl.find("\ndata:\n");
  // The search starts at the data section, so the declarations in the header cannot match. The
  // leading line break and blank and the trailing equals sign bind the whole name: looking for cu
  // does not stop at cu_mean.
  const std::size_t at = cdl.find("\n " + name + " =", data);
  // An absent variable gives an empty list; the callers compare the list or check its size before
  // indexing.
  if (data == std::string::npos || at == std::string::npos) return out;
  const std::size_t eq = cdl.find('=', at);
  const std::string list = cdl.substr(eq + 1, cdl.find(';', eq) - eq - 1);
  // ncdump prints a missing value as an underscore, which stod cannot convert; the exception would
  // fail the test, so no gap passes unnoticed.
  for (const std::string& t : testkit::split(list, ',')) out.push_back(std::stod(trim(t)));
  return out;
}

TEST_F(FieldOutputs, EnsembleNcReadsBackWithNcdump) {
#ifndef BANDSIM_NCDUMP
  GTEST_SKIP() << "ncdump is not installed (netcdf-bin)";
#else
  const FieldRun run = small_run(dir / "out");
  write(run, OutputTuning{1, 1, 2, false});  // quantiles tile by tile, one row at a time
  const std::string nc = dir / "out/ensemble.nc";
  const auto kind = testkit::run_process({BANDSIM_NCDUMP, "-k", nc}, dir.path());
  EXPECT_EQ(trim(kind.out), "netCDF-4");
  // The -s option adds the special attributes to the header, such as _ChunkSizes and
  // _DeflateLevel, which are properties of the storage and not ordinary attributes.
  const auto head = testkit::run_process({BANDSIM_NCDUMP, "-hs", nc}, dir.path());
  ASSERT_EQ(head.status, 0) << head.err;
  // Header lines go into a set without their indentation, so the checks do not depend on the order
  // in which variables and attributes were defined.
  std::set<std::string> lines;
  for (const std::string& l : testkit::split(head.out, '\n')) lines.insert(trim(l));
  for (const char* want : {"realization = 6 ;",
                           "y = 4 ;",
                           "x = 5 ;",
                           "double x(x) ;",
                           "double y(y) ;",
                           "x:standard_name = \"projection_x_coordinate\" ;",
                           "x:units = \"m\" ;",
                           "y:standard_name = \"projection_y_coordinate\" ;",
                           "int crs ;",
                           "crs:grid_mapping_name = \"transverse_mercator\" ;",
                           "crs:longitude_of_central_meridian = 3. ;",
                           "crs:false_easting = 500000. ;",
                           "float cu(realization, y, x) ;",
                           "cu:units = \"%\" ;",
                           "cu:grid_mapping = \"crs\" ;",
                           "cu:_ChunkSizes = 1, 4, 5 ;",
                           "cu:_DeflateLevel = 1 ;",
                           "cu:_Shuffle = \"true\" ;",
                           "float zn(realization, y, x) ;",
                           "float cu_mean(y, x) ;",
                           "float cu_variance(y, x) ;",
                           "cu_variance:units = \"(%)^2\" ;",
                           "float cu_q0p1(y, x) ;",
                           "float cu_q0p9(y, x) ;",
                           "float cu_p_gt_0p5(y, x) ;",
                           "float cu_p_gt_1(y, x) ;",
                           "cu_p_gt_0p5:units = \"1\" ;",
                           "float zn_q0p5(y, x) ;",
                           ":Conventions = \"CF-1.8\" ;",
                           "realization:standard_name = \"realization\" ;"}) {
    EXPECT_TRUE(lines.count(want)) << "missing: " << want << "\n" << head.out;
  }
  EXPECT_NE(head.out.find("crs:crs_wkt = \"PROJCS[\\\"WGS 84 / UTM zone 31N\\\""), std::string::npos) << head.out;
  // zn has no thresholds, so no exceedance variable may exist for it.
  EXPECT_EQ(head.out.find("zn_p_gt"), std::string::npos);

  // Nine significant digits identify a float and seventeen a double, so the printed text loses
  // nothing and the values can be compared for equality after a cast to float.
  const auto dump =
      testkit::run_process({BANDSIM_NCDUMP, "-p", "9,17", "-v", "x,y,realization,cu,zn_mean,cu_q0p9", nc}, dir.path());
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The coordinates are those of cell centres: 500000 + 10 * (c + 0.5), so 500005 for column 0.
  EXPECT_EQ(ncdump_values(dump.out, "x"), (std::vector<double>{500005, 500015, 500025, 500035, 500045}));
  EXPECT_EQ(ncdump_values(dump.out, "y"), (std::vector<double>{4100010, 4100030, 4100050, 4100070}));
  EXPECT_EQ(ncdump_values(dump.out, "realization"), (std::vector<double>{3, 4, 5, 6, 7, 8}));
  const std::vector<double> cu = ncdump_values(dump.out, "cu");
  ASSERT_EQ(cu.size(), 6u * 20u);
  // Realisation 5 (the third), row 2 (y = 4100050), column 4.
  EXPECT_EQ(static_cast<float>(cu[2 * 20 + 2 * 5 + 4]), static_cast<float>(value(5, 0, 2, 4)));
  const std::vector<double> zn_mean = ncdump_values(dump.out, "zn_mean");
  ASSERT_EQ(zn_mean.size(), 20u);
  // Index 3 * 5 + 1 is row 3, column 1. The mean is accumulated over the realisations, so it is
  // compared within a tolerance, unlike the quantile below.
  EXPECT_NEAR(zn_mean[3 * 5 + 1], expected(run, 1, 3, 1)[0], 1e-6);
  const std::vector<double> q9 = ncdump_values(dump.out, "cu_q0p9");
  ASSERT_EQ(q9.size(), 20u);
  EXPECT_EQ(static_cast<float>(q9[1 * 5 + 3]), static_cast<float>(expected(run, 0, 1, 3)[4]));
#endif
}

TEST_F(FieldOutputs, EnsembleNcOfManyChunksHoldsEveryValue) {
#ifndef BANDSIM_NCDUMP
  GTEST_SKIP() << "ncdump is not installed (netcdf-bin)";
#else
  // 2 x 3 chunks of 256 x 256, those of the east column and the north row
  // partly outside the grid.
  FieldRun run = small_run(dir / "out", 2);
  // 300 columns are one full chunk and 44 columns of a second; 520 rows are two full chunks and 8
  // rows of a third. Values placed wrongly at a chunk's edge would show up in the comparison of
  // all nodes.
  run.grid.columns = 300;
  run.grid.rows = 520;
  run.variables.resize(1);
  run.output.geotiff = {};
  write(run);
  const auto dump = testkit::run_process(
      {BANDSIM_NCDUMP, "-s", "-p", "9,17", "-v", "cu,cu_q0p9", dir / "out/ensemble.nc"}, dir.path());
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("cu:_ChunkSizes = 1, 256, 256 ;"), std::string::npos);
  const std::vector<double> cu = ncdump_values(dump.out, "cu");
  ASSERT_EQ(cu.size(), 2u * 520u * 300u);
  // Mismatches are counted and checked once, so a fault that affects many of the 312000 values
  // gives one message and not thousands.
  std::size_t wrong = 0;
  for (int64_t k = 0; k < 2; ++k)
    for (int64_t r = 0; r < 520; ++r)
      for (int64_t c = 0; c < 300; ++c)
        wrong += static_cast<float>(cu[static_cast<std::size_t>((k * 520 + r) * 300 + c)]) !=
                 static_cast<float>(value(3 + k, 0, r, c));
  EXPECT_EQ(wrong, 0u);
  // A summary, written the same way.
  const std::vector<double> q9 = ncdump_values(dump.out, "cu_q0p9");
  ASSERT_EQ(q9.size(), 520u * 300u);
  wrong = 0;
  for (int64_t r = 0; r < 520; ++r)
    for (int64_t c = 0; c < 300; ++c)
      wrong += static_cast<float>(q9[static_cast<std::size_t>(r * 300 + c)]) !=
               static_cast<float>(expected(run, 0, r, c)[4]);
  EXPECT_EQ(wrong, 0u);
#endif
}

TEST_F(FieldOutputs, XarrayOpensTheEnsembleGeoreferenced) {
  const std::string python = "/usr/bin/python3";
  // The import is tried in the very interpreter that will run the script, so a missing module or a
  // missing interpreter leads to a skip and not to a failure.
  if (testkit::run_process({python, "-c", "import xarray, netCDF4"}, dir.path()).status != 0)
    GTEST_SKIP() << "python3-xarray and python3-netcdf4 are not installed";
  write(small_run(dir / "out"));
  // Passes the path as an argument and prints facts on fixed lines, which are compared as text
  // below. rioxarray is optional: without it the last line says so and only the georeferencing
  // check is left out.
  const std::string script =
      "import sys, xarray\n"
      "ds = xarray.open_dataset(sys.argv[1])\n"
      "print(ds['cu'].dims, ds['cu'].attrs['units'], ds['cu'].encoding['chunksizes'])\n"
      "print(float(ds['x'][0]), float(ds['y'][-1]), int(ds['realization'][0]))\n"
      "print(ds['cu_p_gt_0p5'].dims, ds['cu'].attrs.get('grid_mapping'))\n"
      "try:\n"
      "    import rioxarray\n"
      "    print(ds.rio.crs.to_epsg(), ds.rio.transform()[0], ds.rio.bounds())\n"
      "except ImportError:\n"
      "    print('no rioxarray')\n";
  const auto r = testkit::run_process({python, "-c", script, dir / "out/ensemble.nc"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = testkit::split(r.out, '\n');
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "('realization', 'y', 'x') % (1, 4, 5)");
  // The first x, the last y and the first realisation number: 500000 + 5, 4100000 + 3.5 * 20 and
  // 3.
  EXPECT_EQ(lines[1], "500005.0 4100070.0 3");
  EXPECT_EQ(lines[2], "('y', 'x') crs");
  if (lines[3] != "no rioxarray") {
    // The bounds are cell edges, half a cell beyond the outer centres: 5 columns of 10 reach
    // 500050 and 4 rows of 20 reach 4100080.
    EXPECT_EQ(lines[3], "32631 10.0 (500000.0, 4100000.0, 500050.0, 4100080.0)");
  }
}

TEST_F(FieldOutputs, GeoTiffsReadBackWithGdalinfo) {
  const std::string gdalinfo = "/usr/bin/gdalinfo";
  if (::access(gdalinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "gdalinfo is not installed (gdal-bin)";
  const FieldRun run = small_run(dir / "out");
  write(run);
  // p_gt_0p5 gives a file for cu alone, since zn has no thresholds, and the two realisations asked
  // for share one file per variable as bands.
  EXPECT_EQ(files_in(dir / "out"),
            (std::set<std::string>{"ensemble.nc", "cu_mean.tif", "zn_mean.tif", "cu_q0p1.tif", "zn_q0p1.tif",
                                   "cu_p_gt_0p5.tif", "cu_realisations.tif", "zn_realisations.tif"}));
  const auto info = testkit::run_process({gdalinfo, dir / "out/cu_mean.tif"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  // A GeoTIFF counts its lines from the north, the grid its rows from the south. The origin is
  // therefore the north edge, 4100000 + 4 * 20 = 4100080, and the pixel height is negative.
  for (const char* want : {"Driver: GTiff/GeoTIFF", "Size is 5, 4", "ID[\"EPSG\",32631]]",
                           "Origin = (500000.000000000000000,4100080.000000000000000)",
                           "Pixel Size = (10.000000000000000,-20.000000000000000)", "AREA_OR_POINT=Area",
                           "Upper Left  (  500000.000, 4100080.000)", "Lower Right (  500050.000, 4100000.000)",
                           "Type=Float32", "Description = mean of cu over the realisations", "Unit Type: %"}) {
    EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
  }
  // The first pixel is the north-west node: row 3, column 0.
  const auto at =
      testkit::run_process({"/usr/bin/gdallocationinfo", "-valonly", dir / "out/cu_q0p1.tif", "0", "0"}, dir.path());
  ASSERT_EQ(at.status, 0) << at.err;
  EXPECT_NEAR(std::stod(at.out), expected(run, 0, 3, 0)[2], 1e-6);
  const auto real = testkit::run_process({gdalinfo, dir / "out/zn_realisations.tif"}, dir.path());
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_NE(real.out.find("Band 2 Block=5x1 Type=Float32"), std::string::npos) << real.out;
  EXPECT_NE(real.out.find("Description = realisation:4"), std::string::npos) << real.out;
  // Two realisations were asked for, so a third band would mean that others of the run had been
  // written too.
  EXPECT_EQ(real.out.find("Band 3"), std::string::npos) << real.out;
  const auto px = testkit::run_process(
      {"/usr/bin/gdallocationinfo", "-valonly", "-b", "2", dir / "out/zn_realisations.tif", "4", "1"}, dir.path());
  EXPECT_EQ(std::stof(px.out), static_cast<float>(value(4, 1, 2, 4)));
}

TEST_F(FieldOutputs, SameBytesForAnyNumberOfThreads) {
  FieldRun run = small_run(dir / "t1", 7);
  run.grid.columns = 100;  // enough nodes to be shared out
  run.grid.rows = 80;
  run.output.plots = true;
  // The reference run uses one thread and the default treatment of the quantiles; the second run
  // changes the threads and the tiles at the same time.
  write(run, OutputTuning{0, 0, 1, false});
  // The directory also differs between the two runs, so the files must not contain its name if
  // their bytes are to agree.
  run.output.dir = dir / "t7";
  write(run, OutputTuning{1, 3, 7, false});  // and the quantiles read back in tiles of 3 rows
  const std::set<std::string> files = files_in(dir / "t1");
  EXPECT_EQ(files, files_in(dir / "t7"));
  // Guards the comparison below: two empty directories would also have equal sets of files.
  EXPECT_GT(files.size(), 20u);
  for (const std::string& f : files) {
    EXPECT_TRUE(testkit::read_file(dir / ("t1/" + f)) == testkit::read_file(dir / ("t7/" + f))) << f;
  }
}

TEST(FieldGeoTiff, BigTiffAndWktOnlyCrsReadBackWithGdalinfo) {
  const std::string gdalinfo = "/usr/bin/gdalinfo";
  if (::access(gdalinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "gdalinfo is not installed (gdal-bin)";
  const testkit::TempDir dir;
  FieldGrid g = small_run(dir.path().string()).grid;
  // The CRS of EPSG:32631 as a WKT text without its code: a user-defined CRS.
  std::string wkt = crs_of("EPSG:32631").wkt;
  // Cuts at the last authority entry, the one of the projected system itself, and puts back the
  // closing bracket lost with it. Authority entries nested further in stay.
  wkt = wkt.substr(0, wkt.rfind(",AUTHORITY[")) + "]";
  const Crs crs = crs_of(wkt);
  // An epsg of 0 means no code was found, which makes the writer describe the CRS without one;
  // with a code the test would not reach that path.
  ASSERT_EQ(crs.epsg, 0);
  for (const bool big : {true, false}) {
    const std::string path = dir / (big ? "big.tif" : "wkt.tif");
    GeoTiffWriter w(path, g, crs, {"a", "b"}, "m", big);
    std::vector<float> row(5);
    for (std::size_t b = 0; b < 2; ++b) {
      for (int64_t r = 0; r < 4; ++r) {  // rows in no particular order
        // As r goes from 0 to 3 this gives rows 0, 3, 2, 1: each row once, but neither in file
        // order nor in grid order.
        const int64_t rr = (r * 3) % 4;
        // The value spells out its place: band index in the hundreds, row in the tens, column in
        // the units. Second band, row 3, column 4 is 100 + 30 + 4 = 134.
        for (int64_t c = 0; c < 5; ++c) row[static_cast<std::size_t>(c)] = static_cast<float>(100 * b + 10 * rr + c);
        w.put_rows(b, rr, 1, row.data());
      }
    }
    // The file must be finished before another program opens it.
    w.finish();
    const auto info = testkit::run_process({gdalinfo, path}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* want :
         {"Size is 5, 4", "Pixel Size = (10.000000000000000,-20.000000000000000)",
          "Upper Left  (  500000.000, 4100080.000)", "UTM zone 31N", "Band 2 Block=5x1 Type=Float32"})
      EXPECT_NE(info.out.find(want), std::string::npos) << (big ? "BigTIFF: " : "TIFF: ") << want << "\n" << info.out;
    const auto px =
        testkit::run_process({"/usr/bin/gdallocationinfo", "-valonly", "-b", "2", path, "4", "0"}, dir.path());
    EXPECT_EQ(trim(px.out), "134");  // band 2, north row (row 3), column 4
  }
}

TEST_F(FieldOutputs, AbandonedRunLeavesNoFile) {
  FieldRun run = small_run(dir / "out");
  run.output.plots = true;
  // Stops once right after begin, with no realisation added, and once in the middle of the
  // ensemble, when the scratch file already holds values.
  for (const int stop_after : {0, 2}) {
    OutputSink sink(OutputTuning{1, 0, 1, false});  // with the scratch file of the quantiles
    sink.begin(run);
    for (int64_t k = 3; k < 3 + stop_after; ++k) sink.add(k, realisation(run, k).data());
    EXPECT_FALSE(files_in(dir / "out").empty());  // the part files
    // abandon takes the place of finish: it has to remove the part files of the pictures and the
    // GeoTIFFs as well as the ensemble and the scratch file.
    sink.abandon();
    EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{}) << "after " << stop_after << " realisations";
  }
  // A finished run leaves only final names.
  write(run, OutputTuning{1, 0, 1, false});
  for (const std::string& f : files_in(dir / "out")) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

TEST_F(FieldOutputs, RefusesWhatItCannotWrite) {
  // change alters one setting of an otherwise valid run, so the refusal can be put down to that
  // setting alone. The lambdas capture nothing, which lets them convert to a plain function
  // pointer.
  struct Case {
    const char* what;
    void (*change)(FieldRun&);
    const char* message;
  };
  const Case cases[] = {
      {"unknown EPSG code", [](FieldRun& r) { r.grid.crs = "EPSG:27700"; },
       "crs 'EPSG:27700': bandsim knows the EPSG codes 4326, 3857, 32601-32660 and 32701-32760"},
      {"neither code nor WKT", [](FieldRun& r) { r.grid.crs = "utm31"; }, "crs 'utm31' is neither"},
      {"unknown summary", [](FieldRun& r) { r.output.geotiff = {"median"}; },
       "geotiff 'median' is not a summary of the run (realisation:K, mean, variance, q0p1"},
      {"realisation not run", [](FieldRun& r) { r.output.geotiff = {"realisation:9"}; },
       "geotiff 'realisation:9': the run makes realisations 3 to 8"},
      {"variable name unfit", [](FieldRun& r) { r.variables[1].name = "2zn"; }, "variable '2zn': outputs name"},
  };
  for (const Case& c : cases) {
    // The run is built anew for each case, so the alteration of one case does not carry over to
    // the next.
    FieldRun run = small_run(dir / "out");
    c.change(run);
    OutputSink sink;
    try {
      // The refusal must come from begin, before any realisation is computed. Only Failure is
      // caught; an exception of an unrelated type would escape and fail the test.
      sink.begin(run);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << c.what << ": " << f.what();
    }
    // abandon is called even though begin threw: it has to cope with a sink that was only partly
    // set up and still leave the directory empty.
    sink.abandon();
    EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{}) << c.what;
  }
}

TEST(FieldCrs, CodesOfTheTableMatchTheirDefinitions) {
  const Crs north = crs_of("EPSG:32631");
  EXPECT_EQ(north.epsg, 32631);
  EXPECT_NE(north.wkt.find("PARAMETER[\"central_meridian\",3]"), std::string::npos);
  EXPECT_NE(north.wkt.find("PARAMETER[\"false_northing\",0]"), std::string::npos);
  const Crs south = crs_of("EPSG:32760");
  EXPECT_NE(south.wkt.find("UTM zone 60S"), std::string::npos);
  // The central meridian of a UTM zone is 6 * zone - 183: 3 degrees for zone 31 and 177 for zone
  // 60. Zones of the southern hemisphere add a false northing of 10000000, those of the northern
  // hemisphere none.
  EXPECT_NE(south.wkt.find("PARAMETER[\"central_meridian\",177]"), std::string::npos);
  EXPECT_NE(south.wkt.find("PARAMETER[\"false_northing\",10000000]"), std::string::npos);
  EXPECT_TRUE(crs_of("EPSG:4326").geographic);
  EXPECT_EQ(crs_of("EPSG:3857").name, "WGS 84 / Pseudo-Mercator");
  // Feeds the WKT made from a code back in: the code and the name have to be recovered from the
  // text alone.
  const Crs wkt = crs_of(north.wkt);
  EXPECT_EQ(wkt.epsg, 32631);
  EXPECT_EQ(wkt.name, "WGS 84 / UTM zone 31N");
  // An empty CRS is accepted and stays empty; it is not an error like the unknown codes and texts
  // refused above.
  EXPECT_TRUE(crs_of("").wkt.empty());
  // Where GDAL is installed, each code's WKT is the CRS GDAL knows by it.
  if (::access("/usr/bin/gdalsrsinfo", X_OK) != 0) return;
  const testkit::TempDir dir;
  for (const char* code :
       {"EPSG:32601", "EPSG:32631", "EPSG:32660", "EPSG:32701", "EPSG:32760", "EPSG:4326", "EPSG:3857"}) {
    // Both definitions are turned into PROJ strings before they are compared, so differences in
    // the wording or layout of the WKT do not matter, only the projection and its parameters.
    const auto ours = testkit::run_process({"/usr/bin/gdalsrsinfo", "-o", "proj4", crs_of(code).wkt}, dir.path());
    const auto gdal = testkit::run_process({"/usr/bin/gdalsrsinfo", "-o", "proj4", code}, dir.path());
    ASSERT_EQ(ours.status, 0) << code << ours.err;
    EXPECT_EQ(trim(ours.out), trim(gdal.out)) << code;
  }
}

// ---- pictures -------------------------------------------------------------------------

std::string find_chromium() {
  // Takes the first of the two paths that is executable; the empty string tells the caller to skip
  // the browser part.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

TEST_F(FieldOutputs, IndexLoadsEveryPictureInChromium) {
  FieldRun run = small_run(dir / "out", 20);
  run.grid.columns = 60;
  run.grid.rows = 40;
  run.output.plots = true;
  run.output.geotiff = {};
  write(run);
  const std::set<std::string> files = files_in(dir / "out");
  for (const char* f :
       {"index.html", "cu_realisation_3_map.svg", "cu_mean_map.svg", "zn_q0p5_map.svg", "cu_p_gt_1_map.svg",
        "cu_variogram.svg", "zn_variogram.svg", "cu_zn_cross_variogram.svg", "cu_histogram.svg", "zn_histogram.svg"})
    EXPECT_TRUE(files.count(f)) << f;
  const std::string index = testkit::read_file(dir / "out/index.html");
  const int images = testkit::count_of(index, "<img ");
  // In the sum, 7 and 5 are the summary maps of cu and zn, 3 the two variograms and the cross
  // variogram, and the last 2 the histograms; the first 2 are left for the realisation maps. That
  // makes 19.
  EXPECT_EQ(images, 2 + 7 + 5 + 3 + 2);
  const std::string chromium = find_chromium();
  // The skip comes after the checks of the files and of the image count, so those run even where
  // no browser is installed.
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  // The page with a probe that records, once loaded, the images that did not load.
  std::string probe = index;
  // The script goes in right after the 6 characters of the head tag, so its listener is registered
  // before any image is parsed. It runs on the load event, when an image that failed has a natural
  // width of 0, and leaves its findings in an element that appears in the dumped page.
  probe.insert(probe.find("<head>") + 6,
               "<script>window.addEventListener('load', function () { var bad = [];"
               " for (var i = 0; i < document.images.length; ++i) { var m = document.images[i];"
               " if (!m.complete || m.naturalWidth === 0) bad.push(m.getAttribute('src')); }"
               " var p = document.createElement('pre'); p.id = 'probe';"
               " p.textContent = 'images=' + document.images.length + ' bad=[' + bad.join(',') + ']';"
               " document.body.appendChild(p); });</script>");
  // The probe page lies next to index.html so that relative image paths resolve as they do for the
  // real page.
  testkit::write_file(dir / "out/probe.html", probe);
  // The browser runs under timeout, so one that hangs ends with a nonzero status after 120 seconds
  // and does not block the tests.
  std::vector<std::string> cmd = {"timeout",
                                  "120",
                                  chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-dev-shm-usage",
                                  "--no-first-run",
                                  "--virtual-time-budget=10000",
                                  "--user-data-dir=" + (dir / "profile"),
                                  "--dump-dom",
                                  "file://" + (dir / "out/probe.html")};
  // Chromium refuses to start its sandbox as root. Index 4 is just behind the --headless argument;
  // the option must come after the program's own path, or timeout would receive it.
  if (::geteuid() == 0) cmd.insert(cmd.begin() + 4, "--no-sandbox");
  const auto r = testkit::run_process(cmd, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("<pre id=\"probe\">");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  // The opening tag is 16 characters long, so the text compared begins right after it. Both the
  // number of images and the empty list of failures must agree.
  EXPECT_EQ(r.out.substr(at + 16, r.out.find("</pre>", at) - at - 16), "images=" + std::to_string(images) + " bad=[]");
}

TEST(FieldPicturesVario, ExperimentalVariogramsFollowTheirDefinition) {
  // Realisations linear along x: z = a k c, so gamma(h) at an eastward
  // lag of h columns is (a k h)^2 / 2, zero northward.
  const testkit::TempDir dir;
  FieldRun run = small_run(dir.path().string(), 3);
  run.grid.columns = 50;
  run.grid.rows = 30;
  // A second variable -3 times the first and a third constant: the cross
  // variograms are -3 and 0 times the first's variogram.
  run.variables.push_back({"pb", "", 0.0});
  run.model.nvar = 3;
  // With three variables the flat sill needs nine values; this is the identity matrix.
  run.model.structures[0].sill = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  FieldPictures p(run, crs_of(run.grid.crs));
  const auto nn = static_cast<std::size_t>(run.grid.nodes());
  // All three variables start at 5; the loops below overwrite the first two, which leaves the
  // third constant.
  std::vector<double> z(3 * nn, 5.0);
  for (int64_t k = 1; k <= 3; ++k) {
    for (int64_t r = 0; r < run.grid.rows; ++r) {
      for (int64_t c = 0; c < run.grid.columns; ++c) {
        z[static_cast<std::size_t>(r * 50 + c)] = 0.1 * static_cast<double>(k * c);
        z[nn + static_cast<std::size_t>(r * 50 + c)] = -0.3 * static_cast<double>(k * c);
      }
    }
    p.add(k, z.data());
  }
  // The first argument selects the direction: 2 is checked as east and 0 as north, where the field
  // does not change. The other two are the variables, and with 1 in second place the cross
  // variogram is read.
  const auto cross = p.curve(2, 1, 0);
  const auto zero = p.curve(1, 2, 0);
  const auto east = p.curve(2, 0, 0);
  const auto north = p.curve(0, 0, 0);
  for (std::size_t l = 0; l < east.lag.size(); ++l) {
    // Lags are numbered from 1 in lag_cells, while the curve's vectors start at 0. The distance is
    // in columns, and the curve's lag is in metres, at 10 a cell.
    const double h = static_cast<double>(p.lag_cells(static_cast<int>(l + 1)));
    EXPECT_DOUBLE_EQ(east.lag[l], 10.0 * h);
    // The mean over k = 1, 2, 3 of (0.1 k h)^2 / 2. At h = 1 it is 0.01 * 14 / 6, about 0.0233.
    const double mean = (0.01 * h * h * (1 + 4 + 9)) / 2 / 3;
    EXPECT_NEAR(east.mean[l], mean, 1e-5 * mean);
    // The 95th percentile of three values falls at position 2 * 0.95 = 1.9, nine tenths of the way
    // from the second to the third. Their k^2 are 4 and 9, so the factor is 8.5 and the percentile
    // at h = 1 is 0.0425.
    EXPECT_NEAR(east.p95[l], 0.01 * h * h * (4 + (9 - 4) * 0.9) / 2, 1e-4 * mean);
    EXPECT_DOUBLE_EQ(north.mean[l], 0.0);
    EXPECT_DOUBLE_EQ(east.model[l], run.model.variogram(0, 0, 10.0 * h, 0.0));
    EXPECT_NEAR(cross.mean[l], -3.0 * mean, 1e-5 * mean);
    EXPECT_DOUBLE_EQ(zero.mean[l], 0.0);
  }
}

// A conditioned run of one variable on a 50 x 30 grid with four samples of
// values 1 to 4 (the last outside the grid) and a normal-score transform of
// linear tails down to 0 and up to 5.
FieldRun transformed_run(const testkit::TempDir& dir) {
  FieldRun run = small_run(dir.path().string(), 3);
  run.grid.columns = 50;
  run.grid.rows = 30;
  run.variables = {{"cu", "%", 0.0}};
  run.model.nvar = 1;
  // The sill is cut to one value together with nvar, because the matrix has to match the number of
  // variables.
  run.model.structures[0].sill = {1.0};
  run.output.thresholds.clear();
  const fs::path csv = dir.path() / "samples.csv";
  // The grid covers 500 by 600 from its origin, so x ends at 500500; the fourth sample at x =
  // 600000 is outside but still counts in the transform.
  testkit::write_file(csv, "east,north,Cu\n500005,4100010,1\n500125,4100230,2\n500345,4100570,3\n600000,4100010,4\n");
  // The variable cu is read from the column Cu: the names in the run and in the file are kept
  // apart on purpose by the mapping.
  run.data = FieldData{csv.string(), "east", "north", {{"cu", "Cu"}}, ""};
  bandsim::transform::NormalScoreSpec t;
  t.min = 0.0;
  t.max = 5.0;
  run.transforms["cu"] = t;
  return run;
}

TEST(FieldPicturesTransform, HistogramReferenceIsTheBackTransformedNormal) {
  // Four samples of equal weight: the transform's cumulative distribution is
  // 1/8, 3/8, 5/8, 7/8 at the samples, its scores linear between them
  // (half-way between 2 and 3 the score is 0) and linear in the value
  // within the tails down to 0 and up to 5. The model of the normal scores
  // (mean 0, sill 1) would give Phi(2) = 0.977 at 2.
  const testkit::TempDir dir;
  const FieldRun run = transformed_run(dir);
  const FieldPictures p(run, crs_of(run.grid.crs));
  const double z125 = -1.1503493803760079, z375 = -0.31863936396437514;  // Phi^-1(1/8), Phi^-1(3/8)
  // At 1.5, half-way between the samples 1 and 2, it is the score that is averaged and not the
  // probability: Phi(-0.734) is about 0.231, where averaging 1/8 and 3/8 would give 0.25.
  const double phi_mid = 0.5 * std::erfc(-0.5 * (z125 + z375) / std::sqrt(2.0));
  // In the lower tail 0.5 is half of the way from 0 to 1 and gets half of 1/8; in the upper tail
  // 4.5 is half of the way from 4 to 5 and gets 7/8 + 1/16 = 0.9375.
  const std::vector<std::pair<double, double>> cases = {{0.5, 0.0625}, {1.0, 0.125}, {1.5, phi_mid}, {2.0, 0.375},
                                                        {2.5, 0.5},    {3.0, 0.625}, {4.5, 0.9375}};
  for (const auto& [x, cdf] : cases) EXPECT_NEAR(p.reference_cdf(0, x), cdf, 1e-9) << "at " << x;
  // The bins cover every sample.
  double lo = 0.0, w = 0.0;
  p.histogram_bins(0, lo, w);
  EXPECT_LE(lo, 1.0);
  // The histogram has 60 bins of width w from lo, so its upper end must reach the largest sample,
  // 4.
  EXPECT_GE(lo + 60 * w, 4.0);
}

TEST(FieldPicturesTransform, VariogramsAreOfTheNormalScoresAndMapsMarkTheSamples) {
  // Realisations whose normal scores are y = 0.02 k c: their variogram
  // eastward is (0.02 k h)^2 / 2 whatever the back transform made of them.
  const testkit::TempDir dir;
  const FieldRun run = transformed_run(dir);
  FieldPictures p(run, crs_of(run.grid.crs));
  // Built from the same four sample values and the same specification as the run's transform, so
  // that the pictures can undo back() and recover the scores chosen here.
  const bandsim::transform::NormalScore ns(std::vector<double>{1, 2, 3, 4}, {}, run.transforms.at("cu"));
  const auto nn = static_cast<std::size_t>(run.grid.nodes());
  std::vector<double> z(nn);
  for (int64_t k = 1; k <= 3; ++k) {
    // i % 50 is the column, the grid having 50 of them. The scores go from 0 to 0.02 * 3 * 49 =
    // 2.94, which reaches into the upper tail.
    for (std::size_t i = 0; i < nn; ++i) z[i] = ns.back(0.02 * static_cast<double>(k * static_cast<int64_t>(i % 50)));
    p.add(k, z.data());
  }
  const auto east = p.curve(2, 0, 0);
  for (std::size_t l = 0; l < east.lag.size(); ++l) {
    const double h = static_cast<double>(p.lag_cells(static_cast<int>(l + 1)));
    // The same average as for a linear field in the untransformed test, with (0.02)^2 = 0.0004: at
    // h = 1 it is 0.0004 * 14 / 6. A variogram of the back-transformed values would not follow it.
    const double mean = (0.0004 * h * h * (1 + 4 + 9)) / 2 / 3;
    EXPECT_NEAR(east.mean[l], mean, 1e-5 * mean);
  }
  const std::vector<std::string> names = p.write(dir.path().string());
  auto body = [&](const std::string& name) {
    // FieldPictures writes under names ending in .part; giving the files their final names is not
    // done by write, so the test opens them by the part name.
    std::ifstream f(dir.path() / (name + ".part"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  // Three samples lie within the grid.
  EXPECT_EQ(count(body("cu_realisation_1_map.svg"), "<circle class=\"sample\""), 3u);
  EXPECT_EQ(count(body("cu_mean_map.svg"), "<circle class=\"sample\""), 3u);
  const std::string hist = body("cu_histogram.svg");
  EXPECT_NE(hist.find("the back-transformed standard normal"), std::string::npos);
  // The histogram marks all four samples, since the one outside the grid also shapes the
  // distribution, whereas the maps can show only three.
  EXPECT_EQ(count(hist, "<line class=\"sample\""), 4u);
  EXPECT_NE(body("cu_variogram.svg").find("the normal scores of the realisations"), std::string::npos);
}

TEST(FieldPicturesTransform, AMergeWithoutTheDataFileTakesTheSamplesFromThePart) {
  const testkit::TempDir dir, elsewhere;
  const FieldRun run = transformed_run(dir);
  FieldPictures p(run, crs_of(run.grid.crs));
  std::vector<double> z(static_cast<std::size_t>(run.grid.nodes()));
  // The grid has 1500 nodes, so the values run from 0.5 to about 2.0, inside the limits of 0 and 5
  // that the transform has to work with.
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = 0.5 + 0.001 * static_cast<double>(i % 4000);
  p.add(1, z.data());
  std::vector<unsigned char> saved;
  p.save(saved);
  FieldRun moved = run;
  // Points to a file that does not exist, as when the parts are merged where the samples are not
  // at hand.
  moved.data->file = (elsewhere.path() / "samples.csv").string();
  FieldPictures q(moved, crs_of(run.grid.crs));
  // Constructing q without the samples is allowed; the error is raised only when the pictures are
  // written, which leaves time for restore to supply them.
  EXPECT_THROW(q.write(elsewhere.path().string()), Failure);  // no samples yet
  q.restore(saved.data(), saved.size());
  // 2.5 is half-way between the samples 2 and 3, where the score is 0, so 0.5 shows that the
  // transform was rebuilt from the saved samples.
  EXPECT_NEAR(q.reference_cdf(0, 2.5), 0.5, 1e-9);
  p.write(dir.path().string());
  q.write(elsewhere.path().string());
  auto body = [](const fs::path& f) {
    std::ifstream in(f.string() + ".part");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The same picture, but for the data file's name at its foot.
  const std::string merged = body(elsewhere.path() / "cu_histogram.svg"), own = body(dir.path() / "cu_histogram.svg");
  // Only the text ahead of the data file's name is compared, because the two runs name different
  // paths there.
  EXPECT_EQ(merged.substr(0, merged.find(" samples of cu in ")), own.substr(0, own.find(" samples of cu in ")));
}

}  // namespace
