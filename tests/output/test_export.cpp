// Field exports read back: CSV, GSLIB and ESRI ASCII grid against the
// tables they were written from, the report's own pages, and write failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/vario.hpp"
#include "support/all_stages.hpp"
#include "support/deck_builder.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bandsim;
using testkit::read_file;
using testkit::report_texts;
using testkit::split;
using testkit::TempDir;
using testkit::text_lines;
using testkit::words;

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::read_deck;

// The variogram page of slab K of z on the grid of d; returns what it shows.
VarioResult printed_vario(const Deck& d, const ZGrid& z, Report& r, int32_t K) {
  const VarioResult v = vario_of(z.slab(K, d.NROW, d.NCOL));
  VARIO(r, v);
  return v;
}

// The row variogram of a collected field, as exports and pictures take it.
RowVariogram row_variogram(const Deck& t, const FieldRecord& f) { return vario_of(f.view_of(t.NROW, t.NCOL)).gamma; }

// A float read back from its text; the whole text must be a number.
float parse_float(const std::string& s) {
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number: '" << s << "'";
  return v;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A conditioned deck of two variables on a grid of 4 rows x 3 columns with
// geometry in exact binary fractions: node (1, 1), the north-west one, sits
// at east 51, north 119 (cells of 2).
DeckSpec corner_spec(float dx, float dy) {
  DeckSpec s;
  s.nvar = 2;
  s.nrow = 4;
  s.ncol = 3;
  s.dx = dx;
  s.dy = dy;
  s.ymax = 120.0f;
  s.xmin = 50.0f;
  s.icond = 1;
  s.data = {DatumSpec{{1.0f, 2.0f}, 117.0f, 53.0f}};
  return s;
}
Deck corner_deck(float dx, float dy) { return read_deck(corner_spec(dx, dy)); }

// Node (r, c) holds 100 r + c in slab 1, -(100 r + c) in slab 2 and their
// sum in slab 3.
std::unique_ptr<ZGrid> corner_fields() {
  auto z = std::make_unique<ZGrid>();
  for (int32_t r = 1; r <= 4; ++r) {
    for (int32_t c = 1; c <= 3; ++c) {
      z->zgrid(r, c, 1) = static_cast<float>(100 * r + c);
      z->zgrid(r, c, 2) = -static_cast<float>(100 * r + c);
      z->zgrid(r, c, 3) = z->zgrid(r, c, 1) + z->zgrid(r, c, 2);
    }
  }
  return z;
}

// The fields of a conditioned run with two variables, all from the same
// slabs: raw 1, transformed 1, raw 2, transformed 2, conditioned 1 and 2, sum.
FieldCollection all_stages(const Deck& d, const ZGrid& z) {
  return testkit::all_stages(d, z, {{{1.0f, 2.0f}, {1.0f, 2.0f}, {1.0f, 2.0f}}});
}

// ---- orientation and layout of the three formats ------------------------------

TEST(ExportLayout, CsvRowsNamesAndNodeCentres) {
  const Deck deck = corner_deck(2.0f, 2.0f);
  const auto z = corner_fields();
  const FieldCollection c = all_stages(deck, *z);
  TempDir d;
  write_exports(deck, c, d.path().string());
  const auto lines = text_lines(read_file(d / "fields.csv"));
  ASSERT_EQ(lines.size(), 1u + 7u * 12u);
  EXPECT_EQ(lines[0], "stage,variable,row,column,east,north,value");

  // Report order of the stages, rows 1..4 outer, columns 1..3 inner.
  const char* const stage[] = {"raw", "transformed", "raw", "transformed", "conditioned", "conditioned", "sum"};
  const char* const var[] = {"1", "1", "2", "2", "1", "2", "1+2"};
  for (int f = 0; f < 7; ++f) {
    for (int r = 1; r <= 4; ++r) {
      for (int col = 1; col <= 3; ++col) {
        const auto cells = split(lines[static_cast<std::size_t>(1 + f * 12 + (r - 1) * 3 + (col - 1))], ',');
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_EQ(cells[0], stage[f]);
        EXPECT_EQ(cells[1], var[f]);
        EXPECT_EQ(cells[2], std::to_string(r));
        EXPECT_EQ(cells[3], std::to_string(col));
        // Row 1 is north, column 1 west: east XMIN + (c - 0.5) DX, north YMAX - (r - 0.5) DY.
        EXPECT_EQ(parse_float(cells[4]), 50.0f + (static_cast<float>(col) - 0.5f) * 2.0f);
        EXPECT_EQ(parse_float(cells[5]), 120.0f - (static_cast<float>(r) - 0.5f) * 2.0f);
        const float expect = f == 6 ? 0.0f : (var[f][0] == '1' ? 1.0f : -1.0f) * static_cast<float>(100 * r + col);
        EXPECT_EQ(parse_float(cells[6]), expect);
      }
    }
  }
  // The corners spelled out.
  EXPECT_EQ(lines[1], "raw,1,1,1,51,119,101");
  EXPECT_EQ(lines[12], "raw,1,4,3,55,113,403");
}

TEST(ExportLayout, GslibStartsSouthWestWithXFastest) {
  const Deck deck = corner_deck(2.0f, 3.0f);
  const auto z = corner_fields();
  const FieldCollection c = all_stages(deck, *z);
  TempDir d;
  const auto written = write_exports(deck, c, d.path().string());
  const std::vector<std::string> expect_files = {"fields.csv", "raw.gslib", "transformed.gslib", "conditioned.gslib",
                                                 "sum.gslib"};
  EXPECT_EQ(written, expect_files) << "DX != DY: no ESRI grids";
  EXPECT_FALSE(fs::exists(d / "raw_var1.asc"));

  const auto lines = text_lines(read_file(d / "conditioned.gslib"));
  ASSERT_EQ(lines.size(), 4u + 12u);
  // The grid definition for GSLIB programs: node centres of column 1 and row NROW.
  EXPECT_EQ(lines[0], "bandsim conditioned field: nx=3 xmn=51 xsiz=2 ny=4 ymn=109.5 ysiz=3 nz=1");
  EXPECT_EQ(lines[1], "2");
  EXPECT_EQ(lines[2], "var1");
  EXPECT_EQ(lines[3], "var2");
  EXPECT_EQ(lines[4], "401 -401") << "first node: row NROW (south), column 1 (west)";
  EXPECT_EQ(lines[5], "402 -402") << "x fastest";
  EXPECT_EQ(lines[7], "301 -301") << "then the next row to the north";
  EXPECT_EQ(lines[15], "103 -103") << "last node: row 1 (north), column NCOL (east)";

  const auto sum = text_lines(read_file(d / "sum.gslib"));
  ASSERT_GE(sum.size(), 4u);
  EXPECT_EQ(sum[1], "1");
  EXPECT_EQ(sum[2], "var1+2");
}

TEST(ExportLayout, AsciiGridNorthRowFirstWithLowerLeftCorner) {
  const Deck deck = corner_deck(2.0f, 2.0f);
  const auto z = corner_fields();
  z->zgrid(2, 2, 1) = -9999.0f;  // the usual no-data value is taken
  const FieldCollection c = all_stages(deck, *z);
  TempDir d;
  const auto written = write_exports(deck, c, d.path().string());
  const std::vector<std::string> asc = {"raw_var1.asc",         "transformed_var1.asc", "raw_var2.asc",
                                        "transformed_var2.asc", "conditioned_var1.asc", "conditioned_var2.asc",
                                        "sum_var1+2.asc"};
  ASSERT_EQ(written.size(), 5u + asc.size());
  for (std::size_t i = 0; i < asc.size(); ++i) EXPECT_EQ(written[5 + i], asc[i]);

  const auto lines = text_lines(read_file(d / "raw_var1.asc"));
  ASSERT_EQ(lines.size(), 6u + 4u);
  EXPECT_EQ(lines[0], "ncols 3");
  EXPECT_EQ(lines[1], "nrows 4");
  EXPECT_EQ(lines[2], "xllcorner 50");
  EXPECT_EQ(lines[3], "yllcorner 112") << "YMAX - NROW DY";
  EXPECT_EQ(lines[4], "cellsize 2");
  EXPECT_EQ(lines[5], "NODATA_value -99999") << "a no-data value the field does not hold";
  EXPECT_EQ(lines[6], "101 102 103") << "row 1 (north) first, west to east";
  EXPECT_EQ(lines[7], "201 -9999 203");
  EXPECT_EQ(lines[9], "401 402 403");
  EXPECT_EQ(text_lines(read_file(d / "raw_var2.asc"))[5], "NODATA_value -9999");
}

// ---- values read back exactly ---------------------------------------------------

TEST(ExportValues, EveryFloatReadsBackBitForBit) {
  DeckSpec spec = corner_spec(0.1f, 0.1f);
  spec.xmin = 1234567.0f;
  spec.ymax = -0.3f;
  spec.data[0].north = -0.35f;
  spec.data[0].east = 1234567.05f;
  const Deck t = read_deck(spec);
  const auto z = corner_fields();
  const float hard[] = {1.0f / 3.0f,     0.1f,     -123456.789f, 1e-7f,       16777217.0f,    3.4028235e38f,
                        1.17549435e-38f, 1.4e-45f, -0.0f,        2.0f / 3.0f, 9.99999944e-1f, 7.0f};
  int k = 0;
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) z->zgrid(r, c, 1) = hard[k++];
  }
  FieldCollection col;
  col.record(t, *z, StageView{Stage::Raw, 1, 1, 0, 0.0f, 0.0f});
  TempDir d;
  write_exports(t, col, d.path().string());

  const auto csv = text_lines(read_file(d / "fields.csv"));
  ASSERT_EQ(csv.size(), 13u);
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      const auto cells = split(csv[static_cast<std::size_t>((r - 1) * t.NCOL + c)], ',');
      EXPECT_TRUE(same_bits(parse_float(cells[6]), z->zgrid(r, c, 1))) << cells[6];
      EXPECT_TRUE(same_bits(parse_float(cells[4]), node_east(t, c))) << cells[4];
      EXPECT_TRUE(same_bits(parse_float(cells[5]), node_north(t, r))) << cells[5];
    }
  }
  const auto asc = text_lines(read_file(d / "raw_var1.asc"));
  EXPECT_EQ(asc[4], "cellsize 0.1") << "shortest text of the float";
  for (int32_t r = 1; r <= t.NROW; ++r) {
    const auto w = words(asc[static_cast<std::size_t>(5 + r)]);
    ASSERT_EQ(w.size(), 3u);
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      EXPECT_TRUE(same_bits(parse_float(w[static_cast<std::size_t>(c - 1)]), z->zgrid(r, c, 1)));
    }
  }
}

