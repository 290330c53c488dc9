// The arithmetic of a run, in one place.
//
// Reals are stored as float, the generator state as double and counts as
// int32_t. Within one expression every intermediate carries a 64-bit
// significand: each operand is cast up to long double, the operations are
// done in exactly the written order, and the result is rounded to float
// only where it is stored. Nothing may be fused or reassociated (the build
// sets -ffp-contract=off and never -ffast-math). Reordering a sum, hoisting
// a product out of a loop or storing an intermediate in float changes the
// last bit of some value and so, sooner or later, a printed digit.
//
// A real is converted to an integer by truncation toward zero, and every
// conversion that input can push out of range is guarded.
#pragma once

#include <limits>

namespace bandsim {

// The extended type of every intermediate. On x86-64 with GCC this is the
// x87 80-bit format; a platform whose long double has another significand
// would build and silently print other digits, so it does not build.
using LD = long double;
static_assert(std::numeric_limits<LD>::digits == 64,
              "bandsim needs a long double with a 64-bit significand (x87 extended precision)");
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
