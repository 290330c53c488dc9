// The classic run's variogram model in its own arithmetic: the spherical
// covariance of a deck's model record (NUGGET, SILL, RANGE, ANIS, RATIO)
// over the anisotropic distance, reals in float and every intermediate in
// the extended type of precision.hpp, in exactly the written order. The
// co-kriging, the ensemble's model curve and the pictures take their model
// from here, so every value they print is the same bit for bit.
//
// These functions serve the classic decks only and never change: other
// shapes, nested structures and several variables are the double-precision
// Model of structure.hpp, and the classic records seen in double are in
// coregionalisation.hpp.
#pragma once

#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/precision.hpp"

namespace bandsim::models {

// The cosine and sine of a model's angle, computed once: ANISDIST over an
// Anisotropy gives exactly the same distance as over the model, without
// evaluating the angle's functions at every call.
struct Anisotropy {
  LD cos_t = 1.0L;
  LD sin_t = 0.0L;
  float RATIO = 0.0f;
};
Anisotropy anisotropy_of(const VarModel& m);

// The anisotropic distance of a separation (dE east, dN north) under a
// model's angle ANIS (radians, counter-clockwise from east) and ratio:
// the component across the direction multiplied by RATIO.
float ANISDIST(float dE, float dN, const Anisotropy& a);
float ANISDIST(float dE, float dN, const VarModel& m);
// True when two anisotropies give the same distance for every separation.
inline bool same_anisotropy(const Anisotropy& a, const Anisotropy& b) {
  return a.cos_t == b.cos_t && a.sin_t == b.sin_t && a.RATIO == b.RATIO;
}

// The spherical covariance of model m at distance H: SILL at the origin,
// SILL - NUGGET just off it, falling to 0 at the range (and 0 everywhere,
// the origin included, when RANGE <= 0).
float spherical(const VarModel& m, float H);
// q ** 3.0 in extended precision, as the spherical model takes it.
LD cube(LD q);
// True when two records give the same spherical covariance at every distance.
inline bool same_model(const VarModel& a, const VarModel& b) {
  return a.NUGGET == b.NUGGET && a.SILL == b.SILL && a.RANGE == b.RANGE;
}

// The covariance of variable K (VMODEL), the covariance of pair P's model
// (PMODEL), and the cross covariance of variables K1 and K2 from the
// variogram of their sum, all at distance H; K and P are 1-based.
float COVAR(const Deck& d, float H, int32_t K);
float PAIRCOV(const Deck& d, float H, int32_t P);
float CROSSCOV(const Deck& d, float H, int32_t P, int32_t K1, int32_t K2);
// The cross covariance from the pair covariance CX and the direct ones:
// cov(Z1 + Z2) = C11 + C22 + 2 C12.
float cross_from(float CX, float C1, float C2);

// The variogram of model m at the east-west distance h, as the pictures
// and the ensemble's lag classes draw it: SILL - spherical(m, ANISDIST(h, 0, m)).
float model_variogram(const VarModel& m, float h);

}  // namespace bandsim::models