TEST(ExportValues, NodeCentresAreTheConditioningOnes) {
  // Single precision as the conditioning forms them: DX * c + (XMIN - DX / 2)
  // and (DY / 2 + YMAX) - DY * r, each rounded once to float.
  DeckSpec spec;
  spec.nrow = 50;
  spec.ncol = 50;
  spec.dx = 0.3f;
  spec.dy = 0.7f;
  spec.xmin = 1000.1f;
  spec.ymax = 77.7f;
  const Deck t = read_deck(spec);
  const float xleft = static_cast<float>(static_cast<long double>(t.XMIN) - static_cast<long double>(t.DX) * 0.5L);
  const float ytop = static_cast<float>(static_cast<long double>(t.DY) * 0.5L + static_cast<long double>(t.YMAX));
  for (int32_t k = 1; k <= 50; ++k) {
    EXPECT_EQ(node_east(t, k),
              static_cast<float>(static_cast<long double>(t.DX) * k + static_cast<long double>(xleft)));
    EXPECT_EQ(node_north(t, k),
              static_cast<float>(static_cast<long double>(ytop) - static_cast<long double>(t.DY) * k));
  }
}

// ---- agreement with the report's pages ------------------------------------------------

// A deterministic rough field.
void fill_field(const Deck& t, ZGrid& z, int32_t slab, uint32_t seed) {
  uint32_t x = seed;
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      x = x * 1664525u + 1013904223u;
      z.zgrid(r, c, slab) = static_cast<float>(x >> 8) / 16777216.0f * 7.0f - 2.0f + 0.05f * static_cast<float>(c);
    }
  }
}

