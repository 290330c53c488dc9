// The co-kriging system and the conditioning of the fields by the kriging
// correction, with the classic covariance models (models/classic.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/parallel.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/kernels/kernels.hpp"

namespace bandsim {

// Fills the co-kriging matrix of the deck's NDATA data; under-sampling then
// drops the rows and columns of the missing values (DROPMISS).
void COKMAT(const Deck& d, CokMatrix& A);
void DROPMISS(const Deck& d, CokMatrix& A);

// The co-kriging system of a deck: its A-matrix, inverted. It depends only
// on the data and the models, so one system serves every realisation.
struct CokrigingSystem {
  CokMatrix A{};  // the A-matrix, inverted in place
  BlkinvState blk{};
  float PIVPRD = 0.0f;  // the signed product of the pivots' traces
  // The one test of a singular matrix: its elimination found a zero pivot.
  bool singular() const { return PIVPRD == 0.0f; }
};

// At every node the weights of the data entries and the estimate from the
// data values: what the correction needs of the system, formed once for an
// ensemble.
struct NodeWeights {
  std::array<float, MAXORDER * MAXVAR> W{};  // W(ia, l) at [(ia - 1) + MAXORDER (l - 1)]
  std::array<float, MAXVAR> ZKD{};
};
struct WeightTable {
  std::array<NodeWeights, MAXROW * MAXCOL> node{};
  NodeWeights& at(int32_t row, int32_t col) { return node[static_cast<std::size_t>(node_index(row, col))]; }
  const NodeWeights& at(int32_t row, int32_t col) const { return node[static_cast<std::size_t>(node_index(row, col))]; }
};

// Forms and inverts the A-matrix of the deck's data (s.singular() says
// whether it could be inverted).
void form_system(const Deck& d, CokrigingSystem& s);

// Conditions slabs 1..NVAR of z on the data with an inverted (not singular)
// system: at every node the field minus its estimate from the simulated
// values at the data plus the estimate from the data, the weights formed
// node by node. With par, rows of nodes are shared out among its threads;
// the fields are the same.
void CONDSIM(const Deck& d, const CokrigingSystem& s, ZGrid& z, ParallelFor* par = nullptr);

// The same correction in two steps: the weights of every node once (with
// par, rows shared out among its threads; the table is the same), then any
// number of fields conditioned with them. Both give the very values of
// CONDSIM.
void form_weights(const Deck& d, const CokrigingSystem& s, WeightTable& w, ParallelFor* par = nullptr);
void condition(const Deck& d, const WeightTable& w, ZGrid& z);

}  // namespace bandsim
