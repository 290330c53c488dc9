// The machinery of SoftExtended (bandsim/core/softext.hpp): 128-bit
// integers, rounding to a binary format, and the operations on the bits of
// the 80-bit format. Included by softext.hpp only; nothing here is part of
// its interface. It needs the class complete, so softext.hpp includes it at
// its end.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__GNUC__) || defined(__clang__)
#define BANDSIM_SOFTEXT_INLINE inline __attribute__((always_inline))
#else
#define BANDSIM_SOFTEXT_INLINE inline
#endif

namespace bandsim {

namespace softext_detail {

// A 128-bit unsigned integer: the compiler's where it has one, otherwise a
// pair of 64-bit words with the few operations the arithmetic needs (as
// under MSVC; BANDSIM_SOFTEXT_PORTABLE_U128 selects it anywhere, so that
// the tests cover it).
#if defined(__SIZEOF_INT128__) && !defined(BANDSIM_SOFTEXT_PORTABLE_U128)
__extension__ typedef unsigned __int128 u128;
inline u128 make128(uint64_t hi, uint64_t lo) { return (static_cast<u128>(hi) << 64) | lo; }
inline uint64_t hi64(u128 v) { return static_cast<uint64_t>(v >> 64); }
inline uint64_t lo64(u128 v) { return static_cast<uint64_t>(v); }
inline u128 mul64(uint64_t a, uint64_t b) { return static_cast<u128>(a) * b; }
#else
struct u128 {
  uint64_t hi = 0, lo = 0;
  u128() = default;
  u128(uint64_t v) : hi(0), lo(v) {}  // NOLINT: mirrors the built-in type
  u128(uint64_t h, uint64_t l) : hi(h), lo(l) {}
  friend u128 operator~(u128 a) { return {~a.hi, ~a.lo}; }
  friend u128 operator|(u128 a, u128 b) { return {a.hi | b.hi, a.lo | b.lo}; }
  friend u128 operator&(u128 a, u128 b) { return {a.hi & b.hi, a.lo & b.lo}; }
  friend u128 operator+(u128 a, u128 b) {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
  }
  friend u128 operator-(u128 a, u128 b) {
    const uint64_t lo = a.lo - b.lo;
    return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), lo};
  }
  friend u128 operator<<(u128 a, int s) {
    if (s == 0) return a;
    if (s >= 64) return {a.lo << (s - 64), 0};
    return {(a.hi << s) | (a.lo >> (64 - s)), a.lo << s};
  }
  friend u128 operator>>(u128 a, int s) {
    if (s == 0) return a;
    if (s >= 64) return {0, a.hi >> (s - 64)};
    return {a.hi >> s, (a.lo >> s) | (a.hi << (64 - s))};
  }
  friend bool operator==(u128 a, u128 b) { return a.hi == b.hi && a.lo == b.lo; }
  friend bool operator!=(u128 a, u128 b) { return !(a == b); }
  friend bool operator<(u128 a, u128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
  friend bool operator>(u128 a, u128 b) { return b < a; }
  explicit operator uint64_t() const { return lo; }
};
inline u128 make128(uint64_t hi, uint64_t lo) { return {hi, lo}; }
inline uint64_t hi64(u128 v) { return v.hi; }
inline uint64_t lo64(u128 v) { return v.lo; }
inline u128 mul64(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}
#endif

inline int clz64(uint64_t v) {  // v != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(v);
#else
  int n = 0;
  while (!(v & (uint64_t{1} << 63))) {
    v <<= 1;
    ++n;
  }
  return n;
#endif
}

// (hi:lo) / d with hi < d: the 64-bit quotient and the remainder.
inline uint64_t div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__SIZEOF_INT128__) && !defined(BANDSIM_SOFTEXT_PORTABLE_U128)
  const u128 n = make128(hi, lo);
  const uint64_t q = static_cast<uint64_t>(n / d);
  rem = static_cast<uint64_t>(n - static_cast<u128>(q) * d);
  return q;
#else
  // Restoring division, one quotient bit a step.
  uint64_t q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool top = (hi >> 63) != 0;
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    q <<= 1;
    if (top || hi >= d) {
      hi -= d;
      q |= 1;
    }
  }
  rem = hi;
  return q;
#endif
}

