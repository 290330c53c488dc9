// The software extended type against the x87 unit, operation by operation,
// bit for bit. The hardware is an independent oracle: where long double is
// the x87 format, every result of SoftExtended must have the same 80 bits
// (or, converted, the same float, double or integer bits) as the native
// operation on the same operands.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "bandsim/core/softext.hpp"

namespace {

using bandsim::SoftExtended;

constexpr bool kNativeX87 = std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10;

struct Bits {
  uint16_t se;
  uint64_t sig;
  bool operator==(const Bits& o) const { return se == o.se && sig == o.sig; }
};

Bits bits_of(long double v) {
  unsigned char b[sizeof(long double)];
  std::memcpy(b, &v, sizeof v);
  Bits r{};
  std::memcpy(&r.sig, b, 8);
  std::memcpy(&r.se, b + 8, 2);
  return r;
}
Bits bits_of(SoftExtended v) { return Bits{v.se, v.sig}; }
long double native_of(Bits b) {
  long double v = 0.0L;
  unsigned char raw[sizeof(long double)] = {};
  std::memcpy(raw, &b.sig, 8);
  std::memcpy(raw + 8, &b.se, 2);
  std::memcpy(&v, raw, sizeof v);
  return v;
}
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t dbits(double d) { return std::bit_cast<uint64_t>(d); }
float float_of(uint32_t u) { return std::bit_cast<float>(u); }
double double_of(uint64_t u) { return std::bit_cast<double>(u); }

std::string show(Bits b) {
  char s[48];
  std::snprintf(s, sizeof s, "%04x:%016llx", b.se, static_cast<unsigned long long>(b.sig));
  return s;
}

// Operands: canonical 80-bit values of every class, with exponents drawn so
// that sums cancel, products and quotients reach the limits of the format
// and conversions meet the float and double thresholds and halfway cases.
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}

  Bits next() {
    const uint32_t kind = static_cast<uint32_t>(rng_() % 16);
    switch (kind) {
      case 0:
        return edge();
      case 1:
        return canonical(static_cast<uint16_t>(rng_() % 0x8000), rng_());  // any exponent
      case 2:
        return from_float_bits(static_cast<uint32_t>(rng_()));
      case 3:
        return from_double_bits(rng_());
      case 4:
        return near(16383 - 130 + static_cast<int>(rng_() % 260), halfway(24));  // float range
      case 5:
        return near(16383 - 1080 + static_cast<int>(rng_() % 2110), halfway(53));  // double range
      case 6:
        return near(static_cast<int>(rng_() % 140), rng_());  // extended underflow
      case 7:
        return near(0x7fff - 1 - static_cast<int>(rng_() % 70), rng_());  // extended overflow
      case 8:
        return near(16383 - 150 + static_cast<int>(rng_() % 20), halfway(24));  // float denormals
      case 9:
        return near(16383 - 1080 + static_cast<int>(rng_() % 60), halfway(53));  // double denormals
      case 10:
        return near(16383 + 124 + static_cast<int>(rng_() % 8), halfway(24));  // float overflow
      case 11:
        return near(16383 + 1020 + static_cast<int>(rng_() % 8), halfway(53));  // double overflow
      case 12:
        return near(16383 - 4 + static_cast<int>(rng_() % 8), short_sig());  // few bits: exact cases
      case 13:
        return from_int_value();
      default:
        return near(base_ + static_cast<int>(rng_() % 5) - 2, rng_());  // close exponents: cancellation
    }
  }
  void rebase() { base_ = 1 + static_cast<int>(rng_() % 0x7ffe); }
  uint64_t raw() { return rng_(); }

 private:
  std::mt19937_64 rng_;
  int base_ = 16383;

  uint16_t sign() { return (rng_() & 1) ? 0x8000u : 0u; }
  Bits canonical(uint16_t exp, uint64_t sig) {
    const uint16_t s = sign();
    if (exp == 0) return Bits{s, sig & ~(uint64_t{1} << 63)};
    return Bits{static_cast<uint16_t>(s | exp), sig | (uint64_t{1} << 63)};
  }
  Bits near(int exp, uint64_t sig) {
    if (exp <= 0) exp = 0;
    if (exp >= 0x7fff) exp = 0x7ffe;
    return canonical(static_cast<uint16_t>(exp), sig);
  }
  // A significand whose bits below `digits` are a tie, just above or just
  // below one, all zeros or random.
  uint64_t halfway(int digits) {
    uint64_t s = rng_() | (uint64_t{1} << 63);
    const int low = 64 - digits;
    const uint64_t mask = (uint64_t{1} << low) - 1;
    switch (rng_() % 6) {
      case 0:
        return (s & ~mask) | (uint64_t{1} << (low - 1));
      case 1:
        return (s & ~mask) | (uint64_t{1} << (low - 1)) | 1u;
      case 2:
        return (s & ~mask) | ((uint64_t{1} << (low - 1)) - 1);
      case 3:
        return s & ~mask;
      case 4:
        return s | mask;
      default:
        return s;
    }
  }
  uint64_t short_sig() { return (rng_() & 0xff00000000000000u) | (uint64_t{1} << 63); }
  Bits from_float_bits(uint32_t u) { return bits_of(static_cast<long double>(float_of(u))); }
  Bits from_double_bits(uint64_t u) { return bits_of(static_cast<long double>(double_of(u))); }
  Bits from_int_value() {
    const int64_t v = static_cast<int64_t>(rng_()) >> (rng_() % 64);
    return bits_of(static_cast<long double>(v));
  }
  Bits edge() {
    static const Bits table[] = {
        {0x0000, 0},                    // +0
        {0x8000, 0},                    // -0
        {0x7fff, 0x8000000000000000u},  // +inf
        {0xffff, 0x8000000000000000u},  // -inf
        {0x7fff, 0xc000000000000000u},  // quiet NaN
        {0xffff, 0xc000000000000000u},  // the default NaN
        {0x7fff, 0xc000000000001234u},  // quiet NaN with a payload
        {0x7fff, 0x8000000000000001u},  // signalling NaN
        {0x0000, 1},                    // least denormal
        {0x0000, 0x7fffffffffffffffu},  // greatest denormal
        {0x0001, 0x8000000000000000u},  // least normal
        {0x7ffe, 0xffffffffffffffffu},  // greatest finite
        {0x3fff, 0x8000000000000000u},  // 1
        {0xbfff, 0x8000000000000000u},  // -1
        {0x3fff, 0x8000000000000001u},  // 1 + ulp
        {0x3ffe, 0xffffffffffffffffu},  // 1 - ulp/2
        {0x4000, 0xc000000000000000u},  // 3
        {0x401e, 0x8000000000000000u},  // 2^31
        {0xc01e, 0x8000000000000000u},  // -2^31
        {0x401d, 0xffffffff00000000u},  // 2^31 - 1
        {0x401e, 0x8000000100000000u},  // 2^31 + 1
        {0x403e, 0x8000000000000000u},  // 2^63
        {0xc03e, 0x8000000000000000u},  // -2^63
        {0x407e, 0xffffff8000000000u},  // float max + half ulp (rounds to inf)
        {0x407e, 0xffffff7fffffffffu},  // just below: float max
        {0x3f6a, 0x8000000000000000u},  // 2^-149, the least float denormal
        {0x3f69, 0x8000000000000000u},  // 2^-150: a tie that rounds to 0
        {0x3f69, 0x8000000000000001u},  // just above: rounds to 2^-149
        {0x43fe, 0xfffffffffffff800u},  // double max + half ulp
        {0x3bcd, 0x8000000000000000u},  // 2^-1074
        {0x3bcc, 0x8000000000000000u},  // 2^-1075: tie to 0
        {0x3f80, 0xffffff0000000000u},  // just below the least normal float
        {0x3f80, 0xffffff8000000000u},  // rounds up to the least normal float
    };
    return table[rng_() % (sizeof table / sizeof table[0])];
  }
};

