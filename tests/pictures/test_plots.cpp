// Pictures of the fields: well-formed self-contained SVG, the map's
// orientation and markers, the variogram against the report's rule, the
// model curve, index.html in report order, and write failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/vario.hpp"
#include "support/all_stages.hpp"
#include "support/deck_builder.hpp"
#include "support/ensemble_fixture.hpp"
#include "support/svgprobe.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bandsim;

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::ModelSpec;
using testkit::read_deck;
using testkit::TestSpec;

// The variogram page of slab K of z on the grid of d; returns what it shows.
VarioResult printed_vario(const Deck& d, const ZGrid& z, Report& r, int32_t K) {
  const VarioResult v = vario_of(z.slab(K, d.NROW, d.NCOL));
  VARIO(r, v);
  return v;
}
using svgprobe::attr;
using svgprobe::attr_text;
using svgprobe::tags_in_group;
using svgprobe::xml_problem;
using testkit::count_of;
using testkit::read_file;
using testkit::report_texts;
using testkit::TempDir;

// Two variables on 20 rows x 45 columns of 2.5 x 2.5 (LAGINC 2), conditioned
// on three data at node centres (the third without variable 2), with two
// test locations.
DeckSpec run_spec() {
  DeckSpec s;
  s.nvar = 2;
  s.nrow = 20;
  s.ncol = 45;
  s.dx = 2.5f;
  s.dy = 2.5f;
  s.ymax = 150.0f;
  s.xmin = 200.0f;
  s.seed = 987.0;
  // The node centres, as the deck of this grid places them.
  const Deck grid = read_deck(s);
  s.icond = 1;
  s.itest = 1;
  s.iunder = 1;
  s.vmodel[0] = ModelSpec{0.1f, 1.0f, 20.0f, 28.6f, 1.0f};
  s.vmodel[1] = ModelSpec{0.2f, 4.0f, 30.0f, 0.0f, 1.0f};
  s.pmodel = ModelSpec{0.3f, 5.0f, 25.0f, 0.0f, 1.0f};
  const int32_t node[3][2] = {{3, 4}, {10, 30}, {18, 44}};
  for (int32_t i = 1; i <= 3; ++i) {
    const float v2 = i == 3 ? 0.0f : 10.0f + static_cast<float>(i);
    s.data.push_back(
        DatumSpec{{static_cast<float>(i), v2}, node_north(grid, node[i - 1][0]), node_east(grid, node[i - 1][1])});
  }
  s.tests = {TestSpec{230.0f, 140.0f}, TestSpec{300.0f, 110.0f}};
  return s;
}

// The fields of the run: smallest at the north-west node, largest at the
// south-east node in slab 1, the sum in slab 3.
std::unique_ptr<ZGrid> run_fields() {
  auto z = std::make_unique<ZGrid>();
  for (int32_t r = 1; r <= 20; ++r) {
    for (int32_t c = 1; c <= 45; ++c) {
      z->zgrid(r, c, 1) = static_cast<float>(r + c) + 0.3f * std::sin(static_cast<float>(r * c));
      z->zgrid(r, c, 2) = 10.0f + std::cos(0.3f * static_cast<float>(c)) * std::sin(0.2f * static_cast<float>(r));
      z->zgrid(r, c, 3) = z->zgrid(r, c, 1) + z->zgrid(r, c, 2);
    }
  }
  z->zgrid(1, 1, 1) = -5.0f;
  z->zgrid(20, 45, 1) = 90.0f;
  return z;
}

FieldCollection fields_of_run(const Deck& d, const ZGrid& z) {
  return testkit::all_stages(d, z, {{{1.5f, 2.5f}, {10.0f, 0.5f}, {11.5f, 3.0f}}});
}

const char* const kStems[] = {"raw_var1",         "transformed_var1", "raw_var2",  "transformed_var2",
                              "conditioned_var1", "conditioned_var2", "sum_var1+2"};

class Plots : public ::testing::Test {
 protected:
  void SetUp() override {
    deck = std::make_unique<Deck>(read_deck(spec));
    z = run_fields();
    c = fields_of_run(*deck, *z);
    written = write_plots(*deck, false, c, RunSummary{"deck <1>.par", "--plots pics"}, dir.path().string());
  }
  std::string svg(const std::string& name) const { return read_file(dir / name); }