struct VarioPage {
  std::vector<std::string> gamma;  // the 20 GAM fields as printed
  std::string mean;                // the MEAN field as printed
};

VarioPage parse_vario(const std::string& bytes) {
  VarioPage p;
  for (const auto& l : report_texts(bytes)) {
    // Class lines: L as I10 in columns 19-28, GAM as F10.3 in 30-39.
    if (l.size() == 39) p.gamma.push_back(l.substr(29, 10));
    if (l.find("MEAN = ") != std::string::npos) p.mean = l.substr(25, 15);
  }
  return p;
}

TEST(ExportAgreesWithReport, MeanOfTheExportedFieldIsThePrintedMean) {
  // The CSV is read back and its mean taken as the variogram page takes it:
  // single-precision sum over rows, then columns, divided by NROW * NCOL.
  for (const auto& [nrow, ncol] : {std::pair{20, 30}, std::pair{7, 50}, std::pair{50, 1}}) {
    DeckSpec spec;
    spec.nrow = nrow;
    spec.ncol = ncol;
    spec.ymax = 10.0f;
    const Deck t = read_deck(spec);
    const auto z = std::make_unique<ZGrid>();
    fill_field(t, *z, 1, static_cast<uint32_t>(nrow * 100 + ncol));
    Report r;
    const VarioResult v = printed_vario(t, *z, r, 1);
    const VarioPage page = parse_vario(r.bytes());

    FieldCollection c;
    c.record(t, *z, StageView{Stage::Raw, 1, 1, 0, v.FMEAN, v.FVAR});
    TempDir d;
    write_exports(t, c, d.path().string());
    const auto csv = text_lines(read_file(d / "fields.csv"));
    ASSERT_EQ(csv.size(), static_cast<std::size_t>(1 + nrow * ncol));
    float sum = 0.0f;
    for (std::size_t i = 1; i < csv.size(); ++i) sum = sum + parse_float(split(csv[i], ',')[6]);
    const float mean = sum / static_cast<float>(nrow * ncol);
    EXPECT_EQ(fmt_e(mean, 15, 3), page.mean) << nrow << " x " << ncol;
    EXPECT_EQ(mean, v.FMEAN);
  }
}