SoftExtended soft_of(Bits b) { return SoftExtended::from_bits(b.se, b.sig); }

// Names the first few disagreements, then counts.
class Mismatches {
 public:
  void add(const std::string& what) {
    if (count_++ < 8) ADD_FAILURE() << what;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

#ifdef NDEBUG
constexpr int kRounds = 2000000;
#else
constexpr int kRounds = 200000;  // unoptimised and sanitised builds
#endif

enum class Op { add, sub, mul, div };

void check_binary(Op op, uint64_t seed) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here: no hardware to compare with";
  Operands gen(seed);
  Mismatches bad;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 1000 == 0) gen.rebase();
    const Bits a = gen.next();
    Bits b = gen.next();
    if ((op == Op::add || op == Op::sub) && i % 3 == 1 && (a.se & 0x7fff) > 70 && (a.se & 0x7fff) < 0x7fff) {
      // Exponents 0 to 69 apart: every alignment of the smaller operand.
      b = Bits{static_cast<uint16_t>((b.se & 0x8000) | ((a.se & 0x7fff) - gen.raw() % 70)),
               gen.raw() | (uint64_t{1} << 63)};
    }
    if (op == Op::div && i % 4 == 0) {
      // A divisor with the dividend's significand, or one next to it: the
      // quotient near a power of two.
      b = Bits{static_cast<uint16_t>(b.se), a.sig + (gen.raw() % 3) - 1};
      if (!(b.sig >> 63) && (b.se & 0x7fff)) b.sig |= uint64_t{1} << 63;
    }
    volatile long double na = native_of(a), nb = native_of(b);
    long double n = 0.0L;
    SoftExtended s;
    switch (op) {
      case Op::add:
        n = na + nb;
        s = soft_of(a) + soft_of(b);
        break;
      case Op::sub:
        n = na - nb;
        s = soft_of(a) - soft_of(b);
        break;
      case Op::mul:
        n = na * nb;
        s = soft_of(a) * soft_of(b);
        break;
      case Op::div:
        n = na / nb;
        s = soft_of(a) / soft_of(b);
        break;
    }
    if (!(bits_of(n) == bits_of(s)))
      bad.add(show(a) + " op " + show(b) + ": x87 " + show(bits_of(n)) + ", soft " + show(bits_of(s)));
  }
  EXPECT_EQ(bad.count(), 0);
}

