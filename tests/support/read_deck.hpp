// READIN for the reader's tests: the deck with the seed the generator
// starts from beside it, and the numbers of data and test locations.
#pragma once

#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/input/input.hpp"

namespace testkit {

// A deck as READIN reads it, with the seed it starts the generator from.
struct ReadDeck : bandsim::Deck {
  double SEED = 0.0;
};

// READIN into t, with the numbers of data and test locations; its warnings
// are added to *warnings if given.
inline void READIN(ReadDeck& t, bandsim::InputFile& in, int32_t& NDATA, int32_t& NTEST,
                   bandsim::Warnings* warnings = nullptr) {
  bandsim::Warnings dropped;
  static_cast<bandsim::Deck&>(t) = bandsim::READIN(in, warnings != nullptr ? *warnings : dropped);
  t.SEED = t.SEED0;
  NDATA = t.NDATA;
  NTEST = t.NTEST;
}

}  // namespace testkit
