// The uniform generator, the field transformation and the spatial noise.
#pragma once

#include <cstdint>

#include "bandsim/tables.hpp"

namespace bandsim {

// Advances SEED by one Lehmer step (16807, 2^31 - 1) and returns the new
// state scaled to (0, 1], rounded once to single precision.
float UNIFORM(double& SEED);

// The generator's step in double precision with the state split into 16-bit
// halves, for any state (UNIFORM takes a faster exact path for the states
// 1..2147483646 and this one for every other).
void lehmer_step_split(double& SEED);

// Rescales slab K to its target distribution, given the slab's mean and
// variance as just measured: linear (then NOISE) unless ITRANS = 1, Hermite
// otherwise. Throws Failure if FVAR is zero or not finite.
void TRANSFORM(Tables& t, float FMEAN, float FVAR, int32_t K);

// Adds uniform noise of variance parameter VNOISE(K) to slab K, one draw per
// node, rows outer.
void NOISE(Tables& t, int32_t K);

}  // namespace bandsim