TEST(SoftExtended, SumIsTheX87Sum) { check_binary(Op::add, 1); }
TEST(SoftExtended, DifferenceIsTheX87Difference) { check_binary(Op::sub, 2); }
TEST(SoftExtended, ProductIsTheX87Product) { check_binary(Op::mul, 3); }
TEST(SoftExtended, QuotientIsTheX87Quotient) { check_binary(Op::div, 4); }

TEST(SoftExtended, SquareRootIsFsqrt) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands gen(5);
  std::mt19937_64 rng(55);
  Mismatches bad;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 1000 == 0) gen.rebase();
    Bits a = gen.next();
    if (i % 3 == 0) {
      // Exact squares and their neighbours: r * r with r of 32 bits is exact.
      const uint64_t r = (rng() >> 32) | (uint64_t{1} << 31);
      volatile long double sq = static_cast<long double>(r) * static_cast<long double>(r);
      a = bits_of(sq);
      a.se = static_cast<uint16_t>((a.se & 0x7fff) - 64 + static_cast<int>(rng() % 129));
      a.sig += rng() % 3 - 1;
      a.sig |= uint64_t{1} << 63;
    }
    volatile long double na = native_of(a);
    const long double n = std::sqrt(static_cast<long double>(na));
    const SoftExtended s = sqrt(soft_of(a));
    if (!(bits_of(n) == bits_of(s)))
      bad.add("sqrt " + show(a) + ": x87 " + show(bits_of(n)) + ", soft " + show(bits_of(s)));
  }
  EXPECT_EQ(bad.count(), 0);
}

