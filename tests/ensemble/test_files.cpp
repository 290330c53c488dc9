// The ensemble's export files read back: realisations.gslib (layout,
// streaming through the part file, failures), summary.csv, summary.gslib
// and the ESRI ASCII grids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/ensemble/files.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/output/export.hpp"
#include "ensemble/classic_export.hpp"
#include "ensemble/fixture.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bandsim;
using testkit::read_file;
using testkit::TempDir;
using testkit::text_lines;

// Realisation i holds 1000 i + 100 k + 10 r + c for variable k at (r, c).
RealisationOutcome numbered(const Deck& d, int32_t i) {
  return fixture::outcome(
      d, i, [i](int32_t k, int32_t r, int32_t c) { return static_cast<float>(1000 * i + 100 * k + 10 * r + c); });
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(RealisationFile, TwoRealisationsOfTwoVariablesInGslibOrder) {
  TempDir dir;
  const Deck d = fixture::deck(2, 2, 3);
  {
    RealisationFileWriter w(dir.path().string(), d, 7, 2);
    EXPECT_TRUE(fs::exists(dir / "realisations.gslib.part"));
    w.append(numbered(d, 7));
    auto r8 = numbered(d, 8);
    r8.fields.zgrid(1, 1, 1) = 0.1f;  // %.9g: 0.100000001
    w.append(r8);
    w.commit();
  }
  EXPECT_FALSE(fs::exists(dir / "realisations.gslib.part"));
  // Node centres: east 9.5 + c (xmn 10.5), north 20.5 - r (ymn of row 2:
  // 18.5). Rows 2 then 1, columns 1..3, realisation 7 then 8.
  const std::vector<std::string> expect{
      "bandsim transformed field: nx=3 xmn=10.5 xsiz=1 ny=2 ymn=18.5 ysiz=1 nz=1 realisations 7..8",
      "2",
      "var1",
      "var2",
      "7121 7221",
      "7122 7222",
      "7123 7223",
      "7111 7211",
      "7112 7212",
      "7113 7213",
      "8121 8221",
      "8122 8222",
      "8123 8223",
      "0.100000001 8211",
      "8112 8212",
      "8113 8213",
  };
  EXPECT_EQ(text_lines(read_file(dir / "realisations.gslib")), expect);
}

TEST(RealisationFile, GridDefinitionIsThatOfThePerStageFiles) {
  // A grid whose node centres round in single precision.
  TempDir dir;
  testkit::DeckSpec spec = fixture::conditioned(fixture::spec(1, 7, 13, 0.7f, 1.3f));
  spec.xmin = 0.3f;
  spec.ymax = 123.456f;
  const Deck d = testkit::read_deck(spec);
  {
    RealisationFileWriter w(dir.path().string(), d, 1, 1);
    w.append(numbered(d, 1));
    w.commit();
  }
  const std::string title = text_lines(read_file(dir / "realisations.gslib")).at(0);
  const std::string classic = classic::transformed_gslib_title(7, 13, 0.7f, 1.3f, 0.3f, 123.456f, dir.path().string());
  const std::string grid = classic.substr(classic.find(": nx="));
  ASSERT_EQ(title.rfind("bandsim conditioned field", 0), 0u) << title;
  EXPECT_EQ(title, "bandsim conditioned field" + grid + " realisations 1..1");
}

TEST(RealisationFile, LargerThanItsBuffer) {
  // 50 x 50 nodes of two variables, about 24 bytes a node: 25 realisations
  // pass 1 MiB, so the buffer is written out while realisations arrive.
  TempDir dir;
  const Deck d = fixture::deck(2, 50, 50);
  {
    RealisationFileWriter w(dir.path().string(), d, 1, 25);
    for (int32_t i = 1; i <= 25; ++i) w.append(numbered(d, i));
    w.commit();
  }
  const auto lines = text_lines(read_file(dir / "realisations.gslib"));
  ASSERT_EQ(lines.size(), 4u + 25u * 2500u);
  EXPECT_EQ(lines[4], "1601 1701");         // realisation 1, node (50, 1)
  EXPECT_EQ(lines[4 + 2499], "1160 1260");  // realisation 1, node (1, 50)
  EXPECT_EQ(lines[4 + 24 * 2500], "25601 25701");
  EXPECT_EQ(lines.back(), "25160 25260");
}

TEST(RealisationFile, FailuresLeaveNeitherPartNorFile) {
  const Deck d = fixture::deck(1, 2, 3);
  {  // A directory that is not there.
    TempDir dir;
    EXPECT_THROW(RealisationFileWriter((dir / "missing"), d, 1, 1), Failure);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
  {  // Every write fails (the part file leads to /dev/full); an older file goes too.
    TempDir dir;
    testkit::write_file(dir / "realisations.gslib", "older\n");
    fs::create_symlink("/dev/full", dir / "realisations.gslib.part");
    RealisationFileWriter w(dir.path().string(), d, 1, 1);
    w.append(numbered(d, 1));
    try {
      w.commit();
      ADD_FAILURE() << "commit succeeded on a full device";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("realisations.gslib': No space left on device"), std::string::npos)
          << f.what();
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
  {  // Fewer realisations than announced.
    TempDir dir;
    RealisationFileWriter w(dir.path().string(), d, 1, 3);
    w.append(numbered(d, 1));
    EXPECT_THROW(w.commit(), Failure);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
  {  // Out of order.
    TempDir dir;
    RealisationFileWriter w(dir.path().string(), d, 1, 3);
    EXPECT_THROW(w.append(numbered(d, 2)), Failure);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
  {  // Never committed (the run stopped).
    TempDir dir;
    {
      RealisationFileWriter w(dir.path().string(), d, 1, 1);
      w.append(numbered(d, 1));
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}

TEST(RealisationFile, PartFileIsOnTheListASignalRemoves) {
  TempDir dir;
  const Deck d = fixture::deck(1, 2, 3);
  RealisationFileWriter w(dir.path().string(), d, 1, 1);
  w.append(numbered(d, 1));
  ASSERT_TRUE(fs::exists(dir / "realisations.gslib.part"));
  remove_part_files();  // what the signal handler does
  EXPECT_FALSE(fs::exists(dir / "realisations.gslib.part"));
  EXPECT_THROW(w.commit(), Failure);
  EXPECT_TRUE(files_in(dir.path()).empty());
  // Committed files are off the list.
  RealisationFileWriter w2(dir.path().string(), d, 1, 1);
  w2.append(numbered(d, 1));
  w2.commit();
  remove_part_files();
  EXPECT_TRUE(fs::exists(dir / "realisations.gslib"));
}

// A summary with exact binary values: variable k, map m (0 mean, 1
// variance, 2 and 3 the quantiles, then the exceedances) at (r, c) holds
// 100 k + 10 m + r / 2 + c / 8, distinct for every map and node.
float summary_value(int32_t k, int32_t m, int32_t r, int32_t c) {
  return static_cast<float>(100 * k + 10 * m) + static_cast<float>(r) * 0.5f + static_cast<float>(c) * 0.125f;
}

EnsembleSummary hand_summary(const Deck& d) {
  EnsembleSummary s;
  s.first = 3;
  s.count = 4;
  s.nvar = 2;
  s.request.count = 4;
  s.request.first = 3;
  s.request.quantiles = {0.1, 0.5};
  s.request.quantile_text = {"0.1", "0.5"};
  s.request.thresholds = {{1, 1.5f, "1.5"}, {0, 0.0f, "0"}};
  for (int32_t k = 1; k <= 2; ++k) {
    VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    v.var = k;
    v.quantile.resize(2);
    v.thresholds = k == 1 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{1};
    v.exceed.resize(v.thresholds.size());
    std::vector<NodeMap*> maps{&v.mean, &v.variance, &v.quantile[0], &v.quantile[1]};
    for (auto& e : v.exceed) maps.push_back(&e);
    for (std::size_t m = 0; m < maps.size(); ++m) {
      for (int32_t r = 1; r <= d.NROW; ++r) {
        for (int32_t c = 1; c <= d.NCOL; ++c) maps[m]->z(r, c) = summary_value(k, static_cast<int32_t>(m), r, c);
      }
    }
  }
  return s;
}

TEST(SummaryFiles, CsvHeaderAndRows) {
  TempDir dir;
  const Deck d = fixture::deck(2, 2, 3);
  write_ensemble_exports(d, hand_summary(d), dir.path().string());
  const auto lines = text_lines(read_file(dir / "summary.csv"));
  ASSERT_EQ(lines.size(), 1u + 2u * 6u);
  EXPECT_EQ(lines[0], "variable,row,column,east,north,mean,variance,q0.1,q0.5,p>1.5,p>0");
  // Variable 1, node (1, 2) (east 11.5, north 19.5): maps 0..5 hold
  // 100 + 10 m + 0.5 + 0.25.
  EXPECT_EQ(lines[1 + 1], "1,1,2,11.5,19.5,100.75,110.75,120.75,130.75,140.75,150.75");
  // Variable 2, node (2, 3) (east 12.5, north 18.5): the threshold of
  // variable 1 is empty; 0 applies as its first (map 4).
  EXPECT_EQ(lines[1 + 6 + 5], "2,2,3,12.5,18.5,201.375,211.375,221.375,231.375,,241.375");
}

TEST(SummaryFiles, GslibAndAsciiGrids) {
  TempDir dir;
  const Deck d = fixture::deck(2, 2, 3);
  const auto written = write_ensemble_exports(d, hand_summary(d), dir.path().string());
  const std::vector<std::string> expect{"summary.csv",   "summary.gslib",     "mean_var1.asc",   "variance_var1.asc",
                                        "q0.1_var1.asc", "q0.5_var1.asc",     "pgt1.5_var1.asc", "pgt0_var1.asc",
                                        "mean_var2.asc", "variance_var2.asc", "q0.1_var2.asc",   "q0.5_var2.asc",
                                        "pgt0_var2.asc"};
  EXPECT_EQ(written, expect);
  for (const auto& n : expect) EXPECT_TRUE(fs::exists(dir / n)) << n;

  const auto g = text_lines(read_file(dir / "summary.gslib"));
  ASSERT_EQ(g.size(), 1u + 1u + 11u + 6u);
  EXPECT_EQ(g[0], "bandsim transformed summary: nx=3 xmn=10.5 xsiz=1 ny=2 ymn=18.5 ysiz=1 nz=1 realisations 3..6");
  EXPECT_EQ(g[1], "11");
  const std::vector<std::string> names(g.begin() + 2, g.begin() + 13);
  EXPECT_EQ(names,
            (std::vector<std::string>{"mean_var1", "variance_var1", "q0.1_var1", "q0.5_var1", "p>1.5_var1", "p>0_var1",
                                      "mean_var2", "variance_var2", "q0.1_var2", "q0.5_var2", "p>0_var2"}));
  // First node in GSLIB order: (2, 1): 1 + 0.125 past each map's base.
  EXPECT_EQ(g[13], "101.125 111.125 121.125 131.125 141.125 151.125 201.125 211.125 221.125 231.125 241.125");

  // Rows north to south; lower-left corner (9.5, 18.5).
  EXPECT_EQ(text_lines(read_file(dir / "pgt0_var2.asc")),
            (std::vector<std::string>{"ncols 3", "nrows 2", "xllcorner 10", "yllcorner 18", "cellsize 1",
                                      "NODATA_value -9999", "240.625 240.75 240.875", "241.125 241.25 241.375"}));
}

TEST(SummaryFiles, NoAsciiGridsForOblongCellsAndOneColumnPerText) {
  TempDir dir;
  const Deck d = fixture::deck(2, 2, 3, 1.0f, 2.0f);
  EnsembleSummary s = hand_summary(d);
  // The same text for each variable makes one column, filled on both.
  s.request.thresholds = {{1, 1.5f, "1.5"}, {2, 1.5f, "1.5"}};
  s.vars[0].thresholds = {0};
  s.vars[0].exceed.resize(1);
  s.vars[1].thresholds = {1};
  const auto written = write_ensemble_exports(d, s, dir.path().string());
  EXPECT_EQ(written, (std::vector<std::string>{"summary.csv", "summary.gslib"}));
  const auto lines = text_lines(read_file(dir / "summary.csv"));
  EXPECT_EQ(lines[0], "variable,row,column,east,north,mean,variance,q0.1,q0.5,p>1.5");
  EXPECT_EQ(testkit::split(lines[1], ',').size(), 10u);
  EXPECT_EQ(testkit::split(lines[1], ',')[9], "140.625");
  EXPECT_EQ(testkit::split(lines[7], ',')[9], "240.625");
}

TEST(SummaryFiles, UnwritableDirectoryThrowsAndLeavesNothing) {
  TempDir dir;
  const Deck d = fixture::deck(2, 2, 3);
  EXPECT_THROW(write_ensemble_exports(d, hand_summary(d), dir / "missing"), Failure);
  EXPECT_TRUE(files_in(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SummaryFiles, SafeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.5", "1.5"}, {"-2", "-2"}, {"1e+3", "1e+3"}, {"a/b c>", "a_b_c_"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_name_text(in), out) << in;
}

}  // namespace