// A binary format's rounding parameters: significand bits, the unbiased
// exponent of the least normal number and of the greatest finite one.
struct Format {
  int digits;
  int32_t emin;
  int32_t emax;
};
inline constexpr Format kExtended{64, -16382, 16383};
inline constexpr Format kDouble{53, -1022, 1023};
inline constexpr Format kFloat{24, -126, 127};

// A rounded finite result: the significand (digits bits for a normal
// number, fewer for a denormal, 2^digits never) and the unbiased exponent of
// its integer bit, or `inf` after overflow.
struct Rounded {
  uint64_t sig = 0;
  int32_t exp = 0;  // value = sig * 2^(exp - (digits - 1))
  bool inf = false;
};

// Rounds |x| = m * 2^(e - 127), m a 128-bit integer with its top bit set
// (bit 0 may hold the sticky bit of lost bits), to the format, to nearest
// even. A denormal result comes back with sig < 2^(digits-1) and exp = emin.
inline Rounded round_to(u128 m, int32_t e, const Format& f) {
  Rounded r;
  if (e > f.emax) {
    r.inf = true;
    return r;
  }
  int keep = f.digits;  // bits of m to keep
  int32_t ex = e;
  if (e < f.emin) {
    const int32_t lose = f.emin - e;
    keep = lose > f.digits + 1 ? -1 : f.digits - static_cast<int>(lose);
    ex = f.emin;
  }
  if (keep < 0) {  // below half the least denormal: rounds to zero
    r.sig = 0;
    r.exp = f.emin;
    return r;
  }
  const int drop = 128 - keep;  // 64 .. 129 bits dropped
  uint64_t kept = 0;
  bool half = false;
  bool rest = false;
  if (drop >= 128) {
    // keep == 0: the whole m is below the least denormal; drop == 128 keeps
    // nothing and the half bit is m's top bit.
    kept = 0;
    half = (hi64(m) >> 63) != 0;
    rest = (m & (~static_cast<u128>(0) >> 1)) != static_cast<u128>(0);
  } else {
    kept = static_cast<uint64_t>(m >> drop);
    half = ((m >> (drop - 1)) & static_cast<u128>(1)) != static_cast<u128>(0);
    rest = (m & ((static_cast<u128>(1) << (drop - 1)) - static_cast<u128>(1))) != static_cast<u128>(0);
  }
  if (half && (rest || (kept & 1u))) ++kept;
  // A carry out of the kept bits: a normal number gains an exponent, a
  // denormal may become the least normal number.
  if (keep == f.digits) {
    if (f.digits == 64 ? kept == 0 : (kept >> f.digits) != 0) {
      kept = f.digits == 64 ? (uint64_t{1} << 63) : (kept >> 1);
      ++ex;
      if (ex > f.emax) {
        r.inf = true;
        return r;
      }
    }
  }
  r.sig = kept;
  r.exp = ex;
  return r;
}

// The fields of the 80-bit format.
inline constexpr uint16_t kMaxExp = 0x7fff;
inline constexpr int32_t kBias = 16383;
inline constexpr uint64_t kTop = uint64_t{1} << 63;

inline uint16_t exponent(SoftExtended a) { return static_cast<uint16_t>(a.se & 0x7fffu); }
inline uint16_t sign_bit(SoftExtended a) { return static_cast<uint16_t>(a.se & 0x8000u); }

inline SoftExtended make(uint16_t sign, uint16_t exp, uint64_t s) {
  return SoftExtended::from_bits(static_cast<uint16_t>(sign | exp), s);
}
inline SoftExtended indefinite() { return make(0x8000u, kMaxExp, 0xC000000000000000u); }
inline SoftExtended infinity(uint16_t sign) { return make(sign, kMaxExp, kTop); }
inline SoftExtended zero(uint16_t sign) { return make(sign, 0, 0); }
inline SoftExtended quieted(SoftExtended a) { return SoftExtended::from_bits(a.se, a.sig | (uint64_t{1} << 62)); }

// One unit added in the last place of a 64-bit significand m whose top
// bit has exponent e: a carry out of the top gives 2^63 one binade up.
template <class E>
BANDSIM_SOFTEXT_INLINE void increment(uint64_t& m, E& e) {
  if (++m == 0) {
    m = kTop;
    ++e;
  }
}

