// Field rendering of the report: Iw, Fw.d, Ew.d and Dw.d.
//
// Every real is rounded once, from its exact binary value, half away from
// zero. The exact decimal expansion of a float or a double is finite, so it
// is taken in full (printf with enough digits to be exact, which glibc
// guarantees) and the rounding is done here on those digits: the digit after
// the last kept one decides (5..9 rounds the magnitude up, whatever follows).
// printf's own rounding is half-even on ties and is never used.
//
// A single-precision value keeps at most 7 significant digits, a double at
// most 16; a field position beyond the kept digits prints as "0".
//
// Choices for cases the layouts never produce:
//   - A non-finite value prints "Inf", "-Inf" or "NaN", right-aligned; a
//     field narrower than that text is filled with asterisks.
//   - A width below 1 gives an empty field; a negative d counts as 0. A width
//     above Field::kFieldMax (64) throws Failure.
//   - Fw.0 prints the integer part and the point ("5."), zero as ".".
//   - Ew.0 prints ".E+ee" with the exponent of the unrounded value.
#include "bandsim/report/report.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bandsim/core/failure.hpp"

namespace bandsim {
namespace {

// Digits carried by the exact expansion: enough for every float (at most
// 112 significant digits, for subnormals) and every double (at most 767).
constexpr int kFloatDigits = 150;
constexpr int kDoubleDigits = 780;

// A nonzero finite magnitude written as 0.D1 D2 D3 ... x 10^exp, D1 != 0.
struct Expansion {
  std::array<char, kDoubleDigits + 40> text{};  // printf "%.*e" output
  int ndigits = 0;                              // significant digits in text
  int exp = 0;

  // Digit k (1-based) of the expansion; '0' past its end.
  char digit(int k) const {
    if (k < 1 || k > ndigits) return '0';
    return k == 1 ? text[0] : text[static_cast<size_t>(k)];  // text[1] is '.'
  }
};

// An upper bound of the significant digits of the exact decimal expansion
// of a nonzero finite magnitude with a p-bit significand, m * 2^(E - p):
// at most ceil(E log10 2) + 1 integer digits and p - E fractional digits
// (2^-k has k decimals). Printing more digits than the expansion has only
// appends zeros, so asking for no more than this gives the same digits
// with less work.
int exact_digits(double magnitude, int p, int cap) {
  int E = 0;
  std::frexp(magnitude, &E);
  const int int_digits = E > 0 ? (E * 30103) / 100000 + 2 : 1;
  const int frac_digits = p - E > 0 ? p - E : 0;
  const int d = int_digits + frac_digits;
  return d < cap ? d : cap;
}

void expand(double magnitude, int digits, Expansion& x) {
  digits = exact_digits(magnitude, digits == kFloatDigits ? 24 : 53, digits);
  std::snprintf(x.text.data(), x.text.size(), "%.*e", digits - 1, magnitude);
  // Layout "d.ddd...de[+-]XX": digit, point, digits - 1 digits, exponent.
  x.ndigits = digits;
  x.exp = std::atoi(x.text.data() + digits + 2) + 1;
}

// The magnitude rounded to its first n significant digits (n may be 0 or
// negative): kept digits r[0..len), value = 0.r x 10^exp. len == 0 means
// the result is zero.
struct Rounded {
  std::array<char, kDoubleDigits + 2> r{};
  int len = 0;
  int exp = 0;

  char digit(int k) const {  // 1-based, '0' past the kept digits
    if (k < 1 || k > len) return '0';
    return r[static_cast<size_t>(k - 1)];
  }
};

void round_to(const Expansion& x, int n, Rounded& out) {
  out.exp = x.exp;
  if (n < 0) {  // the first digit lies beyond the next position: rounds to zero
    out.len = 0;
    return;
  }
  if (n > x.ndigits) n = x.ndigits;  // beyond the exact expansion: nothing to round
  for (int k = 1; k <= n; ++k) out.r[static_cast<size_t>(k - 1)] = x.digit(k);
  out.len = n;
  if (x.digit(n + 1) < '5') {
    if (n == 0) out.len = 0;
    return;
  }
  int k = n;
  while (k >= 1 && out.r[static_cast<size_t>(k - 1)] == '9') {
    out.r[static_cast<size_t>(k - 1)] = '0';
    --k;
  }
  if (k >= 1) {
    ++out.r[static_cast<size_t>(k - 1)];
  } else {  // carry out of the first digit: 0.999.. -> 0.1000.. x 10^(exp+1)
    out.r[0] = '1';
    for (int j = 1; j <= n; ++j) out.r[static_cast<size_t>(j)] = '0';
    out.len = n + 1;
    ++out.exp;
  }
}

// The text of a field before alignment. Only the first Field::kFieldMax
// characters are kept, but every character is counted: a text longer than
// its field shows as asterisks whatever it holds.
class Text {
 public:
  Text& operator+=(char c) {
    if (len_ < buf_.size()) buf_[len_] = c;
    ++len_;
    return *this;
  }
  Text& operator+=(const char* s) {
    while (*s != '\0') *this += *s++;
    return *this;
  }
  void append(size_t n, char c) {
    for (size_t k = 0; k < n; ++k) {
      if (len_ >= buf_.size()) {  // past the kept characters: count the rest
        len_ += n - k;
        return;
      }
      buf_[len_++] = c;
    }
  }
  size_t size() const { return len_; }
  std::string_view kept() const { return {buf_.data(), len_ < buf_.size() ? len_ : buf_.size()}; }

