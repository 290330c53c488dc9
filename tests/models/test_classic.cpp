// The classic run's spherical model, anisotropic distance and cross
// covariance, in their own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "bandsim/core/precision.hpp"
#include "bandsim/core/softext.hpp"
#include "bandsim/models/classic.hpp"
#include "support/deck_builder.hpp"

namespace bandsim::models {
namespace {

using testkit::DatumSpec;
using testkit::DeckSpec;
using testkit::ModelSpec;
using testkit::read_deck;

constexpr float kDeg = 0.01745329f;  // degrees to radians, as the input does

VarModel model(float nugget, float sill, float range, float anis_deg, float ratio) {
  return VarModel{nugget, sill, range, anis_deg * kDeg, ratio};
}

ModelSpec spec_of(const VarModel& m) { return ModelSpec{m.NUGGET, m.SILL, m.RANGE, m.ANIS / kDeg, m.RATIO}; }

// A conditioned deck of nvar variables with the given models and one datum
// (whose values and place the models' tests do not use).
DeckSpec models_deck(int32_t nvar, const VarModel& v1, const VarModel& v2 = {}, const VarModel& p = {}) {
  DeckSpec s;
  s.nvar = nvar;
  s.icond = 1;
  s.vmodel = {spec_of(v1), spec_of(v2)};
  s.pmodel = spec_of(p);
  s.data = {DatumSpec{{1.0f, 1.0f}, 110.0f, 60.0f}};
  return s;
}

TEST(Covariance, SphericalValues) {
  const Deck t = read_deck(models_deck(1, model(1, 5, 10, 0, 1)));
  EXPECT_EQ(COVAR(t, 0.0f, 1), 5.0f);
  EXPECT_EQ(COVAR(t, 5.0f, 1), 1.25f);
  EXPECT_EQ(COVAR(t, 10.0f, 1), 0.0f);  // H = a is already outside
  EXPECT_EQ(COVAR(t, 25.0f, 1), 0.0f);
  EXPECT_NEAR(COVAR(t, 0.001f, 1), 3.9994, 5e-7);  // the nugget jump

  // A zero or negative range gives 0 everywhere, the origin included.
  for (float a : {0.0f, -3.0f}) {
    const Deck u = read_deck(models_deck(2, model(1, 5, 10, 0, 1), model(1, 5, a, 0, 1), model(1, 9, 10, 0, 1)));
    EXPECT_EQ(COVAR(u, 0.0f, 2), 0.0f);
    EXPECT_EQ(COVAR(u, 1.0f, 2), 0.0f);
  }
}

TEST(Covariance, AnisotropicDistance) {
  struct Case {
    float deg, ratio;
    double want, tol;
  } cases[] = {
      {0, 2, std::sqrt(73.0), 1e-5},   // 8.544
      {90, 2, std::sqrt(52.0), 1e-5},  // 7.211
      {45, 2, 5.148, 5e-4},           {0, 1, 5, 1e-6}, {30, 1, 5, 1e-6}, {137, 1, 5, 1e-6},
  };
  for (const Case& c : cases) {
    const VarModel m = model(0, 1, 1, c.deg, c.ratio);
    const float h = ANISDIST(3.0f, 4.0f, m);
    EXPECT_NEAR(h, c.want, c.tol) << c.deg << " " << c.ratio;
    EXPECT_EQ(ANISDIST(-3.0f, -4.0f, m), h);
    EXPECT_EQ(ANISDIST(3.0f, 4.0f, anisotropy_of(m)), h) << "the angle's functions taken once";
  }
}

TEST(Covariance, CrossCovarianceFromTheModelOfTheSum) {
  const VarModel v = model(0, 1, 10, 0, 1);
  const Deck t = read_deck(models_deck(2, v, v, model(0, 3, 10, 0, 1)));
  EXPECT_EQ(CROSSCOV(t, 0.0f, 1, 1, 2), 0.5f);
  EXPECT_NEAR(CROSSCOV(t, 2.0f, 1, 1, 2), 0.352, 1e-6);
  EXPECT_EQ(CROSSCOV(t, 10.0f, 1, 1, 2), 0.0f);
  // The pair's nugget shows only off the origin.
  const Deck u = read_deck(models_deck(2, v, v, model(1, 3, 10, 0, 1)));
  EXPECT_EQ(CROSSCOV(u, 0.0f, 1, 1, 2), 0.5f);
  EXPECT_NEAR(CROSSCOV(u, 2.0f, 1, 1, 2), 0.0, 1e-6);
}

TEST(Covariance, ModelVariogramAlongTheRows) {
  // Spherical model, nugget 0.1, sill 1, range 5, isotropic.
  const VarModel iso{0.1f, 1.0f, 5.0f, 0.0f, 1.0f};
  EXPECT_EQ(model_variogram(iso, 0.0f), 0.0f);
  EXPECT_NEAR(model_variogram(iso, 2.5f), 0.1 + 0.9 * (1.5 * 0.5 - 0.5 * 0.125), 1e-6);
  EXPECT_EQ(model_variogram(iso, 5.0f), 1.0f);
  EXPECT_EQ(model_variogram(iso, 50.0f), 1.0f);
  // Anisotropy: with the main direction north-south and ratio 2, an
  // east-west lag counts double.
  const VarModel aniso{0.1f, 1.0f, 5.0f, 1.570796f, 2.0f};
  for (const float h : {0.5f, 1.0f, 1.7f, 2.4f}) {
    EXPECT_NEAR(model_variogram(aniso, h), model_variogram(iso, 2.0f * h), 1e-5) << h;
  }
  // With the direction east-west the ratio does not enter an east-west lag.
  const VarModel along{0.1f, 1.0f, 5.0f, 0.0f, 7.0f};
  EXPECT_EQ(model_variogram(along, 2.5f), model_variogram(iso, 2.5f));
}

}  // namespace
}  // namespace bandsim::models

namespace {

// The spherical model takes the cube of H / a as the real power ** 3.0; the
// program forms it as a product, which must be the library's powl value bit
// for bit. Quotients of floats over the ranges the models meet, and a few
// special ones.
// The 80 bits of an extended value, native or software.
[[maybe_unused]] void bytes80(long double v, unsigned char* b) { std::memcpy(b, &v, 10); }
[[maybe_unused]] void bytes80(const bandsim::SoftExtended& v, unsigned char* b) {
  std::memcpy(b, &v.sig, 8);
  std::memcpy(b + 8, &v.se, 2);
}

// (The library's powl is the x87 one only where long double is the x87
// format; the software type's cube is held to it there.)
TEST(SphericalCube, ProductEqualsTheLibraryPower) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "powl is not the x87 one here";
  std::mt19937 gen(20261222);
  std::uniform_real_distribution<float> dist(0.0f, 500.0f);
  auto same = [](long double q) {
    const long double p = std::pow(q, 3.0L);
    const bandsim::LD c = bandsim::models::cube(bandsim::LD(q));
    unsigned char cb[10];
    bytes80(c, cb);
    return std::memcmp(&p, cb, 10) == 0;
  };
  for (int i = 0; i < 200000; ++i) {
    const float H = dist(gen);
    const float a = dist(gen) + 1e-3f;
    const long double q = static_cast<long double>(H) / static_cast<long double>(a);
    ASSERT_TRUE(same(q)) << "H " << H << " a " << a;
    ASSERT_TRUE(same(-q)) << "H " << -H << " a " << a;
  }
  for (const long double q : {0.0L, -0.0L, 1.0L, 0.5L, 1e-30L, 0.999999999L}) EXPECT_TRUE(same(q)) << q;
}

}  // namespace
