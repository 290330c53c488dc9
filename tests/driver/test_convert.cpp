// `bandsim convert`: the bundled conditioned decks and small decks of known
// models become run files that the field engine reads, with the deck's grid,
// data, test locations and models (the expected values worked out here from
// the decks' text, not from the converter).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/field/runfile.hpp"
#include "bandsim/field/samples.hpp"
#include "support/testkit.hpp"

namespace bandsim {
namespace {

namespace fs = std::filesystem;

// A deck's text as records of numbers, one line each (the decks here write
// one record per line).
std::vector<std::vector<double>> lines_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> v;
    double x = 0.0;
    while (l >> x) v.push_back(x);
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

// What a conditioned deck of this layout says.
struct DeckText {
  int nvar = 0, rows = 0, cols = 0;
  double dx = 0, dy = 0, ymax = 0, xmin = 0, seed = 0;
  std::vector<std::vector<double>> models;  // NUGGET SILL RANGE ANIS RATIO
  std::vector<std::vector<double>> data;    // values..., north, east
  std::vector<std::vector<double>> tests;   // east, north
};
DeckText parse_deck(const std::string& text) {
  const auto l = lines_of(text);
  DeckText d;
  std::size_t i = 0;
  d.nvar = static_cast<int>(l[i++][0]);
  d.rows = static_cast<int>(l[i][0]);
  d.cols = static_cast<int>(l[i][1]);
  d.dx = l[i][2];
  d.dy = l[i++][3];
  d.ymax = l[i][0];
  d.xmin = l[i++][1];
  d.seed = l[i++][0];
  ++i;                                    // the transformation flag (linear here)
  i += static_cast<std::size_t>(d.nvar);  // record 6
  EXPECT_EQ(l[i++][0], 1.0);              // conditioned
  for (int k = 0; k < (d.nvar == 2 ? 3 : 1); ++k) d.models.push_back(l[i++]);
  ++i;  // under-sampling
  for (; l[i].back() != 0.0 || l[i][l[i].size() - 2] != 0.0; ++i) d.data.push_back(l[i]);
  ++i;
  if (l[i++][0] != 0.0)
    for (; l[i][0] != 0.0 || l[i][1] != 0.0; ++i) d.tests.push_back(l[i]);
  return d;
}

// The deck's spherical covariance of record m at (dx, dy): the distance
// across the angle multiplied by the ratio.
double deck_cov(const std::vector<double>& m, double dx, double dy) {
  if (dx == 0.0 && dy == 0.0) return m[1];
  const double t = m[3] * 3.14159265358979323846 / 180.0;
  const double along = dx * std::cos(t) + dy * std::sin(t);
  const double across = -dx * std::sin(t) + dy * std::cos(t);
  const double r = std::hypot(along, m[4] * across) / m[2];
  return r >= 1.0 ? 0.0 : (m[1] - m[0]) * (1.0 - 1.5 * r + 0.5 * r * r * r);
}

struct Converted {
  field::FieldRun run;
  field::Samples samples;
  std::vector<std::string> warnings;  // the reader's
  testkit::ProcessResult result;
};

Converted convert(const testkit::TempDir& dir, const std::string& deck) {
  Converted c;
  c.result = testkit::run_process({BANDSIM_EXE, "convert", deck, "--output", (dir / "out")}, dir.path());
  EXPECT_EQ(c.result.status, 0) << c.result.err;
  c.run = field::read_run_file(dir / "out/run.toml");
  if (c.run.data) c.samples = field::read_samples(c.run, c.warnings);
  return c;
}

void expect_grid_data_and_points(const Converted& c, const DeckText& d) {
  EXPECT_EQ(c.run.grid.columns, d.cols);
  EXPECT_EQ(c.run.grid.rows, d.rows);
  EXPECT_EQ(c.run.grid.cell_x, d.dx);
  EXPECT_EQ(c.run.grid.cell_y, d.dy);
  EXPECT_EQ(c.run.grid.origin_x, d.xmin);
  EXPECT_DOUBLE_EQ(c.run.grid.origin_y, d.ymax - d.rows * d.dy);
  // Node (row 1, column 1) of the deck, the north-west one, at its place.
  EXPECT_DOUBLE_EQ(c.run.grid.x_of(0), d.xmin + 0.5 * d.dx);
  EXPECT_DOUBLE_EQ(c.run.grid.y_of(d.rows - 1), d.ymax - 0.5 * d.dy);
  EXPECT_EQ(c.run.simulation.seed, static_cast<uint64_t>(d.seed));
  ASSERT_EQ(c.run.variables.size(), static_cast<std::size_t>(d.nvar));
  ASSERT_EQ(c.samples.data.samples(), d.data.size());
  for (std::size_t i = 0; i < d.data.size(); ++i) {
    const std::vector<double>& r = d.data[i];
    EXPECT_DOUBLE_EQ(c.samples.data.x[i], r[r.size() - 1]);  // east, given last
    EXPECT_DOUBLE_EQ(c.samples.data.y[i], r[r.size() - 2]);
    for (int v = 0; v < d.nvar; ++v)
      EXPECT_DOUBLE_EQ(c.samples.data.values[static_cast<std::size_t>(v)][i], r[static_cast<std::size_t>(v)]);
  }
  EXPECT_EQ(c.run.kriging.type, kriging::Type::ordinary);
  EXPECT_TRUE(c.run.kriging.neighbourhood.unique);
  if (d.tests.empty()) {
    EXPECT_FALSE(c.run.points.has_value());
  } else {
    const field::Points p = field::read_points(c.run);
    ASSERT_EQ(p.x.size(), d.tests.size());
    for (std::size_t j = 0; j < d.tests.size(); ++j) {
      EXPECT_DOUBLE_EQ(p.x[j], d.tests[j][0]);
      EXPECT_DOUBLE_EQ(p.y[j], d.tests[j][1]);
    }
  }
}

TEST(Convert, BundledConditionedDecksBecomeRunsOfTheirGridDataAndModels) {
  for (const char* deck :
       {BANDSIM_SOURCE_DIR "/examples/conditioned2.par", BANDSIM_SOURCE_DIR "/tests/data/golden/cond2_aniso.par"}) {
    SCOPED_TRACE(deck);
    const testkit::TempDir dir;
    const DeckText d = parse_deck(testkit::read_file(deck));
    const Converted c = convert(dir, deck);
    expect_grid_data_and_points(c, d);
    // Three models of different ranges are no linear model of
    // coregionalisation: the nearest one, with a warning; its sills and
    // covariances within a few per cent of the larger sill.
    EXPECT_NE(c.result.err.find("warning: "), std::string::npos);
    const double tol = 0.05 * std::max(d.models[0][1], d.models[1][1]);
    for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{0, 0}, {2, 0}, {0, 3}, {1.5, -2}}) {
      EXPECT_NEAR(c.run.model.covariance(0, 0, dx, dy), deck_cov(d.models[0], dx, dy), tol) << dx << "," << dy;
      EXPECT_NEAR(c.run.model.covariance(1, 1, dx, dy), deck_cov(d.models[1], dx, dy), tol) << dx << "," << dy;
    }
    EXPECT_NEAR(c.run.model.covariance(0, 1, 0, 0), 0.5 * (d.models[2][1] - d.models[0][1] - d.models[1][1]), tol);
  }
}