  TempDir dir;
  DeckSpec spec = run_spec();
  std::unique_ptr<Deck> deck;
  std::unique_ptr<ZGrid> z;
  FieldCollection c;
  std::vector<std::string> written;
};

// ---- the files ----------------------------------------------------------------------

TEST_F(Plots, EveryFieldGetsThreeWellFormedSelfContainedPictures) {
  std::vector<std::string> expect;
  for (const char* stem : kStems) {
    for (const char* kind : {"_map.svg", "_hist.svg", "_vario.svg"}) expect.push_back(std::string(stem) + kind);
  }
  expect.push_back("index.html");
  EXPECT_EQ(written, expect);
  for (const auto& name : written) {
    ASSERT_TRUE(fs::is_regular_file(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / (name + ".part"))) << name;
    if (name == "index.html") continue;
    const std::string text = svg(name);
    EXPECT_EQ(xml_problem(text), "") << name;
    EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << name;
    // Nothing loaded from elsewhere: no scripts, links, fonts or images.
    for (const char* banned : {"<script", "href", "@import", "@font-face", "<image", "<foreignObject"}) {
      EXPECT_EQ(text.find(banned), std::string::npos) << banned << " in " << name;
    }
    EXPECT_EQ(count_of(text, "http"), 1) << "only the namespace in " << name;
    EXPECT_EQ(count_of(text, "url("), count_of(text, "url(#")) << name;
  }
}

// ---- the map ------------------------------------------------------------------------

TEST_F(Plots, MapHasRowOneNorthColumnOneWestOnTheColourScale) {
  const std::string map = svg("raw_var1_map.svg");
  const auto cells = tags_in_group(map, "cells", "rect");
  ASSERT_EQ(cells.size(), 20u * 45u);
  auto cell = [&](int32_t r, int32_t col) { return cells[static_cast<std::size_t>((r - 1) * 45 + (col - 1))]; };
  // Row 1 is the top row, column 1 the left column, and the cells are
  // square as the grid's cells are.
  EXPECT_DOUBLE_EQ(attr(cell(1, 2), "y"), attr(cell(1, 1), "y"));
  EXPECT_GT(attr(cell(1, 2), "x"), attr(cell(1, 1), "x"));
  EXPECT_DOUBLE_EQ(attr(cell(2, 1), "x"), attr(cell(1, 1), "x"));
  EXPECT_GT(attr(cell(2, 1), "y"), attr(cell(1, 1), "y"));
  EXPECT_DOUBLE_EQ(attr(cell(1, 1), "width"), attr(cell(1, 1), "height"));
  for (const auto& tag : cells) {
    EXPECT_GE(attr(tag, "x"), attr(cell(1, 1), "x"));
    EXPECT_GE(attr(tag, "y"), attr(cell(1, 1), "y"));
  }
  // The lowest value (north-west) takes the dark end, the highest
  // (south-east) the yellow end.
  EXPECT_EQ(attr_text(cell(1, 1), "fill"), "#440154");
  EXPECT_EQ(attr_text(cell(20, 45), "fill"), "#fde725");
  EXPECT_EQ(attr_text(cell(20, 45), "fill"), viridis(1.0));
  // The colour bar and its range.
  EXPECT_NE(map.find("fill=\"url(#scale)\""), std::string::npos);
  EXPECT_NE(map.find(">max 90<"), std::string::npos);
  EXPECT_NE(map.find(">min -5<"), std::string::npos);
  // Axes in grid coordinates: east 200..312.5, north 100..150.
  EXPECT_NE(map.find(">east<"), std::string::npos);
  EXPECT_NE(map.find(">north<"), std::string::npos);
  EXPECT_NE(map.find("text-anchor=\"middle\">200</text>"), std::string::npos);
  EXPECT_NE(map.find("text-anchor=\"end\">140</text>"), std::string::npos);
}

TEST_F(Plots, RectangularCellsKeepTheirShape) {
  DeckSpec tall = spec;
  tall.dy = 5.0f;
  TempDir d2;
  write_plots(read_deck(tall), false, c, RunSummary{}, d2.path().string());
  const auto cells = tags_in_group(read_file(d2 / "raw_var1_map.svg"), "cells", "rect");
  ASSERT_FALSE(cells.empty());
  EXPECT_NEAR(attr(cells[0], "height") / attr(cells[0], "width"), 2.0, 1e-3);
}