 private:
  std::array<char, Field::kFieldMax> buf_{};
  size_t len_ = 0;
};

Field right_align(const Text& text, int w) {
  Field f;
  if (w < 1) return f;
  if (w > Field::kFieldMax) {
    throw Failure("a field of width " + std::to_string(w) + " is wider than the " + std::to_string(Field::kFieldMax) +
                  " characters a field can hold");
  }
  const size_t width = static_cast<size_t>(w);
  if (text.size() > width) {
    f.assign(width, '*');
    return f;
  }
  f.assign(width - text.size(), ' ');
  f.append(text.kept());  // text.size() <= width: every character was kept
  return f;
}

Field right_align(const char* s, int w) {
  Text text;
  text += s;
  return right_align(text, w);
}

bool non_finite(double v, int w, Field& field) {
  if (std::isnan(v)) {
    field = right_align("NaN", w);
  } else if (std::isinf(v)) {
    field = right_align(v < 0 ? "-Inf" : "Inf", w);
  } else {
    return false;
  }
  return true;
}

// Fw.d with at most `sig` significant digits.
Field fixed(double v, int w, int d, int sig, int digits) {
  Field field;
  if (non_finite(v, w, field)) return field;
  if (d < 0) d = 0;
  Text text;
  if (v != 0.0) {
    Expansion x;
    Rounded r;
    expand(std::fabs(v), digits, x);
    // Digits kept: down to the d-th decimal, but no more than `sig`.
    const long long to_decimals = static_cast<long long>(x.exp) + d;
    const int n = to_decimals < sig ? static_cast<int>(to_decimals) : sig;
    round_to(x, n, r);
    // A magnitude below 10^-(d+1) (exp <= -(d+1)) prints like zero, unsigned;
    // any other negative value keeps its sign even when it rounds to zero.
    if (v < 0 && to_decimals >= 0) text += '-';
    if (r.len > 0) {
      for (int k = 1; k <= r.exp; ++k) text += r.digit(k);
    }
    text += '.';
    for (int j = 1; j <= d; ++j) text += r.len > 0 ? r.digit(r.exp + j) : '0';
  } else {
    text += '.';
    text.append(static_cast<size_t>(d), '0');
  }
  return right_align(text, w);
}

// Ew.d / Dw.d with at most `sig` significant digits; letter 'E' or 'D'.
Field exponent(double v, int w, int d, int sig, int digits, char letter) {
  Field field;
  if (non_finite(v, w, field)) return field;
  if (d < 0) d = 0;
  Text text;
  int e = 0;
  if (v != 0.0) {
    Expansion x;
    Rounded r;
    expand(std::fabs(v), digits, x);
    if (v < 0) text += '-';
    text += '.';
    if (d == 0) {
      e = x.exp;
    } else {
      round_to(x, d < sig ? d : sig, r);
      for (int k = 1; k <= d; ++k) text += r.digit(k);
      e = r.exp;
    }
  } else {
    text += '.';
    text.append(static_cast<size_t>(d), '0');
  }
  const int mag = e < 0 ? -e : e;
  char buf[16];
  if (mag > 99) {
    std::snprintf(buf, sizeof buf, "%c%03d", e < 0 ? '-' : '+', mag);
  } else {
    std::snprintf(buf, sizeof buf, "%c%c%02d", letter, e < 0 ? '-' : '+', mag);
  }
  text += buf;
  return right_align(text, w);
}

}  // namespace

void Field::assign(std::size_t n, char c) {
  len_ = n < buf_.size() ? n : buf_.size();
  for (std::size_t k = 0; k < len_; ++k) buf_[k] = c;
}

void Field::assign(std::string_view s) {
  len_ = 0;
  append(s);
}

void Field::append(std::string_view s) {
  for (const char c : s) {
    if (len_ < buf_.size()) buf_[len_++] = c;
  }
}

Field fmt_i(int32_t v, int w) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
  *r.ptr = '\0';
  return right_align(buf, w);
}

Field fmt_f(float v, int w, int d) { return fixed(static_cast<double>(v), w, d, 7, kFloatDigits); }

Field fmt_f(double v, int w, int d) { return fixed(v, w, d, 16, kDoubleDigits); }

Field fmt_e(float v, int w, int d) { return exponent(static_cast<double>(v), w, d, 7, kFloatDigits, 'E'); }

Field fmt_d(double v, int w, int d) { return exponent(v, w, d, 16, kDoubleDigits, 'D'); }

std::string trimmed(std::string_view field) {
  const auto at = field.find_first_not_of(' ');
  return at == std::string_view::npos ? std::string() : std::string(field.substr(at));
}

}  // namespace bandsim