TEST(Convert, ModelsOfOneGeometryAreCarriedExactly) {
  const testkit::TempDir dir;
  // One variable, anisotropic: range 10 along 30 degrees, 5 across it.
  testkit::write_file(dir / "one.par",
                      "1\n10 12 2.0 2.0\n100.0 0.0\n12345\n0\n1.0 5.0 8.0 0.0\n1\n0.2 1.2 10.0 30.0 2.0\n0\n"
                      "3.5 95.0 5.0\n1.25 81.0 13.0\n0 0 0\n1\n4.0 90.0\n0 0\n");
  const Converted one = convert(dir, dir / "one.par");
  expect_grid_data_and_points(one, parse_deck(testkit::read_file(dir / "one.par")));
  EXPECT_EQ(one.result.err, "");
  const double c30 = std::cos(30.0 * 3.14159265358979323846 / 180.0), s30 = 0.5;
  EXPECT_NEAR(one.run.model.covariance(0, 0, 0, 0), 1.2, 1e-12);
  // Half a range along the angle and across it: 1 - 0.75 + 0.0625 of the sill 1.
  EXPECT_NEAR(one.run.model.covariance(0, 0, 5 * c30, 5 * s30), 0.3125, 1e-12);
  EXPECT_NEAR(one.run.model.covariance(0, 0, -2.5 * s30, 2.5 * c30), 0.3125, 1e-12);
  EXPECT_EQ(one.run.variables[0].mean, 5.0);

  // Two variables, all three models of one geometry, under-sampled: the
  // cross-covariance is half the sum's less the direct ones; a 0.0 is NA.
  testkit::write_file(dir / "two.par",
                      "2\n6 6 1.0 1.0\n6.0 0.0\n7\n0\n1.0 0.0 4.0 0.0\n1.0 0.0 4.0 0.0\n1\n"
                      "0.1 1.0 6.0 45.0 1.5\n0.2 2.0 6.0 45.0 1.5\n0.4 4.0 6.0 45.0 1.5\n1\n"
                      "1.5 0.0 2.5 1.5\n0.5 2.5 4.5 3.5\n0 0 0 0\n0\n");
  const testkit::TempDir dir2;
  const Converted two = convert(dir2, dir / "two.par");
  EXPECT_EQ(two.result.err, "");
  EXPECT_NEAR(two.run.model.covariance(0, 1, 0, 0), 0.5, 1e-12);
  const double h = 3.0 / std::sqrt(2.0);  // half a range along 45 degrees
  EXPECT_NEAR(two.run.model.covariance(0, 1, h, h), 0.45 * 0.3125, 1e-12);
  EXPECT_NEAR(two.run.model.covariance(1, 1, h, h), 1.8 * 0.3125, 1e-12);
  ASSERT_EQ(two.samples.data.samples(), 2u);
  EXPECT_TRUE(std::isnan(two.samples.data.values[1][0]));
  EXPECT_EQ(two.samples.data.values[1][1], 2.5);
}

