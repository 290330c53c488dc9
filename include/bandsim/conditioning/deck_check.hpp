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

// The warning for a singular co-kriging system of d: that the report ends
// after the unconditional fields, and which conditioning data lie at one
// place or fall on one node, when any do.
void note_singular(const Deck& d, std::string_view file, Warnings& w);

}  // namespace bandsim