// Of two operands at least one of which is a NaN, the NaN the x87 unit
// returns: the one NaN; of two, a quiet one over a signalling one, else
// the one with the larger significand.
inline SoftExtended pick_nan(SoftExtended a, SoftExtended b) {
  const bool an = a.is_nan(), bn = b.is_nan();
  if (an && bn) {
    const bool aq = (a.sig >> 62) & 1u, bq = (b.sig >> 62) & 1u;
    if (aq != bq) return aq ? a : b;  // a quiet NaN over a signalling one
    if (a.sig != b.sig) return quieted(a.sig > b.sig ? a : b);
    return quieted(a.negative() ? b : a);  // equal: the positive one
  }
  return quieted(an ? a : b);
}

// A finite nonzero value as a normalised significand (top bit set) and
// the unbiased exponent of that bit.
inline void unpack(SoftExtended a, uint64_t& m, int32_t& e) {
  if (exponent(a) == 0) {
    const int s = clz64(a.sig);
    m = a.sig << s;
    e = 1 - kBias - s;
  } else {
    m = a.sig;
    e = static_cast<int32_t>(exponent(a)) - kBias;
  }
}
inline bool is_zero(SoftExtended a) { return exponent(a) == 0 && a.sig == 0; }

// Packs m * 2^(e - 127) (top bit of m set) rounded to the 80-bit format.
BANDSIM_SOFTEXT_INLINE SoftExtended pack(uint16_t sign, u128 m, int32_t e) {
  if (e >= 1 - kBias && e < kBias) {  // a normal result (the usual case)
    uint64_t kept = hi64(m);
    const uint64_t low = lo64(m);
    // A carry out of the top stays finite, as e < emax.
    if (low > kTop || (low == kTop && (kept & 1u))) increment(kept, e);
    return make(sign, static_cast<uint16_t>(e + kBias), kept);
  }
  const Rounded r = round_to(m, e, kExtended);
  if (r.inf) return infinity(sign);
  if (r.sig & kTop) return make(sign, static_cast<uint16_t>(r.exp + kBias), r.sig);
  return make(sign, 0, r.sig);  // denormal or zero
}

inline SoftExtended from_int(bool neg, uint64_t mag) {
  const uint16_t sign = neg ? 0x8000u : 0u;
  if (mag == 0) return zero(0);
  const int s = clz64(mag);
  return make(sign, static_cast<uint16_t>(63 - s + kBias), mag << s);
}

// A float's bits as the double of the same value (exact; a NaN keeps its
// sign and payload).
inline uint64_t widen_float(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  const uint64_t sign = static_cast<uint64_t>(b >> 31) << 63;
  const uint32_t ex = (b >> 23) & 0xffu;
  uint64_t frac = b & 0x7fffffu;
  if (ex == 0xff) return sign | (uint64_t{0x7ff} << 52) | (frac << 29);
  if (ex == 0) {
    if (frac == 0) return sign;
    int e = -126;
    while (!(frac & 0x800000u)) {
      frac <<= 1;
      --e;
    }
    return sign | (static_cast<uint64_t>(e + 1023) << 52) | ((frac & 0x7fffffu) << 29);
  }
  return sign | (static_cast<uint64_t>(static_cast<int32_t>(ex) - 127 + 1023) << 52) | (frac << 29);
}
inline SoftExtended from_double_bits(uint64_t b) {
  const uint16_t sign = (b >> 63) ? 0x8000u : 0u;
  const uint32_t ex = static_cast<uint32_t>(b >> 52) & 0x7ffu;
  const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
  if (ex == 0x7ff) {
    if (frac == 0) return infinity(sign);
    return make(sign, kMaxExp, kTop | (uint64_t{1} << 62) | (frac << 11));  // quieted, as FLD does
  }
  if (ex == 0) {
    if (frac == 0) return zero(sign);
    const int s = clz64(frac);
    return make(sign, static_cast<uint16_t>(1 - 1023 + kBias - (s - 11)), frac << s);
  }
  return make(sign, static_cast<uint16_t>(static_cast<int32_t>(ex) - 1023 + kBias), kTop | (frac << 11));
}

