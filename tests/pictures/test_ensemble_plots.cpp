// Pictures of an ensemble: every file written once and well-formed, the
// probability maps on a fixed scale, the variogram and histogram
// reproductions, the target distributions, the index section, and
// summaries that do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/stats/summary.hpp"
#include "support/ensemble_fixture.hpp"
#include "support/svgprobe.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bandsim;
using svgprobe::attr;
using svgprobe::attr_text;
using svgprobe::tags_in_group;
using svgprobe::xml_problem;
using testkit::count_of;
using testkit::read_file;
using testkit::TempDir;

// The files of the fixture, by the naming rule: per variable mean,
// variance, the three quantiles, its thresholds (1 for both, 12.5 for
// variable 2 only), variogram and distribution.
const std::vector<std::string> kFiles = {
    "ensemble_var1_mean_map.svg",     "ensemble_var1_variance_map.svg", "ensemble_var1_q0.1_map.svg",
    "ensemble_var1_q0.5_map.svg",     "ensemble_var1_q0.9_map.svg",     "ensemble_var1_above1_map.svg",
    "ensemble_var1_vario.svg",        "ensemble_var1_cdf.svg",          "ensemble_var2_mean_map.svg",
    "ensemble_var2_variance_map.svg", "ensemble_var2_q0.1_map.svg",     "ensemble_var2_q0.5_map.svg",
    "ensemble_var2_q0.9_map.svg",     "ensemble_var2_above1_map.svg",   "ensemble_var2_above12.5_map.svg",
    "ensemble_var2_vario.svg",        "ensemble_var2_cdf.svg"};

class EnsemblePlots : public ::testing::Test {
 protected:
  void SetUp() override {
    d = ensemble_fixture::deck();
    s = ensemble_fixture::summary(*d);
    written = write_ensemble_plots(*d, *s, dir.path().string());
  }
  std::string svg(const std::string& name) const { return read_file(dir / name); }

  TempDir dir;
  std::unique_ptr<Deck> d;
  std::unique_ptr<EnsembleSummary> s;
  std::vector<std::string> written;
};

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The points of a polyline or polygon tag.
std::vector<std::pair<double, double>> points_of(const std::string& tag) {
  std::vector<std::pair<double, double>> out;
  const std::string pts = attr_text(tag, "points");
  const char* p = pts.c_str();
  for (;;) {
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p || *end != ',') break;
    const double y = std::strtod(end + 1, &end);
    out.emplace_back(x, y);
    p = end;
  }
  return out;
}

