// Covariance models, the co-kriging system and the conditioning of the
// fields by the kriging correction.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/kernels/kernels.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/parallel.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/core/zgrid.hpp"

namespace bandsim {

// The anisotropic distance of a separation (dE, dN) under a model's angle
// and ratio.
float ANISDIST(float dE, float dN, const VarModel& m);

// The cosine and sine of a model's angle, computed once: ANISDIST over an
// Anisotropy gives exactly the same distance as over the model, without
// evaluating the angle's functions at every call.
struct Anisotropy {
  LD cos_t = 1.0L;
  LD sin_t = 0.0L;
  float RATIO = 0.0f;
};
Anisotropy anisotropy_of(const VarModel& m);
float ANISDIST(float dE, float dN, const Anisotropy& a);

// The spherical covariance of model m at distance H: SILL at the origin,
// falling to 0 at the range.
float spherical(const VarModel& m, float H);
// The covariance of variable K, the covariance of pair P's model, and the
// cross covariance of variables K1 and K2 from the variogram of their sum.
float COVAR(const Deck& d, float H, int32_t K);
float PAIRCOV(const Deck& d, float H, int32_t P);
float CROSSCOV(const Deck& d, float H, int32_t P, int32_t K1, int32_t K2);
// The cross covariance from the pair covariance and the two direct ones.
float cross_from(float CX, float C1, float C2);
// q ** 3.0 in extended precision, as the spherical model takes it.
LD cube(LD q);

// Fills the co-kriging matrix of the deck's NDATA data; under-sampling then
// drops the rows and columns of the missing values (DROPMISS).
void COKMAT(const Deck& d, CokMatrix& A);
void DROPMISS(const Deck& d, CokMatrix& A);

// The co-kriging system of a deck: its A-matrix, inverted. It depends only
// on the data and the models, so one system serves every realisation.
struct CokrigingSystem {
  CokMatrix A{};  // the A-matrix, inverted in place
  BlkinvState blk{};
  float PIVPRD = 0.0f;  // 0.0: the matrix is singular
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
  NodeWeights& at(int32_t row, int32_t col) { return node[static_cast<std::size_t>((row - 1) + MAXROW * (col - 1))]; }
  const NodeWeights& at(int32_t row, int32_t col) const {
    return node[static_cast<std::size_t>((row - 1) + MAXROW * (col - 1))];
  }
};

// Forms and inverts the A-matrix of the deck's data; PIVPRD = 0.0 means it
// is singular.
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