// The bits of the value rounded to a narrower binary format with `ew`
// exponent bits and `fw` fraction bits.
inline uint64_t narrow(SoftExtended a, const Format& f, int ew, int fw) {
  const uint64_t sign = a.negative() ? uint64_t{1} << (ew + fw) : 0u;
  const uint64_t emask = (uint64_t{1} << ew) - 1;
  if (exponent(a) == kMaxExp) {
    if ((a.sig << 1) == 0) return sign | (emask << fw);
    // A NaN keeps the top bits of its fraction and is quiet.
    const uint64_t frac = ((a.sig << 1) >> (64 - fw)) | (uint64_t{1} << (fw - 1));
    return sign | (emask << fw) | frac;
  }
  if (is_zero(a)) return sign;
  const int32_t bias = static_cast<int32_t>(emask >> 1);
  if (exponent(a) != 0) {
    const int32_t e = static_cast<int32_t>(exponent(a)) - kBias;
    if (e >= f.emin && e < f.emax) {  // a normal result, with room for a carry
      const int drop = 64 - f.digits;
      uint64_t kept = a.sig >> drop;
      const uint64_t low = a.sig & ((uint64_t{1} << drop) - 1), half = uint64_t{1} << (drop - 1);
      if (low > half || (low == half && (kept & 1u))) ++kept;
      // kept is 2^digits after a carry: one more in the exponent field.
      return sign + (static_cast<uint64_t>(e + bias) << fw) + (kept - (uint64_t{1} << fw));
    }
  }
  uint64_t m;
  int32_t e;
  unpack(a, m, e);
  const Rounded r = round_to(make128(m, 0), e, f);
  if (r.inf) return sign | (emask << fw);
  if (r.sig >> fw) return sign | (static_cast<uint64_t>(r.exp + bias) << fw) | (r.sig & ((uint64_t{1} << fw) - 1));
  return sign | r.sig;  // denormal or zero
}

// Truncation toward zero; false when the result does not fit `bits`
// magnitude bits (or is a NaN or an infinity).
inline bool to_int(SoftExtended a, int bits, int64_t& out) {
  if (exponent(a) == kMaxExp) return false;
  if (is_zero(a) || exponent(a) < kBias) {
    out = 0;
    return true;
  }
  const int32_t e = static_cast<int32_t>(exponent(a)) - kBias;  // >= 0
  if (e > 63) return false;
  const uint64_t mag = a.sig >> (63 - e);
  const uint64_t limit = uint64_t{1} << bits;  // |v| < limit, or v == -limit
  if (mag > limit || (mag == limit && !a.negative())) return false;
  out = a.negative() ? static_cast<int64_t>(0u - mag) : static_cast<int64_t>(mag);
  return true;
}

// Both operands normal numbers (neither zero, denormal, infinite or NaN).
inline bool both_normal(SoftExtended a, SoftExtended b) {
  return static_cast<uint16_t>(exponent(a) - 1) < 0x7ffe && static_cast<uint16_t>(exponent(b) - 1) < 0x7ffe;
}

// The sum of two finite nonzero values.
BANDSIM_SOFTEXT_INLINE SoftExtended add_finite(SoftExtended a, SoftExtended b) {
  uint64_t ma, mb;
  int32_t ea, eb;
  unpack(a, ma, ea);
  unpack(b, mb, eb);
  if (ea < eb || (ea == eb && ma < mb)) {
    std::swap(a, b);
    std::swap(ma, mb);
    std::swap(ea, eb);
  }
  // |a| >= |b|: both as 128-bit integers with the integer bit at bit 126.
  const u128 x = static_cast<u128>(ma) << 63;
  u128 y = static_cast<u128>(mb) << 63;
  const int32_t d = ea - eb;
  if (d >= 127) {
    y = static_cast<u128>(1);  // only a sticky bit
  } else if (d > 0) {
    const bool lost = (y & ((static_cast<u128>(1) << d) - static_cast<u128>(1))) != static_cast<u128>(0);
    y = (y >> d) | static_cast<u128>(lost ? 1u : 0u);
  }
  u128 s;
  int32_t e = ea + 1;  // the exponent of bit 127
  if (sign_bit(a) == sign_bit(b)) {
    s = x + y;
  } else {
    s = x - y;
    if (s == static_cast<u128>(0)) return zero(0);
  }
  // Normalise so that bit 127 is set; sticky bit 0 stays in place, as
  // at most one lost bit is shifted when bits were lost.
  const uint64_t h = hi64(s);
  int shift = h ? clz64(h) : 64 + clz64(lo64(s));
  s = s << shift;
  e -= shift;
  return pack(sign_bit(a), s, e);
}