TEST_F(Plots, ConditionedMapsShowTheDataAndTheTestLocations) {
  struct Case {
    const char* file;
    int data;
    int missing;
    int tests;
  };
  const Case cases[] = {{"raw_var1_map.svg", 0, 0, 0},
                        {"transformed_var2_map.svg", 0, 0, 0},
                        {"conditioned_var1_map.svg", 3, 0, 2},
                        {"conditioned_var2_map.svg", 2, 1, 2},
                        {"sum_var1+2_map.svg", 2, 1, 2}};
  for (const Case& k : cases) {
    const std::string map = svg(k.file);
    EXPECT_EQ(count_of(map, "<g class=\"datum\">"), k.data) << k.file;
    EXPECT_EQ(count_of(map, "<g class=\"missing\">"), k.missing) << k.file;
    EXPECT_EQ(count_of(map, "<g class=\"test\">"), k.tests) << k.file;
  }
  // Each datum sits on the centre of its node's cell, filled with the colour
  // of its value on the map's scale.
  const std::string map = svg("conditioned_var1_map.svg");
  const auto cells = tags_in_group(map, "cells", "rect");
  const auto circles = tags_in_group(map, "data", "circle");
  ASSERT_EQ(circles.size(), 6u);  // halo and marker per datum
  const int32_t node[3][2] = {{3, 4}, {10, 30}, {18, 44}};
  for (int i = 0; i < 3; ++i) {
    const auto& rect = cells[static_cast<std::size_t>((node[i][0] - 1) * 45 + (node[i][1] - 1))];
    const auto& mark = circles[static_cast<std::size_t>(2 * i + 1)];
    EXPECT_NEAR(attr(mark, "cx"), attr(rect, "x") + attr(rect, "width") / 2, 0.02) << "datum " << i + 1;
    EXPECT_NEAR(attr(mark, "cy"), attr(rect, "y") + attr(rect, "height") / 2, 0.02) << "datum " << i + 1;
    EXPECT_EQ(attr_text(mark, "fill"), viridis((static_cast<double>(i) + 1.0 + 5.0) / 95.0));
  }
  EXPECT_NE(map.find(">T1</text>"), std::string::npos);
  EXPECT_NE(map.find(">T2</text>"), std::string::npos);
}