TEST(SoftExtended, NarrowingIsFst) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands gen(6);
  Mismatches bad;
  for (int i = 0; i < 2 * kRounds; ++i) {
    const Bits a = gen.next();
    volatile long double na = native_of(a);
    const float nf = static_cast<float>(na);
    const double nd = static_cast<double>(na);
    const float sf = static_cast<float>(soft_of(a));
    const double sd = static_cast<double>(soft_of(a));
    if (fbits(nf) != fbits(sf))
      bad.add("float " + show(a) + ": " + std::to_string(fbits(nf)) + " vs " + std::to_string(fbits(sf)));
    if (dbits(nd) != dbits(sd))
      bad.add("double " + show(a) + ": " + std::to_string(dbits(nd)) + " vs " + std::to_string(dbits(sd)));
  }
  EXPECT_EQ(bad.count(), 0);
}

TEST(SoftExtended, IntegerConversionsTruncateAsTheX87Does) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands gen(7);
  std::mt19937_64 rng(77);
  Mismatches bad;
  for (int i = 0; i < kRounds; ++i) {
    Bits a = gen.next();
    if (i % 2 == 0) {  // magnitudes around the int32 and int64 limits
      a.se = static_cast<uint16_t>((a.se & 0x8000) | (16383 + static_cast<int>(rng() % 66)));
      a.sig |= uint64_t{1} << 63;
    }
    volatile long double na = native_of(a);
    const int32_t n32 = static_cast<int32_t>(na);
    const int64_t n64 = static_cast<int64_t>(na);
    const int32_t s32 = static_cast<int32_t>(soft_of(a));
    const int64_t s64 = static_cast<int64_t>(soft_of(a));
    if (n32 != s32) bad.add("int32 " + show(a) + ": " + std::to_string(n32) + " vs " + std::to_string(s32));
    if (n64 != s64) bad.add("int64 " + show(a) + ": " + std::to_string(n64) + " vs " + std::to_string(s64));
  }
  EXPECT_EQ(bad.count(), 0);
}

TEST(SoftExtended, WideningIsExactAsFld) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(8);
  Mismatches bad;
  const uint32_t fedges[] = {0u,          0x80000000u, 1u,          0x807fffffu, 0x7f800000u,
                             0xff800000u, 0x7fc00000u, 0x7f800001u, 0xffc00000u};
  const uint64_t dedges[] = {
      0u, uint64_t{1} << 63, 1u, 0x000fffffffffffffu, 0x7ff0000000000000u, 0x7ff0000000000001u, 0xfff8000000000000u};
  for (int i = 0; i < kRounds; ++i) {
    const uint32_t fu = i < 9 ? fedges[i] : static_cast<uint32_t>(rng());
    const uint64_t du = i < 7 ? dedges[i] : rng();
    volatile float f = float_of(fu);
    volatile double d = double_of(du);
    const int64_t i64 = static_cast<int64_t>(rng()) >> (rng() % 64);
    const int32_t i32 = static_cast<int32_t>(static_cast<uint32_t>(rng()) >> (rng() % 32));
    volatile int64_t vi64 = i64;
    volatile int32_t vi32 = i32;
    if (!(bits_of(static_cast<long double>(f)) == bits_of(SoftExtended(float_of(fu)))))
      bad.add("from float " + std::to_string(fu));
    if (!(bits_of(static_cast<long double>(d)) == bits_of(SoftExtended(double_of(du)))))
      bad.add("from double " + std::to_string(du));
    if (!(bits_of(static_cast<long double>(vi64)) == bits_of(SoftExtended(i64))))
      bad.add("from int64 " + std::to_string(i64));
    if (!(bits_of(static_cast<long double>(vi32)) == bits_of(SoftExtended(i32))))
      bad.add("from int32 " + std::to_string(i32));
  }
  const int32_t imin = std::numeric_limits<int32_t>::min();
  const int64_t lmin = std::numeric_limits<int64_t>::min();
  EXPECT_TRUE(bits_of(static_cast<long double>(imin)) == bits_of(SoftExtended(imin)));
  EXPECT_TRUE(bits_of(static_cast<long double>(lmin)) == bits_of(SoftExtended(lmin)));
  EXPECT_EQ(bad.count(), 0);
}

