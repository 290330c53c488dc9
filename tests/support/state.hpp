// A deck and the state a routine works on, side by side, for unit tests
// that set up a run by hand: the deck's fields directly, and the fields,
// the co-kriging matrix and the generator state next to it.
#pragma once

#include <cstdint>

#include "bandsim/deck.hpp"
#include "bandsim/kernels.hpp"
#include "bandsim/zgrid.hpp"

namespace testkit {

struct DeckAndState : bandsim::Deck {
  bandsim::ZGrid z{};
  bandsim::CokMatrix A{};
  double SEED = 0.0;

  float& zgrid(int32_t i, int32_t j, int32_t k) { return z.zgrid(i, j, k); }
  float zgrid(int32_t i, int32_t j, int32_t k) const { return z.zgrid(i, j, k); }
  float& amat(int32_t i, int32_t j) { return A.amat(i, j); }
  float amat(int32_t i, int32_t j) const { return A.amat(i, j); }
};

}  // namespace testkit