// A marker stands on the centre of the node whose value the report lists
// for it: the node at the location or less than one cell north and west of
// it, clamped to the grid. Where the location as given lies elsewhere, a
// line runs from the marker to it. The nodes below are worked out by hand
// on the grid of run_spec(): XMIN 200, YMAX 150, cells of 2.5, so column c
// has its centre at east 200 + (c - 0.5) 2.5 and row r at north
// 150 - (r - 0.5) 2.5, and a location belongs to column
// trunc((east - 198.75) / 2.5) and row trunc((151.25 - north) / 2.5).
TEST(PlotsMarkers, StandOnTheNodeTheirValueComesFromWithALineToTheGivenLocation) {
  struct Case {
    float east, north;
    int32_t row, col;
    bool offset;
  };
  const Case cases[] = {
      {230.0f, 140.0f, 4, 12, true},      // 12.5 -> column 12, 4.5 -> row 4: half a cell north-west
      {273.75f, 126.25f, 10, 30, false},  // the centre of node (10, 30)
      {274.5f, 125.5f, 10, 30, true},     // 0.3 of a cell south-east of that centre: the same node
      {273.0f, 127.0f, 9, 29, true},      // 0.3 of a cell north-west of it: node (9, 29)
      {200.5f, 149.5f, 1, 1, true},       // the north-west corner of cell (1, 1): 0.7 -> 1
      {150.0f, 200.0f, 1, 1, true},       // beyond the north-west corner: clamped
      {400.0f, 50.0f, 20, 45, true},      // beyond the south-east corner: clamped
  };
  DeckSpec spec = run_spec();
  spec.tests.clear();
  for (const Case& k : cases) spec.tests.push_back(TestSpec{k.east, k.north});
  // Datum 1 moved 0.75 east and 1.75 south of the centre of its node (3, 4):
  // 4.3 -> column 4, 3.7 -> row 3. Datums 2 and 3 stay on their centres.
  spec.data[0].east = 209.5f;
  spec.data[0].north = 142.0f;
  const Deck t = read_deck(spec);
  const auto z = run_fields();
  const FieldCollection c = fields_of_run(t, *z);
  TempDir dir;
  write_plots(t, false, c, RunSummary{}, dir.path().string());

  const std::pair<const char*, const char*> maps[] = {{"conditioned_var1_map.svg", "1"},  // datum 1: 1
                                                      {"sum_var1+2_map.svg", "12"}};      // 1 + 11
  for (const auto& [file, value1] : maps) {
    SCOPED_TRACE(file);
    const std::string map = read_file(dir / file);
    ASSERT_EQ(xml_problem(map), "");
    const auto cells = tags_in_group(map, "cells", "rect");
    ASSERT_EQ(cells.size(), 20u * 45u);
    auto centre = [&](int32_t row, int32_t col, double& x, double& y) {
      const auto& rect = cells[static_cast<std::size_t>((row - 1) * 45 + (col - 1))];
      x = attr(rect, "x") + attr(rect, "width") / 2;
      y = attr(rect, "y") + attr(rect, "height") / 2;
    };
    // The picture of a location as given, from the north-west corner of cell
    // (1, 1) and the east edge of cell (1, 45), 45 x 2.5 units further.
    const double left = attr(cells[0], "x");
    const double top = attr(cells[0], "y");
    const double px_per_unit = (attr(cells[44], "x") + attr(cells[44], "width") - left) / 112.5;
    auto given = [&](float east, float north, double& x, double& y) {
      x = left + (east - 200.0) * px_per_unit;
      y = top + (150.0 - north) * px_per_unit;
    };
    const auto offsets = tags_in_group(map, "offsets", "line");  // halo and line per offset location
    const auto crosses = tags_in_group(map, "tests", "line");    // two pens x two strokes per location
    ASSERT_EQ(crosses.size(), 4 * std::size(cases));
    std::size_t next_offset = 0;
    // Datum 1 (its marker, then its line); datums 2 and 3 have no line.
    {
      const auto circles = tags_in_group(map, "data", "circle");
      ASSERT_FALSE(circles.empty());
      double x = 0, y = 0, gx = 0, gy = 0;
      centre(3, 4, x, y);
      given(209.5f, 142.0f, gx, gy);
      EXPECT_NEAR(attr(circles[0], "cx"), x, 0.02);
      EXPECT_NEAR(attr(circles[0], "cy"), y, 0.02);
      ASSERT_GE(offsets.size(), 2u);
      const auto& ln = offsets[1];
      EXPECT_NEAR(attr(ln, "x1"), x, 0.02);
      EXPECT_NEAR(attr(ln, "y1"), y, 0.02);
      EXPECT_NEAR(attr(ln, "x2"), gx, 0.05);
      EXPECT_NEAR(attr(ln, "y2"), gy, 0.05);
      next_offset = 2;
    }
    EXPECT_NE(map.find("<title>datum 1: given at east 209.5, north 142</title>"), std::string::npos);
    EXPECT_EQ(map.find("<title>datum 2: given"), std::string::npos);
    EXPECT_NE(map.find(std::string("datum 1: east 209.5, north 142, value ") + value1 +
                       "; node row 3, column 4 (east 208.75, north 143.75)</title>"),
              std::string::npos);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& k = cases[i];
      SCOPED_TRACE("test location " + std::to_string(i + 1));
      double x = 0, y = 0;
      centre(k.row, k.col, x, y);
      const auto& bar = crosses[4 * i + 2];  // the black horizontal stroke, 6 px either side
      EXPECT_NEAR((attr(bar, "x1") + attr(bar, "x2")) / 2, x, 0.02);
      EXPECT_NEAR(attr(bar, "y1"), y, 0.02);
      const std::string title = "<title>test location " + std::to_string(i + 1) + ": given at";
      EXPECT_EQ(map.find(title) != std::string::npos, k.offset);
      if (!k.offset) continue;
      ASSERT_LT(next_offset + 1, offsets.size());
      const auto& ln = offsets[next_offset + 1];
      next_offset += 2;
      double gx = 0, gy = 0;
      given(k.east, k.north, gx, gy);
      EXPECT_NEAR(attr(ln, "x1"), x, 0.02);
      EXPECT_NEAR(attr(ln, "y1"), y, 0.02);
      EXPECT_NEAR(attr(ln, "x2"), gx, 0.05);
      EXPECT_NEAR(attr(ln, "y2"), gy, 0.05);
    }
    EXPECT_EQ(next_offset, offsets.size());
    EXPECT_NE(map.find("line and dot: the location as given"), std::string::npos);
  }
}

