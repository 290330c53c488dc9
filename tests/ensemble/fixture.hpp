// Small decks and realisations for the ensemble tests.
#pragma once

#include <cstdint>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/stats/summary.hpp"
#include "support/deck_builder.hpp"

namespace fixture {

// NROW x NCOL nodes, DX = DY = 1 unless given, west edge at 9.5 (XMIN 10)
// and north edge at 20.5 (YMAX 20): node (r, c) at east 9.5 + c, north
// 20.5 - r.
inline testkit::DeckSpec spec(int32_t nvar, int32_t nrow, int32_t ncol, float dx = 1.0f, float dy = 1.0f) {
  testkit::DeckSpec d;
  d.nvar = nvar;
  d.nrow = nrow;
  d.ncol = ncol;
  d.dx = dx;
  d.dy = dy;
  d.xmin = 10.0f;
  d.ymax = 20.0f;
  return d;
}
inline bandsim::Deck deck(int32_t nvar, int32_t nrow, int32_t ncol, float dx = 1.0f, float dy = 1.0f) {
  return testkit::read_deck(spec(nvar, nrow, ncol, dx, dy));
}

// The spec conditioned on one datum (at east 10.5, north 19.5, the centre
// of node (1, 1) on unit cells), with the given test locations.
inline testkit::DeckSpec conditioned(testkit::DeckSpec d, const std::vector<testkit::TestSpec>& tests = {}) {
  d.icond = 1;
  d.data = {testkit::DatumSpec{{1.0f, 1.0f}, 19.5f, 10.5f}};
  d.itest = tests.empty() ? 0 : 1;
  d.tests = tests;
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
