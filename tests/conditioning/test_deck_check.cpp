// The checks that only warn: the warnings of a deck and what a singular
// system names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/conditioning/deck_check.hpp"
#include "support/deck_builder.hpp"
#include "support/example_deck.hpp"

namespace bandsim {
namespace {

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::ModelSpec;
using testkit::read_deck;
using testkit::TestSpec;

ModelSpec model(float nugget, float sill, float range, float anis_deg = 0.0f, float ratio = 1.0f) {
  return ModelSpec{nugget, sill, range, anis_deg, ratio};
}

// A conditioned two-variable deck on a 10 x 20 grid of unit cells (east 0
// to 20, north 0 to 10) with the given data (east, north), each record on a
// line of its own: the models on lines 9 to 11, the data from line 13.
DeckSpec two_variables(const std::vector<std::array<float, 2>>& east_north) {
  DeckSpec d;
  d.nvar = 2;
  d.nrow = 10;
  d.ncol = 20;
  d.ymax = 10.0f;
  d.xmin = 0.0f;
  d.icond = 1;
  for (const auto& en : east_north) d.data.push_back(DatumSpec{{1.0f, 2.0f}, en[1], en[0]});
  return d;
}

std::vector<std::string> warnings_of(const Deck& d) {
  Warnings w;
  check_deck(d, "deck.par", w);
  return w.items();
}

TEST(CheckDeck, ASensibleDeckGivesNoWarning) {
  DeckSpec d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}});
  d.vmodel[0] = model(0.1f, 1, 4, 30, 2);
  d.vmodel[1] = model(0, 4, 4, 30, 2);
  d.pmodel = model(0.1f, 5, 4, 30, 2);
  d.itest = 1;
  d.tests = {TestSpec{0.0f, 10.0f}, TestSpec{20.0f, 0.0f}};  // on the west and east edges: inside
  EXPECT_EQ(warnings_of(read_deck(d)), std::vector<std::string>{});
}

TEST(CheckDeck, EachModelValueThatMakesNoSenseIsNamedAtItsLine) {
  // Variable 1's record is line 9, its values on lines 9..13 here so that
  // each warning's line is the value's own; the pair's record is then line 15.
  DeckSpec d = two_variables({{3.0f, 5.0f}});
  const auto split = [](const DeckSpec& spec) {
    std::string t = spec.text();
    const std::size_t from = testkit::first_lines(t, 8).size();
    const std::size_t to = t.find('\n', from);
    std::replace(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(to), ' ', '\n');
    return read_deck(t);
  };
  d.vmodel[0] = model(-0.5f, -1, 0, 0, 0);  // every fault at once
  d.vmodel[1] = model(0, 4, 4);
  d.pmodel = model(0, 5, 4);
  const std::vector<std::string> w = warnings_of(split(d));
  ASSERT_EQ(w.size(), 5u);  // nugget, sill below the nugget, sill not above 0, range, ratio
  const char* const want[] = {
      "deck.par:9: the nugget of the variogram model of variable 1 is -0.5, below 0",
      "deck.par:10: the sill of the variogram model of variable 1 is -1, below its nugget -0.5",
      "deck.par:10: the sill of the variogram model of variable 1 is -1, not above 0",
      "deck.par:11: the range of the variogram model of variable 1 is 0, not above 0",
      "deck.par:13: the anisotropy ratio of the variogram model of variable 1 is 0, not above 0",
  };
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(w[i].rfind(want[i], 0), 0u) << w[i];
  // The pair is not judged while a model makes no sense: its own fault is
  // named once the model is mended.
  d.pmodel = model(0, 50, 4);
  EXPECT_EQ(warnings_of(split(d)).size(), 5u);
  d.vmodel[0] = model(0, 1, 4);
  const std::vector<std::string> r = warnings_of(split(d));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(
      r[0].rfind("deck.par:15: the sill of the pair variogram model (variables 1 and 2), the variance of the sum "
                 "of the two variables, is 50, outside [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) + sqrt(S2))^2] = [1, 9]",
                 0),
      0u)
      << r[0];
}