TEST(PlotsColourScale, ViridisRunsFromDarkToLightWithoutAStep) {
  EXPECT_EQ(viridis(0.0), "#440154");
  EXPECT_EQ(viridis(0.5), "#21918c");
  EXPECT_EQ(viridis(1.0), "#fde725");
  EXPECT_EQ(viridis(-3.0), "#440154");
  EXPECT_EQ(viridis(7.0), "#fde725");
  EXPECT_EQ(viridis(NAN), "#440154");
  // Relative luminance rises all the way (a mistyped control point breaks it).
  auto luminance = [](const std::string& hex) {
    double y = 0.0;
    const double w[3] = {0.2126, 0.7152, 0.0722};
    for (int k = 0; k < 3; ++k) {
      const double v = std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(k), 2), nullptr, 16) / 255.0;
      y += w[k] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return y;
  };
  double last = -1.0;
  for (int i = 0; i <= 64; ++i) {
    const double y = luminance(viridis(i / 64.0));
    EXPECT_GT(y, last) << i;
    last = y;
  }
}

// ---- histogram and variogram -----------------------------------------------------------

TEST_F(Plots, HistogramCountsEveryNode) {
  const std::string hist = svg("raw_var2_hist.svg");
  const auto bars = tags_in_group(hist, "bars", "rect");
  ASSERT_EQ(bars.size(), 20u);
  // Each bar's title ends ": <count> nodes".
  int total = 0;
  for (auto at = hist.find(" nodes</title>"); at != std::string::npos; at = hist.find(" nodes</title>", at + 1)) {
    const auto from = hist.rfind(": ", at) + 2;
    total += std::stoi(hist.substr(from, at - from));
  }
  EXPECT_EQ(total, 20 * 45);
  EXPECT_NE(hist.find(">mean 10<"), std::string::npos);
}

TEST_F(Plots, VariogramShowsTheReportClassesAtTheirLagDistances) {
  // GAM as the report prints it, for the conditioned field of variable 1.
  Report r;
  printed_vario(*deck, *z, r, 1);
  std::vector<std::string> printed;
  for (const auto& l : report_texts(r.bytes())) {
    if (l.size() == 39) printed.push_back(l.substr(29, 10));
  }
  ASSERT_EQ(printed.size(), 20u);

  const std::string v = svg("conditioned_var1_vario.svg");
  const auto points = tags_in_group(v, "experimental", "circle");
  ASSERT_EQ(points.size(), 20u);
  for (int L = 1; L <= 20; ++L) {
    // LAGINC = 45 / 20 = 2 columns of 2.5: class L at 5 L.
    const std::string gamma = printed[static_cast<std::size_t>(L - 1)];
    const std::string title = "<title>class " + std::to_string(L) + ": lag " + std::to_string(5 * L) + ", gamma " +
                              gamma.substr(gamma.find_first_not_of(' ')) + ", ";
    EXPECT_NE(v.find(title), std::string::npos) << title;
  }
  // x grows with the lag.
  for (std::size_t k = 1; k < points.size(); ++k) EXPECT_GT(attr(points[k], "cx"), attr(points[k - 1], "cx"));
}

TEST_F(Plots, ModelCurveOverTheConditionedStagesOnly) {
  for (const char* stem : kStems) {
    const std::string v = svg(std::string(stem) + "_vario.svg");
    const bool conditioned = std::string(stem).rfind("conditioned", 0) == 0 || std::string(stem).rfind("sum", 0) == 0;
    EXPECT_EQ(v.find("<polyline id=\"model\"") != std::string::npos, conditioned) << stem;
  }
  // Each with its own model: VMODEL of the variable, PMODEL of the pair.
  EXPECT_NE(svg("conditioned_var2_vario.svg").find("variogram model: nugget 0.2, sill 4, range 30<"),
            std::string::npos);
  EXPECT_NE(svg("sum_var1+2_vario.svg").find("model of the sum: nugget 0.3, sill 5, range 25<"), std::string::npos);
}

