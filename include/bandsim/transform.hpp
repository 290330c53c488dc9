// The transformation of a simulated field to its target distribution, and
// the spatial noise of the linear form.
#pragma once

#include <cstdint>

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

}  // namespace bandsim
