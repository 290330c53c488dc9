// Small decks and realisations for the ensemble tests.
#pragma once

#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/stats/summary.hpp"

namespace fixture {

// NROW x NCOL nodes, DX = DY = 1 unless given, west edge at 9.5 (XMIN 10)
// and north edge at 20.5 (YMAX 20): node (r, c) at east 9.5 + c, north
// 20.5 - r.
inline bandsim::Deck deck(int32_t nvar, int32_t nrow, int32_t ncol, float dx = 1.0f, float dy = 1.0f) {
  bandsim::Deck d;
  d.NVAR = nvar;
  d.NROW = nrow;
  d.NCOL = ncol;
  d.DX = dx;
  d.DY = dy;
  d.XMIN = 10.0f;
  d.YMAX = 20.0f;
  return d;
}

// A realisation whose value of variable k at (row, col) is f(k, row, col).
template <class F>
bandsim::RealisationOutcome outcome(const bandsim::Deck& d, int32_t number, F f) {
  bandsim::RealisationOutcome r;
  r.number = number;
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    for (int32_t row = 1; row <= d.NROW; ++row) {
      for (int32_t col = 1; col <= d.NCOL; ++col) r.fields.zgrid(row, col, k) = f(k, row, col);
    }
  }
  return r;
}

}  // namespace fixture
