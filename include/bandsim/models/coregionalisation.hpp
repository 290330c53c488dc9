// A classic deck's models seen through the double-precision API of
// structure.hpp, and the checks that the models of a two-variable deck can
// form a valid co-regionalisation. The warnings of a deck judge its models
// with these; the classic run itself computes with classic.hpp.
//
// A model record (NUGGET, SILL, RANGE, ANIS, RATIO) is a nugget structure
// of sill NUGGET plus a spherical structure of sill SILL - NUGGET under
// geometry_of(record). The cross covariance of the pair (1, 2) is the
// co-kriging's: half the covariance of the model of the sum less the two
// direct ones, all three under the pair model's anisotropy.
//
// Nothing here allocates: the warnings of a classic run are formed without
// heap allocation.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/models/structure.hpp"

namespace bandsim::models {

// The geometry of a record's spherical structure: range RANGE along the
// direction ANIS, RANGE / RATIO across it.
Geometry geometry_of(const VarModel& m);

// The covariance of record m at the separation (dE, dN) under geometry g
// (geometry_of(m) for the record's own), or under its axes: SILL at
// distance 0, else (SILL - NUGGET) times the spherical correlation at the
// reduced distance. For a record with RANGE > 0 and RATIO > 0.
double covariance(const VarModel& m, const Geometry& g, double dE, double dN);
double covariance(const VarModel& m, const Axes& a, double dE, double dN);

// The covariances C11, C12 (= C21) and C22 of a two-variable deck's models
// at the separation (dE, dN).
struct PairCovariance {
  double c11 = 0.0, c12 = 0.0, c22 = 0.0;
};
class PairModel {
 public:
  PairModel(const VarModel& v1, const VarModel& v2, const VarModel& pair);
  PairCovariance at(double dE, double dN) const;

 private:
  VarModel v1_, v2_, p_;
  Axes a1_, a2_;         // the direct models' own geometries
  Axes ap_, a1p_, a2p_;  // the pair's anisotropy, with the ranges of the pair and the direct models
};

// The bounds [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) + sqrt(S2))^2] of the sill
// of the sum of two variables of variances S1 and S2: outside them the
// cross-covariance at distance 0 exceeds sqrt(S1 S2) in size.
std::array<double, 2> sill_bounds(double S1, double S2);

// In place, the lower Cholesky factor of the symmetric n x n matrix a
// (row-major, leading dimension ld), which it reads and writes in its lower
// triangle only; false when a pivot is not clearly positive (not above a
// relative 1e-10 of its diagonal entry), so the matrix is not positive
// definite.
bool cholesky(double* a, int32_t n, int32_t ld);

// Whether the two direct models and the pair model of a two-variable deck
// can form a valid co-regionalisation, judged as the co-kriging uses them:
// the sill of the sum must lie within sill_bounds(S1, S2), and the
// covariance block of the co-kriging matrix (every distinct data location
// x both variables, without the rows of the unbiasedness conditions),
// formed with PairModel, must be positive definite (cholesky). Valid for a
// deck of one variable or without conditioning. For records with RANGE > 0
// and RATIO > 0 (the deck's warnings name the others first).
struct PairValidity {
  enum class Kind { Valid, SillOutside, NotPositiveDefinite } kind = Kind::Valid;
  double low = 0.0;  // the bounds of the sill of the sum
  double high = 0.0;
  int32_t locations = 0;  // the distinct data locations of the block
};
PairValidity pair_validity(const Deck& d);

}  // namespace bandsim::models