TEST(SoftExtended, ComparisonsAreTheX87Comparisons) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  Operands gen(9);
  Mismatches bad;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 1000 == 0) gen.rebase();
    const Bits a = gen.next();
    const Bits b = (i % 5 == 0) ? Bits{static_cast<uint16_t>(a.se ^ (i % 2 ? 0x8000 : 0)), a.sig} : gen.next();
    volatile long double na = native_of(a), nb = native_of(b);
    const SoftExtended sa = soft_of(a), sb = soft_of(b);
    const int n = (na < nb) | (na > nb) << 1 | (na <= nb) << 2 | (na >= nb) << 3 | (na == nb) << 4 | (na != nb) << 5;
    const int s = (sa < sb) | (sa > sb) << 1 | (sa <= sb) << 2 | (sa >= sb) << 3 | (sa == sb) << 4 | (sa != sb) << 5;
    if (n != s) bad.add("compare " + show(a) + " " + show(b));
    if (!(bits_of(-na) == bits_of(-sa))) bad.add("negate " + show(a));
  }
  EXPECT_EQ(bad.count(), 0);
}

#if defined(__SIZEOF_FLOAT128__) && !defined(__clang__)
// A 113-bit binary type, as long double is on aarch64, for the rounding of
// a wider long double: GCC's __float128 with the three functions the
// rounding uses, each exact.
__extension__ typedef unsigned __int128 U128;
struct Quad {
  __float128 v;
  Quad(__float128 x) : v(x) {}
  Quad(double x) : v(x) {}
  Quad(int x) : v(x) {}
  friend Quad operator-(Quad a) { return Quad(-a.v); }
  friend Quad operator-(Quad a, Quad b) { return Quad(a.v - b.v); }
  friend bool operator==(Quad a, Quad b) { return a.v == b.v; }
  friend bool operator<(Quad a, Quad b) { return a.v < b.v; }
  friend bool operator>(Quad a, Quad b) { return a.v > b.v; }
  explicit operator double() const { return static_cast<double>(v); }
  explicit operator uint64_t() const { return static_cast<uint64_t>(v); }
  friend Quad frexp(Quad a, int* e) {
    *e = 0;
    __float128 m = a.v < 0 ? -a.v : a.v;
    if (m == 0) return a;
    while (m >= 1) m /= 2, ++*e;
    while (m < static_cast<__float128>(0.5)) m *= 2, --*e;
    return Quad(a.v < 0 ? -m : m);
  }
  friend Quad ldexp(Quad a, int e) {
    for (; e > 0; --e) a.v *= 2;
    for (; e < 0; ++e) a.v /= 2;
    return a;
  }
  friend Quad trunc(Quad a) {  // for 0 <= a < 2^64
    return Quad(static_cast<__float128>(static_cast<U128>(a.v)));
  }
};