// The sum of two normal numbers, in 64-bit words where that is simple: a
// sum of like signs, or a difference of exponents 2 to 63 apart (no bit
// lost, and at most one place to normalise). The rest goes the general way.
BANDSIM_SOFTEXT_INLINE SoftExtended add_normal(SoftExtended a, SoftExtended b) {
  if (exponent(a) < exponent(b) || (exponent(a) == exponent(b) && a.sig < b.sig)) std::swap(a, b);
  const uint32_t d = static_cast<uint32_t>(exponent(a)) - exponent(b);
  const bool like = sign_bit(a) == sign_bit(b);
  if (!like && (d < 2 || d > 63)) return add_finite(a, b);
  if (d > 64) return a;  // |b| is below half an ulp of a
  // b aligned to a: `hi` at a's places, `lo` the bits below them.
  uint64_t hi = 0, lo = b.sig;
  if (d < 64) {
    hi = b.sig >> d;
    lo = d == 0 ? 0 : b.sig << (64 - d);
  }
  uint32_t e = exponent(a);
  uint64_t kept;
  bool half, rest;
  if (like) {
    kept = a.sig + hi;
    if (kept < hi) {  // a carry: one place to the right
      half = (kept & 1u) != 0;
      rest = lo != 0;
      kept = (kept >> 1) | kTop;
      ++e;
    } else {
      half = (lo >> 63) != 0;
      rest = (lo << 1) != 0;
    }
  } else {
    // (a.sig : 0) - (hi : lo), exact; the result has its top bit at 63
    // or 62.
    kept = a.sig - hi - (lo != 0 ? 1u : 0u);
    lo = 0u - lo;
    if (!(kept & kTop)) {
      kept = (kept << 1) | (lo >> 63);
      lo <<= 1;
      --e;
    }
    half = (lo >> 63) != 0;
    rest = (lo << 1) != 0;
  }
  if (half && (rest || (kept & 1u))) increment(kept, e);
  if (e >= kMaxExp) return infinity(sign_bit(a));
  return make(sign_bit(a), static_cast<uint16_t>(e), kept);
}

BANDSIM_SOFTEXT_INLINE SoftExtended add(SoftExtended a, SoftExtended b, bool subtract) {
  if (both_normal(a, b)) {
    if (subtract) b.se ^= 0x8000u;
    return add_normal(a, b);
  }
  if (a.is_nan() || b.is_nan()) return pick_nan(a, b);
  if (subtract) b.se ^= 0x8000u;
  if (a.is_inf() || b.is_inf()) {
    if (a.is_inf() && b.is_inf()) return sign_bit(a) == sign_bit(b) ? a : indefinite();
    return a.is_inf() ? a : b;
  }
  if (is_zero(a) && is_zero(b)) return zero(sign_bit(a) == sign_bit(b) ? sign_bit(a) : 0);
  if (is_zero(a)) return b;
  if (is_zero(b)) return a;
  return add_finite(a, b);
}

BANDSIM_SOFTEXT_INLINE SoftExtended mul(SoftExtended a, SoftExtended b) {
  const uint16_t sign = static_cast<uint16_t>(sign_bit(a) ^ sign_bit(b));
  if (!both_normal(a, b)) {
    if (a.is_nan() || b.is_nan()) return pick_nan(a, b);
    if (a.is_inf() || b.is_inf()) {
      if (is_zero(a) || is_zero(b)) return indefinite();
      return infinity(sign);
    }
    if (is_zero(a) || is_zero(b)) return zero(sign);
  }
  uint64_t ma, mb;
  int32_t ea, eb;
  unpack(a, ma, ea);
  unpack(b, mb, eb);
  u128 p = mul64(ma, mb);  // in [2^126, 2^128)
  int32_t e = ea + eb + 1;
  if (!(hi64(p) >> 63)) {
    p = p << 1;
    --e;
  }
  return pack(sign, p, e);
}

