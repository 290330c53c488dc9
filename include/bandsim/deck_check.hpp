// What makes no sense in a deck the reader accepts: variogram models, cell
// sizes, a pair model that cannot be a co-regionalisation, data and test
// locations outside the grid, and what makes a co-kriging system singular.
// The run goes on as it is; these only add warnings. Nothing here changes a
// value the run computes with.
#pragma once

#include <cstdint>
#include <string_view>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/warnings.hpp"

namespace bandsim {

// Adds to w, in the order of the deck, one warning per value of d (read
// from file) that the run takes but that makes no sense: each names the
// file, the line, the value and what it does to the run. Forms text (and
// allocates) only for what it warns about.
void check_deck(const Deck& d, std::string_view file, Warnings& w);

// Whether the two direct models and the pair model of a two-variable deck
// can form a valid co-regionalisation, judged as the co-kriging uses them:
// the sill of the sum must lie in [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) +
// sqrt(S2))^2], and the covariance block of the co-kriging matrix (every
// distinct data location x both variables, without the rows of the
// unbiasedness conditions), formed in double precision with the covariance
// formulas of the co-kriging, must be positive definite (it has a Cholesky
// factor). Valid for a deck of one variable or without conditioning.
struct PairValidity {
  enum class Kind { Valid, SillOutside, NotPositiveDefinite } kind = Kind::Valid;
  double low = 0.0;  // the bounds of the sill of the sum
  double high = 0.0;
  int32_t locations = 0;  // the distinct data locations of the block
};
PairValidity pair_validity(const Deck& d);

// The warning for a singular co-kriging system of d: that the report ends
// after the unconditional fields, and which conditioning data lie at one
// place or fall on one node, when any do.
void note_singular(const Deck& d, std::string_view file, Warnings& w);

}  // namespace bandsim