TEST(CheckDeck, LocationsOutsideTheCellsNameTheirEdgeNode) {
  // Cells span east 0 to 20, north 0 to 10. A datum north-east of them goes
  // to row 1, column 20; a test location south-west to row 10, column 1.
  DeckSpec d = two_variables({{25.0f, 12.0f}});
  d.vmodel[0] = model(0, 1, 4);
  d.vmodel[1] = model(0, 4, 4);
  d.pmodel = model(0, 5, 4);
  d.itest = 1;  // line 15, after the closing record of the data on line 14
  d.tests = {TestSpec{-1.0f, -0.5f}};
  const std::vector<std::string> w = warnings_of(read_deck(d));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0],
            "deck.par:13: conditioning datum 1 (north 12, east 25) lies north and east of the grid (whose cells span "
            "east 0 to 20, north 0 to 10): its simulated value is taken at the nearest edge node, row 1, column 20");
  EXPECT_EQ(w[1],
            "deck.par:16: test location 1 (east -1, north -0.5) lies south and west of the grid (whose cells span "
            "east 0 to 20, north 0 to 10): its simulated values are listed at the nearest edge node, row 10, "
            "column 1");
}

TEST(NoteSingular, NamesDataAtOnePlaceAndDataOnOneNode) {
  // Data 1 and 3 at one place (node row 5, column 6); 2 and 4 apart but
  // on one node, row 3, column 6 (each goes to the node at it or less than
  // one cell north-west of it: the node centre east 5.5, north 7.5); 5
  // alone.
  DeckSpec d = two_variables({{5.5f, 5.5f}, {5.5f, 7.5f}, {5.5f, 5.5f}, {5.9f, 7.2f}, {15.5f, 1.5f}});
  Warnings w;
  note_singular(read_deck(d), "deck.par", w);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(std::string(w.text(0)),
            "deck.par:13: the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the "
            "unconditional fields; conditioning data 1 (line 13) and 3 (line 15) lie at one place (north 5.5, east "
            "5.5); conditioning data 2 (line 14) and 4 (line 16) fall on one node (row 3, column 6)");
  // Under-sampling: a datum without any value is named too (its entries
  // are all dropped); one missing value is not.
  // Any flag but 0 reads so, 2 as 1.
  d.data[4].value = {0.0f, 0.0f};
  d.data[1].value[0] = 0.0f;
  for (const int32_t flag : {1, 2}) {
    d.iunder = flag;
    Warnings u;
    note_singular(read_deck(d), "deck.par", u);
    const std::string text = u.text(0);
    EXPECT_EQ(text.substr(text.find("; conditioning data 2")),
              "; conditioning data 2 (line 14) and 4 (line 16) fall on one node (row 3, column 6); conditioning "
              "datum 5 (line 17) has no value (under-sampling reads every 0.0 as not sampled)")
        << flag;
  }
  // Nothing shared: said so, at the first datum.
  DeckSpec e = two_variables({{5.5f, 5.5f}, {15.5f, 1.5f}});
  Warnings v;
  note_singular(read_deck(e), "deck.par", v);
  EXPECT_EQ(std::string(v.text(0)),
            "deck.par:13: the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the "
            "unconditional fields; no two conditioning data lie at one place or fall on one node");
}

TEST(CheckDeck, AnUndersamplingFlagOtherThanZeroAndOneIsReadAsOne) {
  // Flags 0 and 1 are what the deck format knows; any other is taken as 1
  // (the report says SOME VARIABLES WERE UNDER-SAMPLED, the co-kriging
  // drops every 0.0) and named at its line, 12 here.
  DeckSpec d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}});
  d.vmodel = {model(0, 1, 4), model(0, 4, 4)};
  d.pmodel = model(0, 5, 4);
  for (const int32_t flag : {0, 1}) {
    d.iunder = flag;
    EXPECT_EQ(warnings_of(read_deck(d)), std::vector<std::string>{}) << flag;
  }
  for (const int32_t flag : {2, -1, 7}) {
    d.iunder = flag;
    const Deck deck = read_deck(d);
    EXPECT_TRUE(deck.undersampled());
    EXPECT_EQ(warnings_of(deck),
              std::vector<std::string>{"deck.par:12: the under-sampling flag is " + std::to_string(flag) +
                                       ", neither 0 nor 1: it is read as 1, so a datum value of "
                                       "exactly 0.0 means \"not sampled\" and takes no part in "
                                       "the co-kriging"});
  }
}

TEST(Warnings, KeepTheirOrderBeyondTheFixedStorage) {
  // More warnings than the fixed storage holds, of growing length: they
  // come back whole and in order.
  Warnings w;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    want.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
    w.add(want.back());
  }
  EXPECT_EQ(w.items(), want);
  EXPECT_EQ(w.size(), 300u);
}

}  // namespace
}  // namespace bandsim