inline SoftExtended quotient(SoftExtended a, SoftExtended b) {
  if (a.is_nan() || b.is_nan()) return pick_nan(a, b);
  const uint16_t sign = static_cast<uint16_t>(sign_bit(a) ^ sign_bit(b));
  if (a.is_inf()) return b.is_inf() ? indefinite() : infinity(sign);
  if (b.is_inf()) return zero(sign);
  if (is_zero(b)) return is_zero(a) ? indefinite() : infinity(sign);
  if (is_zero(a)) return zero(sign);
  uint64_t ma, mb;
  int32_t ea, eb;
  unpack(a, ma, ea);
  unpack(b, mb, eb);
  int32_t e = ea - eb;
  uint64_t hi = ma, lo = 0;
  if (ma >= mb) {  // quotient in [1, 2): one bit fewer of the dividend up
    lo = ma << 63;
    hi = ma >> 1;
  } else {
    --e;
  }
  uint64_t r = 0;
  const uint64_t q1 = div128(hi, lo, mb, r);  // top bit set
  uint64_t r2 = 0;
  const uint64_t q2 = div128(r, 0, mb, r2);
  const u128 m = make128(q1, q2 | (r2 != 0 ? 1u : 0u));
  return pack(sign, m, e);
}

// floor(sqrt(n)) for 2^126 <= n < 2^128: an estimate in double
// precision, one Newton step, then exact corrections.
inline uint64_t isqrt(u128 n) {
  const double dn = static_cast<double>(hi64(n)) * 18446744073709551616.0 + static_cast<double>(lo64(n));
  const double est = std::sqrt(dn);
  uint64_t r = est >= 18446744073709551615.0 ? ~uint64_t{0} : static_cast<uint64_t>(est);
  // One Newton step from the estimate: r += (n - r^2) / 2r, in double.
  const u128 sq = mul64(r, r);
  if (sq > n) {
    const u128 d = sq - n;
    const double step = (static_cast<double>(hi64(d)) * 18446744073709551616.0 + static_cast<double>(lo64(d))) /
                        (2.0 * static_cast<double>(r));
    r -= static_cast<uint64_t>(step);
  } else {
    const u128 d = n - sq;
    const double step = (static_cast<double>(hi64(d)) * 18446744073709551616.0 + static_cast<double>(lo64(d))) /
                        (2.0 * static_cast<double>(r));
    const uint64_t s = static_cast<uint64_t>(step);
    r = (r > ~uint64_t{0} - s) ? ~uint64_t{0} : r + s;
  }
  // Now exact: r^2 <= n < (r + 1)^2, that is n - r^2 <= 2r.
  while (mul64(r, r) > n) --r;
  for (;;) {
    const u128 rem = n - mul64(r, r);
    if (!(rem > (static_cast<u128>(r) << 1)) || r == ~uint64_t{0}) break;
    ++r;
  }
  return r;
}

inline SoftExtended root(SoftExtended a) {
  if (a.is_nan()) return quieted(a);
  if (is_zero(a)) return a;
  if (a.negative()) return indefinite();
  if (a.is_inf()) return a;
  uint64_t m;
  int32_t e;
  unpack(a, m, e);
  // a = m * 2^(e - 63). With t = 64 or 63 so that e - 63 - t is even,
  // sqrt(a) = sqrt(m * 2^t) * 2^((e - 63 - t) / 2), and the integer root
  // of m * 2^t has 64 bits.
  const int t = ((e - 63 - 64) % 2 == 0) ? 64 : 63;
  const u128 n = static_cast<u128>(m) << t;
  uint64_t r = isqrt(n);
  const u128 rem = n - mul64(r, r);
  int32_t re = (e - 63 - t) / 2 + 63;  // exponent of r's top bit
  // sqrt(n) lies in [r, r + 1); it is above r + 1/2 exactly when the
  // remainder n - r^2 exceeds r (it can never equal r + 1/2).
  if (rem > static_cast<u128>(r)) increment(r, re);
  return make(0, static_cast<uint16_t>(re + kBias), r);
}

// -1, 0, 1, or 2 when unordered.
inline int compare(SoftExtended a, SoftExtended b) {
  if (a.is_nan() || b.is_nan()) return 2;
  if (is_zero(a) && is_zero(b)) return 0;
  const bool na = a.negative(), nb = b.negative();
  if (na != nb) return na ? -1 : 1;
  int c = 0;
  if (exponent(a) != exponent(b))
    c = exponent(a) < exponent(b) ? -1 : 1;
  else if (a.sig != b.sig)
    c = a.sig < b.sig ? -1 : 1;
  return na ? -c : c;
}

}  // namespace softext_detail

// The members and friends of SoftExtended.

