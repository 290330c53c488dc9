// Covariance models, the co-kriging matrix and the conditioning of the fields.
#pragma once

#include <cstdint>

#include "bandsim/grid.hpp"
#include "bandsim/kernels.hpp"
#include "bandsim/report.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

// The anisotropic distance of a separation (dE, dN) under a model's angle
// and ratio.
float ANISDIST(float dE, float dN, const VarModel& m);

// The cosine and sine of a model's angle, computed once: ANISDIST over an
// Anisotropy gives exactly the same distance as over the model, without
// evaluating the angle's functions at every call.
struct Anisotropy {
  long double cos_t = 1.0L;
  long double sin_t = 0.0L;
  float RATIO = 0.0f;
};
Anisotropy anisotropy_of(const VarModel& m);
float ANISDIST(float dE, float dN, const Anisotropy& a);
float COVAR(const Tables& t, float H, int32_t K);
// q ** 3.0 in extended precision, as the spherical model takes it.
long double cube(long double q);
float CROSSCOV(const Tables& t, float H, int32_t P, int32_t K1, int32_t K2);
// The parts of CROSSCOV: the spherical covariance of pair P's model at H,
// and the cross covariance from it and the two direct covariances at H.
float PAIRCOV(const Tables& t, float H, int32_t P);
float cross_from(float CX, float C1, float C2);
void COKMAT(Tables& t, int32_t N);
void DROPMISS(Tables& t, int32_t N);


// Conditions slabs 1..NVAR on the data; PIVPRD = 0.0 means the A-matrix was
// singular, in which case the message lines have been printed and the
// fields are unchanged.
void CONDSIM(Tables& t, Report& r, BlkinvState& blk, int32_t NDATA, float& PIVPRD);

}  // namespace bandsim
