// The arithmetic of a run, in one place.
//
// Reals are stored as float, the generator state as double and counts as
// int32_t. Within one expression every intermediate carries a 64-bit
// significand: each operand is cast up to LD (below), the operations are
// done in exactly the written order, and the result is rounded to float
// only where it is stored. Nothing may be fused or reassociated (the build
// sets -ffp-contract=off and never -ffast-math). Reordering a sum, hoisting
// a product out of a loop or storing an intermediate in float changes the
// last bit of some value and so, sooner or later, a printed digit.
//
// A real is converted to an integer by truncation toward zero, and every
// conversion that input can push out of range is guarded.
#pragma once

#include <cmath>
#include <limits>

#if !defined(BANDSIM_SOFT_EXTENDED) && !(defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 64)
#define BANDSIM_SOFT_EXTENDED 1  // long double is not the x87 format here
#endif
#if defined(BANDSIM_SOFT_EXTENDED) && BANDSIM_SOFT_EXTENDED
#include "bandsim/core/softext.hpp"
#endif

namespace bandsim {

// The extended type of every intermediate: the x87 80-bit format, 64-bit
// significand, 15-bit exponent. Where long double is that format (x86-64
// with GCC or Clang) it is long double and the x87 unit does the work;
// elsewhere (a 113-bit long double on aarch64, a 53-bit one under MSVC),
// or when the build sets BANDSIM_SOFT_EXTENDED, it is SoftExtended, which
// rounds every operation as the x87 unit does, so that every platform
// prints the same digits.
#if defined(BANDSIM_SOFT_EXTENDED) && BANDSIM_SOFT_EXTENDED
using LD = SoftExtended;
#define BANDSIM_ARITHMETIC "software extended"
inline LD ld_sqrt(LD x) { return sqrt(x); }
// The cosine and sine come from the C library in its long double, rounded
// once to the 64-bit significand: the same bits as the x87 build where
// long double is the x87 format; elsewhere the library's last bit may
// differ (see docs/platforms.md).
inline LD ld_cos(LD x) { return LD(std::cos(static_cast<long double>(x))); }
inline LD ld_sin(LD x) { return LD(std::sin(static_cast<long double>(x))); }
inline bool ld_isfinite(LD x) { return isfinite(x); }
#else
using LD = long double;
static_assert(std::numeric_limits<LD>::digits == 64,
              "bandsim needs a long double with a 64-bit significand (x87 extended precision)");
#define BANDSIM_ARITHMETIC "x87 extended"
inline LD ld_sqrt(LD x) { return std::sqrt(x); }
inline LD ld_cos(LD x) { return std::cos(x); }
inline LD ld_sin(LD x) { return std::sin(x); }
inline bool ld_isfinite(LD x) { return std::isfinite(x); }
#endif
// The name of the arithmetic in use, as `bandsim --version` prints it.
inline constexpr const char* kArithmetic = BANDSIM_ARITHMETIC;
static_assert(std::numeric_limits<float>::digits == 24 && std::numeric_limits<double>::digits == 53,
              "bandsim needs IEEE single and double precision");

// The rounding shapes the code uses, by what they do:

// a * b + c with the product unrounded, stored in single precision.
inline float mul_add(float a, float b, float c) {
  return static_cast<float>(static_cast<LD>(a) * static_cast<LD>(b) + static_cast<LD>(c));
}

// (a - b)^2 + s: the difference and its square unrounded, the new sum
// stored in single precision.
inline float add_square(float a, float b, float s) {
  const LD d = static_cast<LD>(a) - static_cast<LD>(b);
  return static_cast<float>(d * d + static_cast<LD>(s));
}

}  // namespace bandsim
