// A classic deck's models in double precision and the validity of a pair
// of models as a co-regionalisation (models whose validity is derived by
// hand).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "bandsim/models/classic.hpp"
#include "bandsim/models/coregionalisation.hpp"
#include "support/deck_builder.hpp"

namespace bandsim::models {
namespace {

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::ModelSpec;
using testkit::read_deck;

constexpr float kDeg = 0.01745329f;  // degrees to radians, as the input does

VarModel model(float nugget, float sill, float range, float anis_deg = 0.0f, float ratio = 1.0f) {
  return VarModel{nugget, sill, range, anis_deg * kDeg, ratio};
}

ModelSpec spec_model(float nugget, float sill, float range, float anis_deg = 0.0f, float ratio = 1.0f) {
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

using Kind = PairValidity::Kind;

TEST(RecordInDouble, NuggetPlusSphericalUnderTheRecordsAnisotropy) {
  // Nugget 1, sill 5, range 10: 5 at the origin, (5 - 1) 0.3125 half a
  // range away, 0 from the range on.
  const VarModel m = model(1, 5, 10);
  const Geometry g = geometry_of(m);
  EXPECT_EQ(covariance(m, g, 0.0, 0.0), 5.0);
  EXPECT_DOUBLE_EQ(covariance(m, g, 3.0, 4.0), 1.25);
  EXPECT_NEAR(covariance(m, g, 1e-6, 0.0), 4.0, 1e-6) << "the nugget jump";
  EXPECT_EQ(covariance(m, g, 10.0, 0.0), 0.0);
  EXPECT_EQ(covariance(m, g, 0.0, -25.0), 0.0);
  // The classic float model, to its rounding, on anisotropic records.
  for (const VarModel& r : {model(0.2f, 3, 12, 30, 2), model(0, 1, 7, 120, 0.5f), model(0.5f, 2, 20, -45, 3)}) {
    for (const auto& s : {std::array<float, 2>{3, 4}, {-5.5f, 1}, {0, 6}, {2.25f, -0.75f}}) {
      const double classic = spherical(r, ANISDIST(s[0], s[1], r));
      EXPECT_NEAR(covariance(r, geometry_of(r), s[0], s[1]), classic, 1e-6 * r.SILL) << s[0] << ", " << s[1];
    }
  }
}

TEST(RecordInDouble, ThePairsCrossCovarianceTakesThePairsAnisotropy) {
  // Direct models of range 4 (sills 1 and 4, isotropic), 1 apart east-west:
  // q = 1/4, correlation 1 - 0.375 + 0.0078125 = 0.6328125.
  const VarModel v1 = model(0, 1, 4);
  const VarModel v2 = model(0, 4, 4);
  {
    // The sum's model of range 0.5 has nothing left at 1: C12 = (0 -
    // 0.6328125 - 2.53125) / 2.
    const PairCovariance c = PairModel(v1, v2, model(0, 5, 0.5f)).at(1.0, 0.0);
    EXPECT_DOUBLE_EQ(c.c11, 0.6328125);
    EXPECT_DOUBLE_EQ(c.c22, 2.53125);
    EXPECT_DOUBLE_EQ(c.c12, -1.58203125);
  }
  // The sum's model along east with ratio 2, range 8: 1 north is 2 under
  // its anisotropy, so the direct models enter the cross covariance at
  // q = 1/2 (0.3125) and the sum's at q = 1/4, while C11 and C22 stay at
  // their own distance 1: C12 = (5 0.6328125 - 0.3125 - 4 0.3125) / 2.
  const PairCovariance c = PairModel(v1, v2, model(0, 5, 8, 0, 2)).at(0.0, 1.0);
  EXPECT_DOUBLE_EQ(c.c11, 0.6328125);
  EXPECT_DOUBLE_EQ(c.c22, 2.53125);
  EXPECT_DOUBLE_EQ(c.c12, (5 * 0.6328125 - 0.3125 - 1.25) / 2);
  // At the origin: the sills and (S12 - S1 - S2) / 2.
  const PairCovariance o = PairModel(v1, v2, model(1, 7, 8, 0, 2)).at(0.0, 0.0);
  EXPECT_EQ(o.c11, 1.0);
  EXPECT_EQ(o.c22, 4.0);
  EXPECT_EQ(o.c12, 1.0);
}

TEST(PairChecks, SillBoundsAndCholesky) {
  EXPECT_EQ(sill_bounds(1.0, 4.0), (std::array<double, 2>{1.0, 9.0}));
  EXPECT_EQ(sill_bounds(2.0, 2.0)[0], 0.0);
  // [[4, 2], [2, 3]] = L L^T with L = [[2, 0], [1, sqrt(2)]].
  std::array<double, 4> pd{4, 2, 2, 3};
  ASSERT_TRUE(cholesky(pd.data(), 2, 2));
  EXPECT_EQ(pd[0], 2.0);
  EXPECT_EQ(pd[2], 1.0);
  EXPECT_DOUBLE_EQ(pd[3], std::sqrt(2.0));
  // Singular, indefinite, and a pivot lost in rounding (1e-12 of its diagonal).
  for (std::array<double, 4> a :
       {std::array<double, 4>{1, 2, 2, 4}, {1, 2, 2, 1}, {1, 1, 1, 1 + 1e-12}, {0, 0, 0, 1}}) {
    EXPECT_FALSE(cholesky(a.data(), 2, 2)) << a[0] << " " << a[1] << " " << a[3];
  }
  // The leading dimension: a 2 x 2 block of a 3-column array.
  std::array<double, 6> wide{9, 3, -1, 3, 5, -1};
  EXPECT_TRUE(cholesky(wide.data(), 2, 3));
  EXPECT_EQ(wide[0], 3.0);
  EXPECT_EQ(wide[3], 1.0);
  EXPECT_EQ(wide[4], 2.0);
}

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
    DeckSpec d = two_variables({{5.5f, 5.5f}});
    d.vmodel[0] = spec_model(0, 1, 10);
    d.vmodel[1] = spec_model(0, 4, 10);
    d.pmodel = spec_model(0, c.S12, 10);
    const PairValidity v = pair_validity(read_deck(d));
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
    DeckSpec d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}});
    d.vmodel[0] = spec_model(0, 1, 4);
    d.vmodel[1] = spec_model(0, 4, 4);
    d.pmodel = spec_model(0, 5, c.pair_range);
    const PairValidity v = pair_validity(read_deck(d));
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.locations, 2);
  }
  // The same separation along north, under an anisotropy of 90 degrees and
  // ratio 1, is the same distance.
  DeckSpec d = two_variables({{3.0f, 5.0f}, {3.0f, 6.0f}});
  d.vmodel[0] = spec_model(0, 1, 4, 90, 1);
  d.vmodel[1] = spec_model(0, 4, 4, 90, 1);
  d.pmodel = spec_model(0, 5, 0.5f, 90, 1);
  EXPECT_EQ(pair_validity(read_deck(d)).kind, Kind::NotPositiveDefinite);
}

TEST(PairValidity, DataAtOnePlaceCountOnceAndOneVariableHasNoPair) {
  // A third datum on the first: rows that are equal whatever the models,
  // left out, so the valid pair of the test above stays valid.
  DeckSpec d = two_variables({{3.0f, 5.0f}, {4.0f, 5.0f}, {3.0f, 5.0f}});
  d.vmodel[0] = spec_model(0, 1, 4);
  d.vmodel[1] = spec_model(0, 4, 4);
  d.pmodel = spec_model(0, 5, 4);
  const PairValidity v = pair_validity(read_deck(d));
  EXPECT_EQ(v.kind, Kind::Valid);
  EXPECT_EQ(v.locations, 2);
  // One variable, or no conditioning: nothing to judge.
  d.pmodel = spec_model(0, 50, 4);
  EXPECT_EQ(pair_validity(read_deck(d)).kind, Kind::SillOutside);
  d.nvar = 1;
  EXPECT_EQ(pair_validity(read_deck(d)).kind, Kind::Valid);
  d.nvar = 2;
  d.icond = 0;
  EXPECT_EQ(pair_validity(read_deck(d)).kind, Kind::Valid);
}

}  // namespace
}  // namespace bandsim::models