std::string tag_with_id(const std::string& svg, const std::string& element, const std::string& id) {
  const auto at = svg.find("<" + element + " id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  return svg.substr(at, svg.find('>', at) - at + 1);
}

TEST_F(EnsemblePlots, EveryPictureIsWrittenOnceAsSelfContainedWellFormedSvg) {
  EXPECT_EQ(written, kFiles);
  std::vector<std::string> sorted = kFiles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(files_in(dir.path()), sorted) << "no other file, no part file left";

  // A real XML parser reads every picture, and its root is an svg element.
  std::vector<std::string> parse = {"python3", "-c",
                                    "import sys, xml.etree.ElementTree as E\n"
                                    "for f in sys.argv[1:]:\n"
                                    "    r = E.parse(f).getroot()\n"
                                    "    assert r.tag == '{http://www.w3.org/2000/svg}svg', (f, r.tag)\n"
                                    "print('parsed', len(sys.argv) - 1)\n"};
  for (const auto& f : kFiles) parse.push_back((dir.path() / f).string());
  const auto r = testkit::run_process(parse, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "parsed " + std::to_string(kFiles.size()) + "\n");

  for (const auto& f : kFiles) {
    const std::string text = svg(f);
    EXPECT_EQ(xml_problem(text), "") << f;
    for (const char* banned : {"<script", "href", "@import", "<image", "<foreignObject", "nan", "inf"}) {
      EXPECT_EQ(text.find(banned), std::string::npos) << banned << " in " << f;
    }
    EXPECT_EQ(count_of(text, "http"), 1) << "only the namespace in " << f;
  }
}

TEST_F(EnsemblePlots, ProbabilityMapsAreOnTheFixedScaleZeroToOne) {
  struct Case {
    const char* file;
    int32_t var;
    int32_t threshold;          // index among the variable's thresholds
    const char* datum_fill[2];  // "" = missing
  };
  // Datum 1 holds 1.5 (var 1) and 12 (var 2), datum 2 -0.5 and a missing
  // value: against 1, 1.5 is above and -0.5 is not; against 12.5, 12 is not.
  const Case cases[] = {{"ensemble_var1_above1_map.svg", 1, 0, {"#fde725", "#440154"}},
                        {"ensemble_var2_above1_map.svg", 2, 0, {"#fde725", ""}},
                        {"ensemble_var2_above12.5_map.svg", 2, 1, {"#440154", ""}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string map = svg(k.file);
    // Each cell takes the colour of its probability itself, not of its place
    // between the smallest and largest probability of the map (0.2.. 0.7).
    const auto cells = tags_in_group(map, "cells", "rect");
    ASSERT_EQ(cells.size(), 6u * 20u);
    for (int32_t c : {1, 7, 20}) {
      const double p = ensemble_fixture::probability(k.var, k.threshold, c);
      EXPECT_EQ(attr_text(cells[static_cast<std::size_t>(c - 1)], "fill"), viridis(p)) << "column " << c;
    }
    // The colour bar: 0.0 at its bottom end, 1.0 at its top, no data range.
    const std::regex tick(
        "<line x1=\"[0-9.]+\" y1=\"([0-9.]+)\"[^>]*/>\n<text [^>]*class=\"tick\" "
        "text-anchor=\"start\">([0-9.]+)</text>");
    std::vector<std::pair<std::string, double>> ticks;
    for (std::sregex_iterator it(map.begin(), map.end(), tick), end; it != end; ++it) {
      ticks.emplace_back((*it)[2].str(), std::stod((*it)[1].str()));
    }
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks.front().first, "0.0");
    EXPECT_EQ(ticks.back().first, "1.0");
    const auto bar = map.find("fill=\"url(#scale)\"");
    ASSERT_NE(bar, std::string::npos);
    const std::string bar_tag = map.substr(map.rfind('<', bar), map.find('>', bar) - map.rfind('<', bar) + 1);
    EXPECT_NEAR(ticks.front().second, attr(bar_tag, "y") + attr(bar_tag, "height"), 0.01);
    EXPECT_NEAR(ticks.back().second, attr(bar_tag, "y"), 0.01);
    EXPECT_EQ(map.find(">max "), std::string::npos);
    EXPECT_NE(map.find(">probability</text>"), std::string::npos);
    // The data: the colour of 1 above the threshold, of 0 otherwise.
    const auto circles = tags_in_group(map, "data", "circle");
    const auto present = static_cast<std::size_t>(count_of(map, "<g class=\"datum\">"));
    std::size_t at = 0;
    for (const char* fill : k.datum_fill) {
      if (*fill == '\0') {
        EXPECT_NE(map.find("<title>datum 2: east 145, north 15, value missing; node row "), std::string::npos);
        continue;
      }
      ASSERT_LT(2 * at + 1, circles.size());
      EXPECT_EQ(attr_text(circles[2 * at + 1], "fill"), fill);
      ++at;
    }
    EXPECT_EQ(present, at);
    EXPECT_EQ(count_of(map, "<g class=\"test\">"), 1);
  }
  // The maps of values keep the scale of their values.
  const std::string mean = svg("ensemble_var1_mean_map.svg");
  EXPECT_NE(mean.find(">max "), std::string::npos);
  EXPECT_NE(mean.find(">value</text>"), std::string::npos);
}

TEST_F(EnsemblePlots, VariogramShowsEachRealisationTheEnvelopeTheMeanAndTheModel) {
  for (int32_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const std::string g = svg("ensemble_var" + std::to_string(k) + "_vario.svg");
    const auto curves = tags_in_group(g, "realisations", "polyline");
    ASSERT_EQ(curves.size(), 3u);
    // Classes 1..19 have pairs, class 20 none: the plot spans 20 lags of 10
    // over 400 pixels from x = 64, so class L sits at x = 64 + 20 L.
    const auto mean = points_of(tag_with_id(g, "polyline", "mean"));
    const auto band = points_of(tag_with_id(g, "polygon", "envelope"));
    ASSERT_EQ(mean.size(), 19u);
    ASSERT_EQ(band.size(), 38u);
    for (std::size_t i = 0; i < 19; ++i) {
      const double x = 64.0 + 20.0 * static_cast<double>(i + 1);
      EXPECT_NEAR(mean[i].first, x, 0.01);
      EXPECT_NEAR(band[i].first, x, 0.01);       // up along the 95 % values
      EXPECT_NEAR(band[37 - i].first, x, 0.01);  // back along the 5 % values
      // Up the page is up the axis: 95 % above the mean above 5 %.
      EXPECT_LT(band[i].second, mean[i].second);
      EXPECT_GT(band[37 - i].second, mean[i].second);
      // A realisation's curve at 0.9, 1.0 and 1.1 times the mean, on the
      // same axis: the middle one on the mean.
      EXPECT_NEAR(points_of(curves[1])[i].second, mean[i].second, 0.011);
    }
    // The model starts at the origin (y = 72 + 220) and rises to the sill
    // past its range; the mean variance is drawn as the dashed line.
    const auto model = points_of(tag_with_id(g, "polyline", "model"));
    ASSERT_EQ(model.size(), 202u);
    EXPECT_NEAR(model.front().first, 64.0, 0.01);
    EXPECT_NEAR(model.front().second, 292.0, 0.01);
    // ytop is 1.12 times the largest value drawn, the 95 % value of class 19
    // (1.2 x SILL x (1 - exp(-19/4))): the sill sits at 276 - 220 SILL / ytop.
    const double sill = d->VMODEL[static_cast<std::size_t>(k - 1)].SILL;
    const double ytop = 1.12 * 1.2 * sill * (1.0 - std::exp(-19.0 / 4.0));
    EXPECT_NEAR(model.back().second, 292.0 - 220.0 * sill / ytop, 0.05);
    EXPECT_NE(g.find("variogram model: nugget " + std::string(k == 1 ? "0.1" : "0.2")), std::string::npos);
    EXPECT_NE(g.find("mean variance of the realisations"), std::string::npos);
    // The span and the lags, each on a line of its own (NCOL 20, DX 10:
    // LAGINC 1 column of 10).
    EXPECT_NE(g.find(">3 realisations (1 to 3) of the conditioned fields</text>"), std::string::npos);
    EXPECT_NE(g.find(">along the rows: class L at a lag of L x 1 column = L x 10</text>"), std::string::npos);
  }
  // Without a model (an unconditional ensemble) there is no model curve.
  s->vars[0].has_model = false;
  TempDir d2;
  write_ensemble_plots(*d, *s, d2.path().string());
  const std::string g = read_file(d2 / "ensemble_var1_vario.svg");
  EXPECT_EQ(tag_with_id(g, "polyline", "model"), "");
  EXPECT_EQ(g.find("variogram model"), std::string::npos);
}

TEST_F(EnsemblePlots, HistogramReproductionDrawsEveryRealisationAgainstTheTarget) {
  const std::string h = svg("ensemble_var2_cdf.svg");
  EXPECT_EQ(tags_in_group(h, "realisations", "polyline").size(), 3u);
  for (const auto& curve : tags_in_group(h, "realisations", "polyline")) {
    const auto pts = points_of(curve);
    ASSERT_EQ(pts.size(), static_cast<std::size_t>(NCDF));
    // Probability 0 at the bottom of the plot (y = 276), 1 at its top (56).
    EXPECT_NEAR(pts.front().second, 276.0, 0.01);
    EXPECT_NEAR(pts.back().second, 56.0, 0.01);
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_GE(pts[i].first, pts[i - 1].first);
  }
  const auto target = points_of(tag_with_id(h, "polyline", "target"));
  ASSERT_EQ(target.size(), 400u);
  for (std::size_t i = 1; i < target.size(); ++i) EXPECT_LT(target[i].second, target[i - 1].second);
  // The legend: the realisations, then the target's caption over as many
  // lines as it needs.
  const std::string caption =
      "target: normal, mean 10, variance 4, plus noise uniform on +-0.5 (2.5 sqrt(VNOISE), "
      "VNOISE 0.04)";
  EXPECT_EQ(target_caption(*d, 2), caption);
  std::vector<std::string> legend;
  const std::regex small("<text [^>]*class=\"small\" text-anchor=\"start\">([^<]*)</text>");
  for (std::sregex_iterator it(h.begin(), h.end(), small), end; it != end; ++it) legend.push_back((*it)[1].str());
  ASSERT_GE(legend.size(), 2u);
  EXPECT_EQ(legend[0], "each of the first 3 realisations");
  std::string joined;
  for (std::size_t i = 1; i < legend.size(); ++i) joined += (i > 1 ? " " : "") + legend[i];
  EXPECT_EQ(joined, caption);
  EXPECT_EQ(target_caption(*d, 1), "target: normal, mean 0, variance 1") << "variable 1 has no noise";
}

TEST(EnsembleTarget, TheCaptionNamesTheHermiteTransformation) {
  testkit::DeckSpec spec;
  spec.itrans = 1;
  EXPECT_NE(target_caption(testkit::read_deck(spec), 1).find("Hermite"), std::string::npos);
}

TEST_F(EnsemblePlots, IndexSectionLinksExactlyTheWrittenPictures) {
  const std::string h = ensemble_index_section(*d, *s);
  EXPECT_EQ(h.rfind("<section>\n<h2 id=\"ensemble\">Ensemble of 3 realisations</h2>\n", 0), 0u);
  std::vector<std::string> linked;
  const std::regex src("<img src=\"([^\"]*)\"");
  for (std::sregex_iterator it(h.begin(), h.end(), src), end; it != end; ++it) linked.push_back((*it)[1].str());
  EXPECT_EQ(linked, written);
  EXPECT_EQ(count_of(h, "href"), 0);
  for (const char* text : {"1 to 3 (N = 3)", "0.1, 0.5, 0.9", "1 (every variable); 12.5 (variable 2)",
                           "the conditioned field of each realisation", "<h3 id=\"ensemble_var2\">",
                           "target: normal, mean 0, variance 1</figcaption>",
                           "see <em>The classic method's statistics</em> in the README. For uncertainty use the field "
                           "engine, <code>bandsim simulate</code>.</p>\n<h3"}) {
    EXPECT_NE(h.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(count_of(h, "<figcaption>"), 2);
  EXPECT_EQ(count_of(h, "<div class=\"pics ensemble\">"), 2);
  EXPECT_EQ(count_of(h, "</div>"), 2);
  EXPECT_EQ(h.substr(h.size() - 11), "</section>\n");
}

TEST_F(EnsemblePlots, IndexOfAnEnsembleRunHoldsTheSectionAndComesLast) {
  const FieldCollection c = ensemble_fixture::fields(*d);
  const RunSummary info{"deck.par", "--realisations 3"};

  TempDir classic;
  const auto plain = write_plots(*d, false, c, info, classic.path().string());
  TempDir none;
  // A null summary is the classic run, file for file and byte for byte.
  EXPECT_EQ(write_plots(*d, false, c, info, none.path().string(), nullptr), plain);
  for (const auto& f : plain) EXPECT_EQ(read_file(none / f), read_file(classic / f)) << f;

  TempDir ens;
  const auto all = write_plots(*d, false, c, info, ens.path().string(), s.get());
  std::vector<std::string> expect = {"conditioned_var1_map.svg", "conditioned_var1_hist.svg",
                                     "conditioned_var1_vario.svg"};
  expect.insert(expect.end(), kFiles.begin(), kFiles.end());
  expect.push_back("index.html");
  EXPECT_EQ(all, expect);
  const std::string index = read_file(ens / "index.html");
  const std::string section = ensemble_index_section(*d, *s);
  const auto at = index.find(section);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at, index.find("<h2 id=\"conditioned_var1\">")) << "after the fields";
  EXPECT_LT(at, index.find("Written by bandsim"));
  EXPECT_NE(index.find("<li><a href=\"#ensemble\">"), std::string::npos);
  // The page is the classic page plus the section, its link and its style.
  std::string rest = index;
  rest.erase(at, section.size());
  rest = std::regex_replace(
      rest, std::regex("<li><a href=\"#ensemble\">[^\n]*\n|figcaption\\{[^\n]*\n|\\.ensemble\\{[^\n]*\n"), "");
  EXPECT_EQ(rest, read_file(classic / "index.html"));
}

TEST(EnsemblePlotsRefused, SummariesThatDoNotFitWriteNothing) {
  struct Case {
    const char* what;
    void (*spoil)(testkit::DeckSpec&, EnsembleSummary&);
  };
  const Case cases[] = {
      {"a quantile map too few", [](testkit::DeckSpec&, EnsembleSummary& s) { s.vars[1].quantile.pop_back(); }},
      {"a probability map too many",
       [](testkit::DeckSpec&, EnsembleSummary& s) { s.vars[0].exceed.push_back(NodeMap{}); }},
      {"a threshold that is not asked for",
       [](testkit::DeckSpec&, EnsembleSummary& s) { s.vars[0].thresholds[0] = 2; }},
      {"a threshold for another variable", [](testkit::DeckSpec&, EnsembleSummary& s) { s.vars[0].thresholds[0] = 1; }},
      {"no variable", [](testkit::DeckSpec&, EnsembleSummary& s) { s.nvar = 0; }},
      {"no realisation", [](testkit::DeckSpec&, EnsembleSummary& s) { s.count = 0; }},
      {"quantile texts missing", [](testkit::DeckSpec&, EnsembleSummary& s) { s.request.quantile_text.pop_back(); }},
      // (A deck without a grid never gets past the reader; an unconditioned
      // one may have cells of no height.)
      {"cells of no size",
       [](testkit::DeckSpec& d, EnsembleSummary&) {
         d.icond = 0;
         d.dy = 0.0f;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::DeckSpec spec = ensemble_fixture::deck_spec();
    auto s = ensemble_fixture::summary(*ensemble_fixture::deck());
    k.spoil(spec, *s);
    const auto d = ensemble_fixture::deck(spec);
    TempDir dir;
    EXPECT_THROW(write_ensemble_plots(*d, *s, dir.path().string()), Failure);
    EXPECT_THROW(ensemble_index_section(*d, *s), Failure);
    EXPECT_TRUE(files_in(dir.path()).empty());
    // Through write_plots: no picture and no index.html either.
    const FieldCollection c = ensemble_fixture::fields(*ensemble_fixture::deck());
    EXPECT_THROW(write_plots(*d, false, c, RunSummary{}, dir.path().string(), s.get()), Failure);
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}

}  // namespace