// A value of 113 bits rounded to the x87 format is the conversion GCC's
// runtime makes (to nearest, ties to even): random significands, the
// halfway cases and their neighbours, and carries out of the top.
TEST(SoftExtended, AWiderLongDoubleIsRoundedOnceToNearestEven) {
  if (!kNativeX87) GTEST_SKIP() << "long double is not the x87 format here";
  std::mt19937_64 rng(12);
  Mismatches bad;
  for (int i = 0; i < 200000; ++i) {
    // 1 <= m < 2 with 112 fraction bits: the top 64 bits, then 49 below.
    const uint64_t top = rng() | (uint64_t{1} << 63);
    uint64_t low = rng() >> 15;                                          // 49 bits
    if (i % 4 == 1) low = uint64_t{1} << 48;                             // exactly halfway
    if (i % 4 == 2) low = (uint64_t{1} << 48) + ((rng() & 1) ? 1 : -1);  // just off halfway
    uint64_t t = top;
    if (i % 16 == 3) t = ~uint64_t{0}, low = uint64_t{1} << 48 | 1;  // rounds up to 2^64
    const __float128 m = (static_cast<__float128>(t) + static_cast<__float128>(low) / static_cast<__float128>(0x1p49)) /
                         static_cast<__float128>(0x1p63);
    const int e = static_cast<int>(rng() % 200) - 100;
    __float128 q = m;
    for (int k = 0; k < e; ++k) q *= 2;
    for (int k = 0; k > e; --k) q /= 2;
    if (rng() & 1) q = -q;
    const long double want = static_cast<long double>(q);
    const SoftExtended got = SoftExtended::nearest(Quad(q));
    if (!(bits_of(want) == bits_of(got))) bad.add(show(bits_of(want)) + " vs " + show(bits_of(got)));
  }
  EXPECT_EQ(bad.count(), 0);
}
#endif

// Out to long double and back gives the same bits (where long double is
// at least the x87 format).
TEST(SoftExtended, LongDoubleRoundTrip) {
  if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "long double is narrower here";
  Operands gen(13);
  Mismatches bad;
  for (int i = 0; i < kRounds / 8; ++i) {
    const Bits a = gen.next();
    if ((a.se & 0x7fff) == 0x7fff && (a.sig << 1) != 0) continue;  // NaNs: payloads aside
    const SoftExtended s = soft_of(a);
    const SoftExtended back(static_cast<long double>(s));
    if (!(bits_of(back) == a)) bad.add(show(a) + " -> " + show(bits_of(back)));
  }
  EXPECT_EQ(bad.count(), 0);
}

// Cases whose results are known without the hardware, so that they also
// hold where there is no x87 unit.
TEST(SoftExtended, KnownResults) {
  const SoftExtended one(1.0), three(3.0), zero(0.0), inf(std::numeric_limits<double>::infinity());
  // 1/3 = 0.AAAA... rounds up in the last place: significand AAAA...AAAB.
  EXPECT_EQ((one / three).sig, 0xAAAAAAAAAAAAAAABu);
  EXPECT_EQ((one / three).se, 0x3ffd);
  // 1 + 2^-64 is a tie between 1 and 1 + 2^-63: to even, 1.
  const SoftExtended tiny = SoftExtended::from_bits(0x3fff - 64, uint64_t{1} << 63);
  EXPECT_EQ((one + tiny).sig, uint64_t{1} << 63);
  // 1 + 2^-63 + 2^-64 is a tie up to 1 + 2^-62.
  const SoftExtended ulp = SoftExtended::from_bits(0x3fff - 63, uint64_t{1} << 63);
  EXPECT_EQ(((one + ulp) + tiny).sig, (uint64_t{1} << 63) | 2u);
  // The x87 default NaN, and as a float 0xFFC00000.
  for (const SoftExtended nan : {zero / zero, inf - inf, zero * inf, sqrt(-one)}) {
    EXPECT_EQ(nan.se, 0xffff);
    EXPECT_EQ(nan.sig, 0xC000000000000000u);
    EXPECT_EQ(fbits(static_cast<float>(nan)), 0xFFC00000u);
  }
  EXPECT_EQ(static_cast<double>(sqrt(SoftExtended(2.25))), 1.5);
  EXPECT_EQ(static_cast<int32_t>(SoftExtended(-2.75)), -2);
  EXPECT_EQ(static_cast<int32_t>(SoftExtended(2147483648.0)), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(fbits(static_cast<float>(-(one - one))), 0x80000000u);  // 1 - 1 = +0, negated -0
  EXPECT_EQ(static_cast<float>(SoftExtended(0.1f) * SoftExtended(10.0f)), 1.0f);
}

}  // namespace
