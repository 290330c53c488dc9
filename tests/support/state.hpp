// A deck and the state a routine works on, side by side, for unit tests
// that set up a run by hand: the deck's fields directly, and the fields,
// the co-kriging matrix and the generator state next to it.
#pragma once

#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/kernels/kernels.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/vario.hpp"
#include "bandsim/core/zgrid.hpp"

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

// Slab K of the fields of t.
inline bandsim::SlabView slab(const DeckAndState& t, int32_t K) { return t.z.slab(K, t.NROW, t.NCOL); }

// The variogram page of slab K of t, with the mean and variance it shows.
inline void vario_page(const DeckAndState& t, bandsim::Report& r, float& FMEAN, float& FVAR, int32_t K) {
  const bandsim::VarioResult v = bandsim::vario_of(slab(t, K));
  bandsim::VARIO(r, v);
  FMEAN = v.FMEAN;
  FVAR = v.FVAR;
}

}  // namespace testkit
