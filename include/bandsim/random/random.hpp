// The uniform generator: one Lehmer stream (multiplier 16807, modulus
// 2^31 - 1) whose state is a double holding a whole number.
#pragma once

#include <cstdint>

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

}  // namespace bandsim