inline SoftExtended::SoftExtended(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  const uint32_t ex = (b >> 23) & 0xffu;
  if (ex - 1u < 0xfeu) {  // a normal number
    se = static_cast<uint16_t>(((b >> 16) & 0x8000u) | (ex - 127u + softext_detail::kBias));
    sig = softext_detail::kTop | (static_cast<uint64_t>(b & 0x7fffffu) << 40);
  } else {
    *this = softext_detail::from_double_bits(softext_detail::widen_float(v));
  }
}

inline SoftExtended::SoftExtended(double v) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  const uint32_t ex = static_cast<uint32_t>(b >> 52) & 0x7ffu;
  if (ex - 1u < 0x7feu) {  // a normal number
    se = static_cast<uint16_t>(((b >> 48) & 0x8000u) | (ex - 1023u + softext_detail::kBias));
    sig = softext_detail::kTop | (b << 11);
  } else {
    *this = softext_detail::from_double_bits(b);
  }
}

inline SoftExtended::SoftExtended(int32_t v) {
  *this = softext_detail::from_int(v < 0, v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

inline SoftExtended::SoftExtended(int64_t v) {
  *this = softext_detail::from_int(v < 0, v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

inline SoftExtended::SoftExtended(long double v) {
  if constexpr (std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10) {
    unsigned char b[sizeof(long double)];
    std::memcpy(b, &v, sizeof v);
    std::memcpy(&sig, b, 8);
    std::memcpy(&se, b + 8, 2);
  } else if constexpr (std::numeric_limits<long double>::digits > 64) {
    *this = nearest(v);
  } else {
    *this = SoftExtended(static_cast<double>(v));
  }
}

template <class W>
SoftExtended SoftExtended::nearest(W v) {
  using softext_detail::kBias;
  using std::frexp;
  using std::ldexp;
  using std::trunc;
  int e = 0;
  W m = frexp(v, &e);  // v = m 2^e, 0.5 <= |m| < 1
  if (!(m == m) || m == W(0) || e < 2 - kBias || e > kBias + 1) return SoftExtended(static_cast<double>(v));
  const bool neg = m < W(0);
  if (neg) m = -m;
  const W scaled = ldexp(m, 64);  // in [2^63, 2^64): exact
  const W whole = trunc(scaled);
  uint64_t q = static_cast<uint64_t>(whole);
  const W rest = scaled - whole;  // exact, in [0, 1)
  if (rest > W(0.5) || (rest == W(0.5) && (q & 1u) != 0)) softext_detail::increment(q, e);
  if (e > kBias + 1) return softext_detail::infinity(neg ? 0x8000u : 0u);
  return softext_detail::make(static_cast<uint16_t>(neg ? 0x8000u : 0u), static_cast<uint16_t>(e - 1 + kBias), q);
}

inline SoftExtended::operator float() const {
  return std::bit_cast<float>(static_cast<uint32_t>(softext_detail::narrow(*this, softext_detail::kFloat, 8, 23)));
}

inline SoftExtended::operator double() const {
  return std::bit_cast<double>(softext_detail::narrow(*this, softext_detail::kDouble, 11, 52));
}

inline SoftExtended::operator long double() const {
  if constexpr (std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10) {
    long double v = 0;
    unsigned char b[sizeof(long double)] = {};
    std::memcpy(b, &sig, 8);
    std::memcpy(b + 8, &se, 2);
    std::memcpy(&v, b, sizeof v);
    return v;
  } else if constexpr (std::numeric_limits<long double>::digits > 64) {
    const int32_t E = se & 0x7fff;
    const long double sign = (se & 0x8000u) != 0 ? -1.0L : 1.0L;
    if (E == softext_detail::kMaxExp) {
      if ((sig << 1) == 0) return sign * std::numeric_limits<long double>::infinity();
      return sign * std::numeric_limits<long double>::quiet_NaN();
    }
    const int32_t e = (E == 0 ? 1 : E) - softext_detail::kBias - 63;
    return sign * std::ldexp(static_cast<long double>(sig), e);
  } else {
    return static_cast<long double>(static_cast<double>(*this));
  }
}

inline SoftExtended::operator int32_t() const {
  int64_t v = 0;
  if (!softext_detail::to_int(*this, 31, v)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline SoftExtended::operator int64_t() const {
  int64_t v = 0;
  if (!softext_detail::to_int(*this, 63, v)) return std::numeric_limits<int64_t>::min();
  return v;
}

}  // namespace bandsim
