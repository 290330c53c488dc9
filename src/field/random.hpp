// The field engine's random numbers: Philox4x64-10 (Salmon et al. 2011), a
// keyed bijection of a 256-bit counter. A draw is a pure function of the
// run's seed, what it is for (the purpose) and its counter (realisation,
// structure, line or node, index), so any part of any realisation can be
// computed alone and in any order.
#pragma once

#include <Random123/philox.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace bandsim::field {

// What a draw is for: the second word of the key, so that streams of
// different purposes never meet.
enum class Purpose : uint64_t { rotation = 1, permutation = 2, line = 3, nugget = 4, point_nugget = 5 };

struct Counter {
  uint64_t realisation = 0;
  uint64_t structure = 0;
  uint64_t item = 0;  // factor x lines + line, or node, or point
  uint64_t index = 0;
};

// Four 64-bit words of (seed, purpose, counter).
inline std::array<uint64_t, 4> draw_words(uint64_t seed, Purpose p, const Counter& c) {
  r123::Philox4x64 gen;
  const r123::Philox4x64::ctr_type ctr = {{c.realisation, c.structure, c.item, c.index}};
  const r123::Philox4x64::key_type key = {{seed, static_cast<uint64_t>(p)}};
  const r123::Philox4x64::ctr_type r = gen(ctr, key);
  return {r[0], r[1], r[2], r[3]};
}

// A uniform number in (0, 1) from a word: the top 53 bits, centred in their
// interval (never 0, never 1).
inline double unit_open(uint64_t w) { return (static_cast<double>(w >> 11) + 0.5) * 0x1.0p-53; }

// Four uniforms in (0, 1).
inline std::array<double, 4> draw_uniforms(uint64_t seed, Purpose p, const Counter& c) {
  const std::array<uint64_t, 4> w = draw_words(seed, p, c);
  return {unit_open(w[0]), unit_open(w[1]), unit_open(w[2]), unit_open(w[3])};
}

// Four independent standard normals (Box-Muller on two pairs).
inline std::array<double, 4> draw_normals(uint64_t seed, Purpose p, const Counter& c) {
  const std::array<double, 4> u = draw_uniforms(seed, p, c);
  const double r0 = std::sqrt(-2.0 * std::log(u[0]));
  const double r1 = std::sqrt(-2.0 * std::log(u[2]));
  const double t0 = 2.0 * std::numbers::pi * u[1];
  const double t1 = 2.0 * std::numbers::pi * u[3];
  return {r0 * std::cos(t0), r0 * std::sin(t0), r1 * std::cos(t1), r1 * std::sin(t1)};
}

// An integer uniform in [0, n) from a word (the high half of w x n; the bias
// is below n / 2^64).
__extension__ typedef unsigned __int128 uint128_for_draws;
inline uint64_t below(uint64_t w, uint64_t n) {
  return static_cast<uint64_t>((static_cast<uint128_for_draws>(w) * n) >> 64);
}

}  // namespace bandsim::field