TEST(ExportAgreesWithReport, RowVariogramIsTheVariogramPage) {
  // LAGINC 0, 1 (with an empty class 20) and 2.
  for (const int32_t ncol : {12, 20, 33, 40, 50}) {
    DeckSpec spec;
    spec.nrow = 9;
    spec.ncol = ncol;
    const Deck t = read_deck(spec);
    const auto z = std::make_unique<ZGrid>();
    fill_field(t, *z, 2, static_cast<uint32_t>(ncol));
    Report r;
    const VarioResult v = printed_vario(t, *z, r, 2);
    const VarioPage page = parse_vario(r.bytes());
    ASSERT_EQ(page.gamma.size(), 20u);

    FieldCollection c;
    c.record(t, *z, StageView{Stage::Raw, 2, 1, 0, v.FMEAN, v.FVAR});
    const RowVariogram g = row_variogram(t, c.fields[0]);
    EXPECT_EQ(g.LAGINC, ncol / 20);
    for (std::size_t L = 0; L < 20; ++L) {
      EXPECT_EQ(fmt_f(g.GAM[L], 10, 3), page.gamma[L]) << "ncol " << ncol << " class " << L + 1;
      const int32_t lag = static_cast<int32_t>(L + 1) * g.LAGINC;
      EXPECT_EQ(g.NP[L], lag < ncol ? 9 * (ncol - lag) : 0);
    }
  }
}

