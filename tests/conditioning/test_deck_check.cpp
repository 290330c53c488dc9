// The checks that only warn: whether a pair of models can form a valid
// co-regionalisation (models whose validity is derived by hand), the
// warnings of a deck, and what a singular system names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bandsim/conditioning/deck_check.hpp"

namespace bandsim {
namespace {

constexpr float kDeg = 0.01745329f;  // degrees to radians, as the input does

VarModel model(float nugget, float sill, float range, float anis_deg = 0.0f, float ratio = 1.0f) {
  return VarModel{nugget, sill, range, anis_deg * kDeg, ratio};
}

// A conditioned two-variable deck on a 10 x 20 grid of unit cells (east 0
// to 20, north 0 to 10) with the given data, each record on a line of its
// own from line 13.
std::unique_ptr<Deck> two_variables(const std::vector<std::array<float, 2>>& east_north) {
  auto d = std::make_unique<Deck>();
  d->NVAR = 2;
  d->NROW = 10;
  d->NCOL = 20;
  d->DX = 1.0f;
  d->DY = 1.0f;
  d->YMAX = 10.0f;
  d->XMIN = 0.0f;
  d->ICOND = 1;
  d->NDATA = static_cast<int32_t>(east_north.size());
  for (std::size_t i = 0; i < east_north.size(); ++i) {
    d->EAST[i] = east_north[i][0];
    d->NORTH[i] = east_north[i][1];
    d->cval(static_cast<int32_t>(i) + 1, 1) = 1.0f;
    d->cval(static_cast<int32_t>(i) + 1, 2) = 2.0f;
    d->lines.data[i] = 13 + static_cast<int32_t>(i);
  }
  for (int k = 0; k < 2; ++k) d->lines.VMODEL[static_cast<std::size_t>(k)] = {9 + k, 9 + k, 9 + k, 9 + k, 9 + k, 9 + k};
  d->lines.PMODEL[0] = {11, 11, 11, 11, 11, 11};
  return d;
}

using Kind = PairValidity::Kind;

TEST(PairValidity, TheSillOfTheSumLiesBetweenTheBoundsOfTwoVariances) {
  // One datum: the block is [[S1, c0], [c0, S2]] with c0 = (S12 - S1 - S2) / 2,
  // positive definite exactly when c0^2 < S1 S2. With S1 = 1, S2 = 4 the
  // bounds are (1 - 2)^2 = 1 and (1 + 2)^2 = 9; on a bound c0^2 = S1 S2 and
  // the block is singular (the variables perfectly correlated).
  struct Case {
    float S12;
    Kind kind;
  };
  const Case cases[] = {
      {0.5f, Kind::SillOutside}, {1.0f, Kind::NotPositiveDefinite},
      {1.5f, Kind::Valid},       {5.0f, Kind::Valid},
      {8.5f, Kind::Valid},       {9.0f, Kind::NotPositiveDefinite},
      {9.5f, Kind::SillOutside}, {0.0f, Kind::SillOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.S12);
    auto d = two_variables({{5.5f, 5.5f}});
    d->VMODEL[0] = model(0, 1, 10);
    d->VMODEL[1] = model(0, 4, 10);
    d->PMODEL[0] = model(0, c.S12, 10);
    const PairValidity v = pair_validity(*d);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.low, 1.0);
    EXPECT_EQ(v.high, 9.0);
  }
}

TEST(PairValidity, TheCrossCovarianceAtADistanceMustFitTheDirectOnes) {
  // Two data 1 apart east-west. Direct models of range 4, no nugget: at
  // h = 1, q = 1/4, the correlation is 1 - (1.5 q - 0.5 q^3) = 0.6328125,
  // so C1(1) = 0.6328125 and C2(1) = 2.53125. The block is [[S0, Sh],
  // [Sh, S0]] with 2 x 2 blocks S0 (distance 0) and Sh (distance 1): it is
  // positive definite exactly when S0 - Sh and S0 + Sh are.
  //  - The sum's model of the same range and sill 5: c0 = 0 and C12(1) =
  //    (5 - 1 - 4) 0.6328125 / 2 = 0; S0 +- Sh are diagonal and positive.
  //  - The sum's model of range 0.5: CX(1) = 0, so C12(1) = -(0.6328125 +
  //    2.53125) / 2 = -1.58203125; S0 - Sh = [[0.3671875, 1.58203125],
  //    [1.58203125, 1.46875]] has the determinant 0.539 - 2.503 < 0.
  struct Case {
    float pair_range;
    Kind kind;
  };
  for (const Case c : {Case{4.0f, Kind::Valid}, Case{0.5f, Kind::NotPositiveDefinite}}) {
    SCOPED_TRACE(c.pair_range);
    auto d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}});
    d->VMODEL[0] = model(0, 1, 4);
    d->VMODEL[1] = model(0, 4, 4);
    d->PMODEL[0] = model(0, 5, c.pair_range);
    const PairValidity v = pair_validity(*d);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.locations, 2);
  }
  // The same separation along north, under an anisotropy of 90 degrees and
  // ratio 1, is the same distance.
  auto d = two_variables({{3.0f, 5.0f}, {3.0f, 6.0f}});
  d->VMODEL[0] = model(0, 1, 4, 90, 1);
  d->VMODEL[1] = model(0, 4, 4, 90, 1);
  d->PMODEL[0] = model(0, 5, 0.5f, 90, 1);
  EXPECT_EQ(pair_validity(*d).kind, Kind::NotPositiveDefinite);
}

