// The uniform generator: one Lehmer stream (multiplier 16807, modulus
// 2^31 - 1) whose state is a double holding a whole number.
#pragma once

#include <cstdint>
#include <vector>

namespace bandsim {

inline constexpr int64_t LEHMER_A = 16807;
inline constexpr int64_t LEHMER_M = 2147483647;

// Advances SEED by one Lehmer step and returns the new state scaled to
// (0, 1], rounded once to single precision.
float UNIFORM(double& SEED);

// The generator's step in double precision with the state split into 16-bit
// halves, for any state (UNIFORM takes a faster exact path for the states
// 1..2147483646 and this one for every other).
void lehmer_step_split(double& SEED);

// The state after n steps from SEED (a whole number in 1..2^31 - 2):
// 16807^n x SEED mod (2^31 - 1), by modular exponentiation in O(log n).
double lehmer_jump(double SEED, uint64_t n);

// A sequence of realisations draws from one stream: realisation k + 1
// begins with the state realisation k ends with. A realisation makes the
// same number of draws whatever its seed, so realisation k begins at
// lehmer_jump(SEED0, (k - 1) x draws) and can be computed without the ones
// before it.
//
// The draws of one variable in a realisation: `lines` lines of `per_line`
// white-noise values each, then `noise` values of spatial noise.
struct VariableDraws {
  int32_t lines = 0;
  int32_t per_line = 0;
  int32_t noise = 0;
};
// The draws of a realisation: the sum over its variables.
uint64_t realisation_draws(const std::vector<VariableDraws>& vars);
// The state realisation k (k >= 1) of the sequence begins with, realisation
// 1 beginning at SEED0 (a whole number in 1..2^31 - 2).
double realisation_seed(double SEED0, uint64_t draws, int64_t k);

}  // namespace bandsim