TEST(ExportAgreesWithReport, TestLocationValuesAreTheListing) {
  DeckSpec spec = corner_spec(2.0f, 2.0f);
  spec.itest = 1;
  // Inside, on a cell edge, and outside the grid (clamped to the edge node).
  const float xt[] = {53.0f, 51.9f, 10.0f, 57.5f};
  const float yt[] = {117.0f, 114.0f, 200.0f, 100.0f};
  for (int i = 0; i < 4; ++i) spec.tests.push_back(testkit::TestSpec{xt[i], yt[i]});
  const Deck t = read_deck(spec);
  const auto z = std::make_unique<ZGrid>();
  fill_field(t, *z, 1, 7u);
  fill_field(t, *z, 2, 8u);
  Report r;
  TESTOUT(t, *z, r);
  FieldCollection c;
  c.record(t, *z, StageView{Stage::Conditioned, 1, 1, 0, 0.0f, 0.0f});
  c.record(t, *z, StageView{Stage::Conditioned, 2, 2, 0, 0.0f, 0.0f});
  TempDir d;
  write_exports(t, c, d.path().string());

  std::map<std::string, std::string> csv;  // "var,row,col" -> value
  for (const auto& l : text_lines(read_file(d / "fields.csv"))) {
    const auto cells = split(l, ',');
    csv[cells[1] + "," + cells[2] + "," + cells[3]] = cells[6];
  }
  int rows = 0;
  for (const auto& l : report_texts(r.bytes())) {
    // Location lines of two variables end in column 49.
    if (l.size() != 49) continue;
    const std::string row = words(l.substr(1, 4))[0];
    const std::string col = words(l.substr(5, 4))[0];
    EXPECT_EQ(fmt_f(parse_float(csv.at("1," + row + "," + col)), 10, 3), l.substr(29, 10));
    EXPECT_EQ(fmt_f(parse_float(csv.at("2," + row + "," + col)), 10, 3), l.substr(39, 10));
    ++rows;
  }
  EXPECT_EQ(rows, 4);
}

// ---- failures -----------------------------------------------------------------------

TEST(ExportFailure, DirectoryUnderARegularFileIsRefused) {
  TempDir d;
  testkit::write_file(d / "plain-file", "x");
  try {
    make_output_dir(d / "plain-file" + "/sub");
    FAIL() << "no Failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("plain-file/sub"), std::string::npos) << f.what();
  }
  EXPECT_THROW(make_output_dir(d / "plain-file"), Failure) << "a regular file is no directory";
  EXPECT_THROW(make_output_dir(""), Failure);
  make_output_dir(d / "a/b/c");
  EXPECT_TRUE(fs::is_directory(d / "a/b/c")) << "missing parents are created";
  make_output_dir(d / "a/b/c");  // an existing directory is fine
}

TEST(ExportFailure, AFullDiskLeavesNoFileBehind) {
  const Deck deck = corner_deck(2.0f, 2.0f);
  const auto z = corner_fields();
  const FieldCollection c = all_stages(deck, *z);
  TempDir d;
  // An older complete export and a part file that lands on a full device.
  testkit::write_file(d / "fields.csv", "old");
  fs::create_symlink("/dev/full", d / "fields.csv.part");
  try {
    write_exports(deck, c, d.path().string());
    FAIL() << "no Failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("fields.csv': No space left on device"), std::string::npos) << f.what();
  }
  EXPECT_FALSE(fs::exists(d / "fields.csv")) << "the older file would pass for this run's";
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "fields.csv.part")));
  EXPECT_FALSE(fs::exists(d / "raw.gslib")) << "nothing after the failed file";

  EXPECT_THROW(write_exports(deck, c, d / "missing-dir"), Failure);
}

TEST(ExportFailure, CollectionRefusesWhatItCannotHold) {
  const Deck deck = corner_deck(2.0f, 2.0f);
  const auto z = corner_fields();
  FieldCollection c = all_stages(deck, *z);
  EXPECT_THROW(c.record(deck, *z, StageView{Stage::Raw, 1, 1, 0, 0.0f, 0.0f}), Failure);
  FieldCollection e;
  EXPECT_THROW(e.record(deck, *z, StageView{Stage::Raw, 4, 1, 0, 0.0f, 0.0f}), Failure);
  EXPECT_EQ(e.count, 0);
}

}  // namespace