TEST(PairValidity, DataAtOnePlaceCountOnceAndOneVariableHasNoPair) {
  // A third datum on the first: rows that are equal whatever the models,
  // left out, so the valid pair of the test above stays valid.
  auto d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}, {3.0f, 5.0f}});
  d->VMODEL[0] = model(0, 1, 4);
  d->VMODEL[1] = model(0, 4, 4);
  d->PMODEL[0] = model(0, 5, 4);
  const PairValidity v = pair_validity(*d);
  EXPECT_EQ(v.kind, Kind::Valid);
  EXPECT_EQ(v.locations, 2);
  // One variable, or no conditioning: nothing to judge.
  d->PMODEL[0] = model(0, 50, 4);
  EXPECT_EQ(pair_validity(*d).kind, Kind::SillOutside);
  d->NVAR = 1;
  EXPECT_EQ(pair_validity(*d).kind, Kind::Valid);
  d->NVAR = 2;
  d->ICOND = 0;
  EXPECT_EQ(pair_validity(*d).kind, Kind::Valid);
}

std::vector<std::string> warnings_of(const Deck& d) {
  Warnings w;
  check_deck(d, "deck.par", w);
  return w.items();
}

TEST(CheckDeck, ASensibleDeckGivesNoWarning) {
  auto d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}});
  d->VMODEL[0] = model(0.1f, 1, 4, 30, 2);
  d->VMODEL[1] = model(0, 4, 4, 30, 2);
  d->PMODEL[0] = model(0.1f, 5, 4, 30, 2);
  d->ITEST = 1;
  d->NTEST = 2;
  d->XTEST = {0.0f, 20.0f};  // on the west and east edges: inside
  d->YTEST = {0.0f, 10.0f};
  EXPECT_EQ(warnings_of(*d), std::vector<std::string>{});
}

