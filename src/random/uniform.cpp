#include <cmath>
#include <cstdint>

#include "bandsim/core/precision.hpp"
#include "bandsim/random/random.hpp"

namespace bandsim {

namespace {

// Truncation toward zero as the generator defines it: x - fmod(x, 1).
double truncate(double x) { return x - std::fmod(x, 1.0); }

}  // namespace

// The Lehmer step 16807 * SEED mod (2^31 - 1) with the state split into
// 16-bit halves, so every intermediate is exact in double precision. Any
// state goes through these steps, also one outside the generator's range.
void lehmer_step_split(double& SEED) {
  const double XHI = truncate(SEED / 65536.0);
  const double XALO = (SEED - XHI * 65536.0) * 16807.0;
  const double LEFTLO = truncate(XALO / 65536.0);
  const double FHI = XHI * 16807.0 + LEFTLO;
  const double Q = truncate(FHI / 32768.0);
  SEED = (((XALO - LEFTLO * 65536.0) - 2147483647.0) + (FHI - Q * 32768.0) * 65536.0) + Q;
  if (SEED < 0.0) SEED = 2147483647.0 + SEED;
}

float UNIFORM(double& SEED) {
  // For a whole-number state in 1..2147483646 the split steps give exactly
  // (16807 * SEED) mod (2^31 - 1); 64-bit integers get there faster.
  if (SEED >= 1.0 && SEED <= 2147483646.0 && SEED == std::trunc(SEED)) {
    const auto s = static_cast<int64_t>(SEED);
    SEED = static_cast<double>((s * 16807) % 2147483647);
  } else {
    lehmer_step_split(SEED);
  }
  // The scale is the double nearest 4.656612875E-10 (not 1 / (2^31 - 1));
  // the product is formed in extended precision and rounded once.
  constexpr double SCALE = 4.656612875E-10;
  return static_cast<float>(static_cast<LD>(SEED) * static_cast<LD>(SCALE));
}

}  // namespace bandsim

namespace bandsim {

double lehmer_jump(double SEED, uint64_t n) {
  // Square and multiply: every product of two residues below 2^31 fits in
  // 62 bits.
  int64_t result = 1;
  int64_t base = LEHMER_A;
  for (uint64_t e = n; e > 0; e >>= 1) {
    if ((e & 1u) != 0) result = (result * base) % LEHMER_M;
    base = (base * base) % LEHMER_M;
  }
  const auto s = static_cast<int64_t>(SEED);
  return static_cast<double>((result * s) % LEHMER_M);
}

uint64_t realisation_draws(const std::vector<VariableDraws>& vars) {
  uint64_t n = 0;
  for (const VariableDraws& v : vars) {
    n += static_cast<uint64_t>(v.lines) * static_cast<uint64_t>(v.per_line);
    n += static_cast<uint64_t>(v.noise);
  }
  return n;
}

double realisation_seed(double SEED0, uint64_t draws, int64_t k) {
  return lehmer_jump(SEED0, static_cast<uint64_t>(k - 1) * draws);
}

}  // namespace bandsim
