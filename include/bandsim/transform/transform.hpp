// The transformation of a simulated field to its target distribution, the
// spatial noise of the linear form, and the target distribution itself.
#pragma once

#include <cstdint>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/zgrid.hpp"

namespace bandsim {

// Rescales slab K of z to its target distribution, given the slab's mean
// and variance as just measured: linear unless ITRANS = 1, Hermite
// otherwise. The linear form then adds the spatial noise, which draws one
// value per node from SEED when VNOISE(K) > 0. Throws Failure if FVAR is
// zero or not finite.
void TRANSFORM(const Deck& d, ZGrid& z, double& SEED, float FMEAN, float FVAR, int32_t K);

// Adds uniform noise of variance parameter VNOISE(K) to slab K, one draw per
// node from SEED, rows outer.
void NOISE(const Deck& d, ZGrid& z, double& SEED, int32_t K);

// Draws of the noise of variable K: NROW x NCOL when it adds any, else 0.
int32_t noise_draws(const Deck& d, int32_t K);

// The distribution the transformation of variable var aims at, as its
// quantiles at the probabilities (j - 0.5) / n, j = 1..n, increasing.
// Linear transformation (ITRANS != 1): normal with mean TMEAN and variance
// TVAR plus the node noise, uniform on +-2.5 sqrt(VNOISE). Hermite
// expansion (ITRANS = 1): sum of HCOEF(m) He_{m-1}(Y) over m for a standard
// normal Y, evaluated at the normal quantiles of the same probabilities and
// sorted.
// Throws Failure when var is not 1..MAXVAR or n < 1.
std::vector<double> target_quantiles(const Deck& d, int32_t var, int32_t n);

}  // namespace bandsim