TEST(CheckDeck, EachModelValueThatMakesNoSenseIsNamedAtItsLine) {
  // Variable 1's record is line 9, its values on lines 9..13 here so that
  // each warning's line is the value's own.
  auto d = two_variables({{3.0f, 5.0f}});
  d->lines.VMODEL[0] = {9, 9, 10, 11, 12, 13};
  d->VMODEL[0] = model(-0.5f, -1, 0, 0, 0);  // every fault at once
  d->VMODEL[1] = model(0, 4, 4);
  d->PMODEL[0] = model(0, 5, 4);
  const std::vector<std::string> w = warnings_of(*d);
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
  d->PMODEL[0] = model(0, 50, 4);
  EXPECT_EQ(warnings_of(*d).size(), 5u);
  d->VMODEL[0] = model(0, 1, 4);
  const std::vector<std::string> r = warnings_of(*d);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(
      r[0].rfind("deck.par:11: the sill of the pair variogram model (variables 1 and 2), the variance of the sum "
                 "of the two variables, is 50, outside [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) + sqrt(S2))^2] = [1, 9]",
                 0),
      0u)
      << r[0];
}

TEST(CheckDeck, LocationsOutsideTheCellsNameTheirEdgeNode) {
  // Cells span east 0 to 20, north 0 to 10. A datum north-east of them goes
  // to row 1, column 20; a test location south-west to row 10, column 1.
  auto d = two_variables({{25.0f, 12.0f}});
  d->VMODEL[0] = model(0, 1, 4);
  d->VMODEL[1] = model(0, 4, 4);
  d->PMODEL[0] = model(0, 5, 4);
  d->ITEST = 1;
  d->NTEST = 1;
  d->XTEST[0] = -1.0f;
  d->YTEST[0] = -0.5f;
  d->lines.test[0] = 17;
  const std::vector<std::string> w = warnings_of(*d);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0],
            "deck.par:13: conditioning datum 1 (north 12, east 25) lies north and east of the grid (whose cells span "
            "east 0 to 20, north 0 to 10): its simulated value is taken at the nearest edge node, row 1, column 20");
  EXPECT_EQ(w[1],
            "deck.par:17: test location 1 (east -1, north -0.5) lies south and west of the grid (whose cells span "
            "east 0 to 20, north 0 to 10): its simulated values are listed at the nearest edge node, row 10, "
            "column 1");
}

TEST(NoteSingular, NamesDataAtOnePlaceAndDataOnOneNode) {
  // Data 1 and 3 at one place (node row 5, column 6); 2 and 4 apart but
  // on one node, row 3, column 6 (each goes to the node at it or less than
  // one cell north-west of it: the node centre east 5.5, north 7.5); 5
  // alone.
  auto d = two_variables({{5.5f, 5.5f}, {5.5f, 7.5f}, {5.5f, 5.5f}, {5.9f, 7.2f}, {15.5f, 1.5f}});
  Warnings w;
  note_singular(*d, "deck.par", w);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(std::string(w.text(0)),
            "deck.par:13: the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the "
            "unconditional fields; conditioning data 1 (line 13) and 3 (line 15) lie at one place (north 5.5, east "
            "5.5); conditioning data 2 (line 14) and 4 (line 16) fall on one node (row 3, column 6)");
  // Under-sampling: a datum without any value is named too (its entries
  // are all dropped); one missing value is not.
  d->IUNDER = 1;
  d->cval(5, 1) = 0.0f;
  d->cval(5, 2) = 0.0f;
  d->cval(2, 1) = 0.0f;
  Warnings u;
  note_singular(*d, "deck.par", u);
  const std::string text = u.text(0);
  EXPECT_EQ(text.substr(text.find("; conditioning data 2")),
            "; conditioning data 2 (line 14) and 4 (line 16) fall on one node (row 3, column 6); conditioning datum 5 "
            "(line 17) has no value (under-sampling reads every 0.0 as not sampled)");
  // Nothing shared: said so, at the first datum.
  auto e = two_variables({{5.5f, 5.5f}, {15.5f, 1.5f}});
  Warnings v;
  note_singular(*e, "deck.par", v);
  EXPECT_EQ(std::string(v.text(0)),
            "deck.par:13: the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the "
            "unconditional fields; no two conditioning data lie at one place or fall on one node");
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