TEST(PlotsModel, EachFieldTakesTheModelOfItsVariableOrPair) {
  DeckSpec spec;
  spec.nvar = 2;
  spec.icond = 1;
  spec.vmodel[1] = ModelSpec{0.1f, 2.0f, 5.0f, 40.0f, 3.0f};
  spec.pmodel = ModelSpec{0.3f, 5.0f, 6.0f, 0.0f, 1.0f};
  spec.data = {DatumSpec{{1.0f, 1.0f}, 110.0f, 60.0f}};
  const Deck t = read_deck(spec);
  VarModel got;
  EXPECT_TRUE(field_model(t, StageView{Stage::Conditioned, 2, 2, 0, 0.0f, 0.0f}, got));
  EXPECT_EQ(got.RANGE, 5.0f);
  EXPECT_TRUE(field_model(t, StageView{Stage::PairSum, 3, 1, 2, 0.0f, 0.0f}, got));
  EXPECT_EQ(got.RANGE, 6.0f);
  EXPECT_FALSE(field_model(t, StageView{Stage::Raw, 1, 1, 0, 0.0f, 0.0f}, got));
  EXPECT_FALSE(field_model(t, StageView{Stage::Transformed, 2, 2, 0, 0.0f, 0.0f}, got));
}

// ---- index.html ---------------------------------------------------------------------------

TEST_F(Plots, IndexShowsEveryPictureInReportOrderWithTheRunSummary) {
  const std::string html = svg("index.html");
  std::vector<std::string> srcs;
  for (auto at = html.find("<img src=\""); at != std::string::npos; at = html.find("<img src=\"", at + 1)) {
    const auto from = at + 10;
    srcs.push_back(html.substr(from, html.find('"', from) - from));
  }
  const std::vector<std::string> pictures(written.begin(), written.end() - 1);
  EXPECT_EQ(srcs, pictures);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos) << "nothing from the network";
  for (const char* part : {"bandsim run of deck &lt;1&gt;.par", "20 rows &times; 45 columns", "<td>987</td>",
                           "linear: variable 1 to mean 0", "ordinary co-kriging on 3 data", "--plots pics",
                           "Mean .150E+01, variance .250E+01"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
}

TEST_F(Plots, IndexListsTheTestLocationsAsTheReportDoes) {
  Report r;
  TESTOUT(*deck, *z, r);
  const std::string html = svg("index.html");
  int rows = 0;
  for (const auto& l : report_texts(r.bytes())) {
    if (l.size() != 49) continue;  // the location lines of two variables
    auto field = [&](std::size_t from, std::size_t w) {
      const std::string f = l.substr(from, w);
      return "<td>" + f.substr(f.find_first_not_of(' ')) + "</td>";
    };
    const std::string expect = "<td>T" + std::to_string(rows + 1) + "</td>" + field(1, 4) + field(5, 4) + field(9, 10) +
                               field(19, 10) + field(29, 10) + field(39, 10);
    EXPECT_NE(html.find(expect), std::string::npos) << expect;
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

TEST(PlotsIndex, SingularRunSaysWhyTheConditionedFieldsAreMissing) {
  const Deck deck = read_deck(run_spec());
  const auto z = run_fields();
  FieldCollection c;
  c.record(deck, *z, StageView{Stage::Raw, 1, 1, 0, 0.0f, 1.0f});
  TempDir d;
  const auto written = write_plots(deck, true, c, RunSummary{"x.par", ""}, d.path().string());
  EXPECT_EQ(written.size(), 4u);
  const std::string html = read_file(d / "index.html");
  EXPECT_NE(html.find("A-matrix was singular"), std::string::npos);
  EXPECT_NE(html.find("<td>none</td>"), std::string::npos) << "no options";
}

// ---- failures ---------------------------------------------------------------------------------

TEST(PlotsFailure, NoIndexWhenAPictureCannotBeWritten) {
  const Deck deck = read_deck(run_spec());
  const auto z = run_fields();
  const FieldCollection c = fields_of_run(deck, *z);
  TempDir d;
  testkit::write_file(d / "index.html", "from an older run");
  fs::create_symlink("/dev/full", d / "raw_var2_map.svg.part");
  EXPECT_THROW(write_plots(deck, false, c, RunSummary{}, d.path().string()), Failure);
  EXPECT_FALSE(fs::exists(d / "index.html"));
  EXPECT_FALSE(fs::exists(d / "raw_var2_map.svg"));
  EXPECT_TRUE(fs::exists(d / "raw_var1_vario.svg")) << "complete pictures before the failure stay";

  testkit::write_file(d / "plain-file", "x");
  EXPECT_THROW(write_plots(deck, false, c, RunSummary{}, d / "plain-file" + "/sub"), Failure);
}

}  // namespace
