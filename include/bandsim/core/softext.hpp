// The x87 double-extended format in software.
//
// SoftExtended holds a value of the x87 80-bit format: a sign, a 15-bit
// biased exponent and a 64-bit significand with an explicit integer bit.
// Every operation rounds exactly as the x87 unit does with its precision
// control at 64 bits and rounding to nearest, ties to even: the sum,
// difference, product, quotient and square root are each correctly rounded
// to 64 bits with the x87 exponent range (gradual underflow to denormals,
// overflow to infinity); conversions to float and double round once, to
// nearest even, within the range of the narrower format, as FST does. An
// invalid operation (0/0, inf - inf, 0 * inf, the root of a negative
// number) gives the x87 default NaN (sign set, significand C000...0); an
// operation on a NaN gives that NaN quieted (of two, a quiet one before a
// signalling one, else the one with the larger significand). Integer
// conversions truncate toward zero; a value out of range gives the integer
// indefinite (the most negative integer), as FISTTP does. The sine and
// cosine come from the C library (precision.hpp).
//
// precision.hpp makes this type the program's LD where long double is not
// the x87 format, so that the report is the same bytes on every platform.
//
// The arithmetic itself is in detail/softext_impl.hpp, included at the end.
#pragma once

#include <cstdint>

namespace bandsim {

class SoftExtended;

namespace softext_detail {
// The operations behind the operators (detail/softext_impl.hpp).
inline SoftExtended add(SoftExtended a, SoftExtended b, bool subtract);
inline SoftExtended mul(SoftExtended a, SoftExtended b);
inline SoftExtended quotient(SoftExtended a, SoftExtended b);
inline SoftExtended root(SoftExtended a);
inline int compare(SoftExtended a, SoftExtended b);  // -1, 0, 1, or 2 when unordered
}  // namespace softext_detail

class SoftExtended {
 public:
  // The bits of the 80-bit format.
  uint64_t sig = 0;  // significand, integer bit explicit (bit 63)
  uint16_t se = 0;   // sign (bit 15) and biased exponent

  // +0. The conversions from float, double, the integers and long double
  // are implicit, as the promotions of long double are: a float operand
  // meets an LD one as it would a long double one. The conversions out are
  // explicit, as the code writes them (static_cast<float>(...)).
  constexpr SoftExtended() = default;
  SoftExtended(float v);    // NOLINT
  SoftExtended(double v);   // NOLINT
  SoftExtended(int32_t v);  // NOLINT
  SoftExtended(int64_t v);  // NOLINT
  // A long double: its bits where it is the x87 format; rounded once to
  // nearest even where it is wider (the 113-bit long double of aarch64),
  // exactly as a conversion to the x87 format rounds; exact where it is a
  // double.
  SoftExtended(long double v);  // NOLINT

  // The value of a binary type wider than 64 bits rounded to nearest even
  // (W provides frexp, ldexp and trunc, found by ordinary or argument-
  // dependent lookup). Values whose exponent lies beyond the normal range
  // of the format, zeros, infinities and NaNs go through double: the
  // program meets none (it converts sines and cosines).
  template <class W>
  static SoftExtended nearest(W v);

  static SoftExtended from_bits(uint16_t sign_exp, uint64_t significand) {
    SoftExtended r;
    r.se = sign_exp;
    r.sig = significand;
    return r;
  }

  explicit operator float() const;
  explicit operator double() const;
  // Exact where long double is the x87 format or wider; rounded to a
  // double where long double is one.
  explicit operator long double() const;
  explicit operator int32_t() const;  // truncated; the integer indefinite when out of range
  explicit operator int64_t() const;

  friend SoftExtended operator-(SoftExtended a) {
    a.se ^= 0x8000u;
    return a;
  }
  friend SoftExtended operator+(SoftExtended a, SoftExtended b) { return softext_detail::add(a, b, false); }
  friend SoftExtended operator-(SoftExtended a, SoftExtended b) { return softext_detail::add(a, b, true); }
  friend SoftExtended operator*(SoftExtended a, SoftExtended b) { return softext_detail::mul(a, b); }
  friend SoftExtended operator/(SoftExtended a, SoftExtended b) { return softext_detail::quotient(a, b); }
  SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  friend bool operator==(SoftExtended a, SoftExtended b) { return softext_detail::compare(a, b) == 0; }
  friend bool operator!=(SoftExtended a, SoftExtended b) { return softext_detail::compare(a, b) != 0; }
  friend bool operator<(SoftExtended a, SoftExtended b) { return softext_detail::compare(a, b) == -1; }
  friend bool operator>(SoftExtended a, SoftExtended b) { return softext_detail::compare(a, b) == 1; }
  friend bool operator<=(SoftExtended a, SoftExtended b) {
    const int c = softext_detail::compare(a, b);
    return c == -1 || c == 0;
  }
  friend bool operator>=(SoftExtended a, SoftExtended b) {
    const int c = softext_detail::compare(a, b);
    return c == 1 || c == 0;
  }

  // The correctly rounded square root, as FSQRT gives it.
  friend SoftExtended sqrt(SoftExtended a) { return softext_detail::root(a); }
  friend bool isfinite(SoftExtended a) { return a.is_finite(); }

  bool is_finite() const { return (se & 0x7fffu) != 0x7fffu; }
  bool is_nan() const { return !is_finite() && (sig << 1) != 0; }
  bool is_inf() const { return !is_finite() && (sig << 1) == 0; }
  bool negative() const { return (se & 0x8000u) != 0; }
};

}  // namespace bandsim

#include "bandsim/core/detail/softext_impl.hpp"  // IWYU pragma: export