TEST(Convert, AnUnconditionedDeckIsAnUnconditionalRun) {
  const testkit::TempDir dir;
  const Converted c = convert(dir, BANDSIM_SOURCE_DIR "/tests/data/golden/linear2_noise.par");
  // 2 variables; record 6: variance 2, mean 10, range 6, noise 0.25 (a
  // uniform noise of variance 25/12 of it); variance 0.5, mean -3, range 3.
  EXPECT_FALSE(c.run.data.has_value());
  EXPECT_EQ(c.run.grid.columns, 20);
  EXPECT_EQ(c.run.grid.rows, 5);
  EXPECT_EQ(c.run.variables[1].mean, -3.0);
  EXPECT_NEAR(c.run.model.sill(0, 0), 2.0 + 25.0 * 0.25 / 12.0, 1e-12);
  EXPECT_NEAR(c.run.model.sill(1, 1), 0.5, 1e-12);
  EXPECT_EQ(c.run.model.sill(0, 1), 0.0);
  EXPECT_NEAR(c.run.model.covariance(1, 1, 1.5, 0), 0.5 * 0.3125, 1e-12);
  EXPECT_FALSE(fs::exists(dir.path() / "out/data.csv"));
}

TEST(Convert, RefusesToOverwriteAndNeedsADeck) {
  const testkit::TempDir dir;
  const std::string deck = BANDSIM_SOURCE_DIR "/examples/conditioned2.par";
  fs::copy_file(deck, dir / "c.par");
  // Beside the deck by default, named after it.
  testkit::ProcessResult r = testkit::run_process({BANDSIM_EXE, "convert", "c.par"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote c.toml\nwrote c-data.csv\nwrote c-points.csv\n");
  const std::string before = testkit::read_file(dir / "c.toml");
  r = testkit::run_process({BANDSIM_EXE, "convert", "c.par"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bandsim: c.toml: already exists"), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_file(dir / "c.toml"), before);
  r = testkit::run_process({BANDSIM_EXE, "convert"}, dir.path());
  EXPECT_EQ(r.status, 2);
  r = testkit::run_process({BANDSIM_EXE, "convert", "missing.par"}, dir.path());
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace bandsim
