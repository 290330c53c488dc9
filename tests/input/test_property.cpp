// Property of READIN: a valid input file, written out in any mix of the
// free-format styles, reads back to exactly the values it was written from.
//
// Each case draws a valid set of records (both transformation forms, with
// and without conditioning, data and test locations), renders every value
// in a randomly chosen form that denotes the same decimal number (fixed,
// exponent with E, e, D, d or a sign alone, leading and trailing zeros,
// signs), joins the values with randomly chosen separators (blanks, tabs,
// commas, CR, line ends, blank lines: records split over lines), writes
// runs of equal values as repeats r*v, writes a value that would leave the
// item as it already is as a null (r* or an empty value between commas),
// and ends each record with trailing text. Every stored value is compared
// bit for bit. The generator has a fixed seed, so a failure repeats; its
// message shows the case number and the file.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/input/input.hpp"
#include "support/testkit.hpp"

namespace {

using bandsim::VarModel;
// What READIN must make of a case's text.
using Tables = bandsim::DeckTables;

enum class Ty { Int, Real, Dbl };

// One item of a record: its type, the value written, and whether a null may
// stand for it (the item already holds exactly this value).
struct Val {
  Ty ty = Ty::Real;
  int32_t i = 0;
  float f = 0.0f;
  double d = 0.0;
  bool nullable = false;
};

bool same_value(const Val& a, const Val& b) {
  if (a.ty != b.ty) return false;
  switch (a.ty) {
    case Ty::Int:
      return a.i == b.i;
    case Ty::Real:
      return std::bit_cast<uint32_t>(a.f) == std::bit_cast<uint32_t>(b.f);
    case Ty::Dbl:
      return std::bit_cast<uint64_t>(a.d) == std::bit_cast<uint64_t>(b.d);
  }
  return false;
}

Val int_val(int32_t v, int32_t current) { return Val{Ty::Int, v, 0.0f, 0.0, v == current}; }
Val real_val(float v, float current) {
  return Val{Ty::Real, 0, v, 0.0, std::bit_cast<uint32_t>(v) == std::bit_cast<uint32_t>(current)};
}
Val dbl_val(double v, double current) {
  return Val{Ty::Dbl, 0, 0.0f, v, std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(current)};
}

class Writer {
 public:
  explicit Writer(std::mt19937& g) : g_(g) {}

  bool coin(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(g_) < p; }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
  template <std::size_t N>
  const char* one_of(const std::array<const char*, N>& a) {
    return a[static_cast<std::size_t>(pick(0, static_cast<int>(N) - 1))];
  }

  // ---- values

  std::string render_int(int32_t v) {
    std::string digits = std::to_string(v < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
    if (coin(0.2)) digits.insert(0, static_cast<std::size_t>(pick(1, 3)), '0');
    if (v < 0) return "-" + digits;
    return (coin(0.2) ? "+" : "") + digits;
  }

  // A finite real as 0.D x 10^E (shortest digits D, no trailing zeros),
  // written in one of the forms that denote exactly that decimal number.
  std::string render_real(bool negative, std::string digits, int exp) {
    std::string sign = negative ? "-" : (coin(0.15) ? "+" : "");
    const int n = static_cast<int>(digits.size());
    const bool is_zero = digits == "0";
    const int form = pick(0, 9);
    if (form <= 3 && exp >= -12 && exp <= 20) {
      // Fixed: integer part, point, fraction; optional zeros at both ends.
      std::string ip;
      std::string fp;
      if (is_zero) {
        ip = coin(0.5) ? "0" : "";
      } else if (exp >= n) {
        ip = digits + std::string(static_cast<std::size_t>(exp - n), '0');
      } else if (exp > 0) {
        ip = digits.substr(0, static_cast<std::size_t>(exp));
        fp = digits.substr(static_cast<std::size_t>(exp));
      } else {
        fp = std::string(static_cast<std::size_t>(-exp), '0') + digits;
      }
      if (coin(0.2)) ip.insert(0, static_cast<std::size_t>(pick(1, 2)), '0');
      if (coin(0.3)) fp.append(static_cast<std::size_t>(pick(1, 3)), '0');
      if (fp.empty() && !ip.empty() && coin(0.4)) return sign + ip;  // integer form: "15"
      if (ip.empty() && fp.empty()) fp = "0";
      return sign + ip + "." + fp;
    }
    // Exponent form: p digits before the point, exponent exp - p.
    const int p = is_zero ? pick(0, 1) : pick(0, n);
    std::string mant = digits.substr(0, static_cast<std::size_t>(p));
    std::string frac = digits.substr(static_cast<std::size_t>(p));
    if (coin(0.2)) frac.append(static_cast<std::size_t>(pick(1, 2)), '0');
    if (frac.empty() && !mant.empty() && coin(0.5)) {
      // "15E-1", "5.E2"
      if (coin(0.5)) mant += ".";
    } else {
      mant += "." + (frac.empty() ? std::string("0") : frac);
    }
    const int x = is_zero ? pick(-5, 5) : exp - p;
    std::string ex = std::to_string(x < 0 ? -x : x);
    if (coin(0.25)) ex.insert(0, "0");
    static constexpr std::array<const char*, 5> letters = {"E", "e", "D", "d", ""};
    const std::string letter = one_of(letters);
    std::string esign = x < 0 ? "-" : ((letter.empty() || coin(0.5)) ? "+" : "");
    return sign + mant + letter + esign + ex;
  }

  template <typename F>
  std::string render_float(F v) {
    if (v == 0) return render_real(std::signbit(v), "0", 0);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string s(buf, r.ptr);  // d[.ddd]e[+-]XX
    const std::size_t e = s.find('e');
    std::string digits;
    for (std::size_t k = 0; k < e; ++k) {
      if (s[k] != '.') digits += s[k];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return render_real(v < 0, digits, std::atoi(s.c_str() + e + 1) + 1);
  }

  std::string render(const Val& v) {
    switch (v.ty) {
      case Ty::Int:
        return render_int(v.i);
      case Ty::Real:
        return render_float(v.f);
      case Ty::Dbl:
        return render_float(v.d);
    }
    return {};
  }

  // ---- records

  enum class Tok { Value, NullRepeat, CommaNull };

  std::string separator(Tok before, Tok after) {
    static constexpr std::array<const char*, 6> commas = {",", " ,", ", ", " , ", "\t,", ",\t"};
    static constexpr std::array<const char*, 5> plain = {" ", "\t", "  ", "\n", " \n"};
    static constexpr std::array<const char*, 19> any = {" ",    "  ",    "\t",        " \t ",  "\r",    ",",   ", ",
                                                        " ,",   "\t,\t", " , ",       "\n",    "\r\n",  " \n", ",\n",
                                                        "\n\n", "\n,",   "\n   \t\n", "\n , ", " ,\r\n"};
    if (before == Tok::CommaNull || after == Tok::CommaNull) return one_of(commas);
    if (before == Tok::NullRepeat) return one_of(plain);
    return one_of(any);
  }

  std::string trailing() {
    static constexpr std::array<const char*, 11> t = {
        "", "", " garbage text", "\t! comment", " 'quoted'", " 12 34.5", ",", ", 5", " /", "  \x01\x02\xff", " \t "};
    return one_of(t);
  }

  // One record: its items, then trailing text and a line end.
  std::string record(const std::vector<Val>& items) {
    struct Token {
      Tok kind;
      std::string text;
    };
    std::vector<Token> toks;
    const std::size_t n = items.size();
    std::size_t j = 0;
    while (j < n) {
      if (items[j].nullable && coin(0.35)) {
        std::size_t r = 1;
        while (j + r < n && items[j + r].nullable && coin(0.6)) ++r;
        if (j > 0 && j + r < n && coin(0.5)) {
          for (std::size_t k = 0; k < r; ++k) toks.push_back({Tok::CommaNull, ""});
        } else {
          toks.push_back({Tok::NullRepeat, std::to_string(r) + "*"});
        }
        j += r;
        continue;
      }
      std::size_t run = 1;
      while (j + run < n && same_value(items[j], items[j + run])) ++run;
      if (run >= 2 && coin(0.6)) {
        const std::size_t use = static_cast<std::size_t>(pick(2, static_cast<int>(run)));
        std::size_t count = use;
        // Copies beyond the record's last item are dropped.
        if (j + use == n && coin(0.3)) count += static_cast<std::size_t>(pick(1, 3));
        toks.push_back({Tok::Value, std::to_string(count) + "*" + render(items[j])});
        j += use;
        continue;
      }
      toks.push_back({Tok::Value, render(items[j])});
      ++j;
    }
    std::string s;
    for (std::size_t k = 0; k < toks.size(); ++k) {
      if (k > 0) s += separator(toks[k - 1].kind, toks[k].kind);
      s += toks[k].text;
    }
    std::string tail = trailing();
    if (tail == " /" && coin(0.5)) tail = "/";  // a slash straight after the last value
    s += tail;
    s += coin(0.2) ? "\r\n" : "\n";
    if (coin(0.1)) s += coin(0.5) ? "\n" : " \t\n";  // a blank line before the next record
    return s;
  }

 private:
  std::mt19937& g_;
};

// ---- values of a valid file

class Case {
 public:
  explicit Case(std::mt19937& g) : g_(g), w_(g) {}

  float any_real() {
    const int kind = w_.pick(0, 9);
    if (kind == 0) return 0.0f;
    if (kind == 1) return -0.0f;
    if (kind <= 5) {
      // A short decimal.
      const double v = static_cast<double>(w_.pick(-200000, 200000)) / std::pow(10.0, w_.pick(0, 5));
      return static_cast<float>(v);
    }
    // Random bits, magnitudes from about 1e-18 to 1e18.
    const uint32_t sign = w_.coin(0.5) ? 0x80000000u : 0u;
    const uint32_t exponent = static_cast<uint32_t>(w_.pick(127 - 60, 127 + 60)) << 23;
    const uint32_t mantissa = static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, 0x7fffff)(g_));
    return std::bit_cast<float>(sign | exponent | mantissa);
  }
  float positive_real() {
    float v;
    do {
      v = std::fabs(any_real());
    } while (!(v > 0.0f));
    return v;
  }
  // A nonzero coordinate or a zero, but not both in the pair.
  float coordinate() { return w_.coin(0.1) ? 0.0f : any_real(); }

  std::string text;
  Tables want{};
  int32_t NDATA = 0;
  int32_t NTEST = 0;

  void build() {
    Tables& t = want;
    t.NVAR = w_.pick(1, 2);
    emit({int_val(t.NVAR, 0)});

    do {
      t.NROW = w_.pick(1, 50);
      t.NCOL = w_.coin(0.2) ? t.NROW : w_.pick(1, 50);
    } while (t.NROW == 1 && t.NCOL == 1);
    t.DX = w_.coin(0.5) ? static_cast<float>(w_.pick(1, 40)) * 0.25f : positive_real();
    const int32_t cond = w_.coin(0.6) ? w_.pick(-3, 9) : 0;
    t.DY = cond != 0 || w_.coin(0.7) ? (w_.coin(0.3) ? t.DX : positive_real()) : 0.0f;
    emit({int_val(t.NROW, 0), int_val(t.NCOL, 0), real_val(t.DX, 0.0f), real_val(t.DY, 0.0f)});

    t.YMAX = any_real();
    t.XMIN = any_real();
    emit({real_val(t.YMAX, 0.0f), real_val(t.XMIN, 0.0f)});

    t.SEED0 = w_.coin(0.1) ? 2147483646.0 : static_cast<double>(w_.pick(1, 2147483646));
    emit({dbl_val(t.SEED0, 0.0)});

    t.ITRANS = w_.coin(0.4) ? 1 : w_.pick(-2, 3);
    emit({int_val(t.ITRANS, 0)});

    for (int32_t k = 1; k <= t.NVAR; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      t.SRANGE[i] = srange(t.DX);
      std::vector<Val> rec;
      if (t.ITRANS == 1) {
        for (int32_t n = 1; n <= bandsim::NHERM; ++n) {
          // Runs of zeros are common in Hermite coefficients.
          t.HCOEF[bandsim::Deck::hcoef_at(n, k)] = w_.coin(0.4) ? 0.0f : any_real();
          rec.push_back(real_val(t.HCOEF[bandsim::Deck::hcoef_at(n, k)], 0.0f));
        }
        rec.push_back(real_val(t.SRANGE[i], 0.0f));
        t.VNOISE[i] = 0.0f;
      } else {
        t.TVAR[i] = std::fabs(any_real());
        t.TMEAN[i] = any_real();
        t.VNOISE[i] = w_.coin(0.3) ? 0.0f : std::fabs(any_real());
        rec = {real_val(t.TVAR[i], 0.0f), real_val(t.TMEAN[i], 0.0f), real_val(t.SRANGE[i], 0.0f),
               real_val(t.VNOISE[i], 0.0f)};
      }
      emit(rec);
    }

    t.ICOND = cond;
    emit({int_val(t.ICOND, 0)});
    if (t.ICOND == 0) {
      tail_text();
      return;
    }

    for (int32_t k = 1; k <= t.NVAR; ++k) model(t.VMODEL[static_cast<std::size_t>(k - 1)]);
    if (t.NVAR == 2) model(t.PMODEL[0]);

    t.IUNDER = w_.pick(-1, 2);
    emit({int_val(t.IUNDER, 0)});

    // Data: the scratch values of the record carry over from one record to
    // the next, so a null stands for the previous datum's value.
    const int32_t most = t.NVAR == 2 ? 19 : 30;
    const int32_t ndata = w_.coin(0.15) ? most : w_.pick(1, most);
    std::array<float, 2> value{};
    float north = 0.0f;
    float east = 0.0f;
    for (int32_t i = 1; i <= ndata; ++i) {
      std::vector<Val> rec;
      for (int32_t k = 1; k <= t.NVAR; ++k) {
        const auto kk = static_cast<std::size_t>(k - 1);
        const float v = w_.coin(0.25) ? value[kk] : any_real();
        rec.push_back(real_val(v, value[kk]));
        value[kk] = v;
        t.CVAL[bandsim::Deck::cval_at(i, k)] = v;
      }
      float n;
      float e;
      do {
        n = w_.coin(0.2) ? north : coordinate();
        e = w_.coin(0.2) ? east : coordinate();
      } while (n == 0.0f && e == 0.0f);
      rec.push_back(real_val(n, north));
      rec.push_back(real_val(e, east));
      north = n;
      east = e;
      t.NORTH[static_cast<std::size_t>(i - 1)] = n;
      t.EAST[static_cast<std::size_t>(i - 1)] = e;
      emit(rec);
    }
    NDATA = ndata;
    t.NDATA = ndata;
    {
      // The closing record: any values, coordinates zero of either sign.
      std::vector<Val> rec;
      for (int32_t k = 1; k <= t.NVAR; ++k) {
        const auto kk = static_cast<std::size_t>(k - 1);
        const float v = any_real();
        rec.push_back(real_val(v, value[kk]));
      }
      rec.push_back(real_val(w_.coin(0.3) ? -0.0f : 0.0f, north));
      rec.push_back(real_val(w_.coin(0.3) ? -0.0f : 0.0f, east));
      emit(rec);
    }

    t.ITEST = w_.coin(0.3) ? 0 : w_.pick(-2, 3);
    emit({int_val(t.ITEST, 0)});
    if (t.ITEST == 0) {
      tail_text();
      return;
    }
    const int32_t ntest = w_.coin(0.15) ? 20 : w_.pick(0, 20);
    float x = 0.0f;
    float y = 0.0f;
    for (int32_t j = 1; j <= ntest; ++j) {
      float a;
      float b;
      do {
        a = w_.coin(0.2) ? x : coordinate();
        b = w_.coin(0.2) ? y : coordinate();
      } while (a == 0.0f && b == 0.0f);
      emit({real_val(a, x), real_val(b, y)});
      x = a;
      y = b;
      t.XTEST[static_cast<std::size_t>(j - 1)] = a;
      t.YTEST[static_cast<std::size_t>(j - 1)] = b;
    }
    NTEST = ntest;
    t.NTEST = ntest;
    emit({real_val(w_.coin(0.3) ? -0.0f : 0.0f, x), real_val(w_.coin(0.3) ? -0.0f : 0.0f, y)});
    tail_text();
  }

 private:
  void emit(const std::vector<Val>& items) {
    if (text.empty() && w_.coin(0.1)) text += "\n \n";  // blank lines before the first record
    text += w_.record(items);
  }

  // Whatever follows the last record is never read; the last line may lack
  // its line end.
  void tail_text() {
    if (w_.coin(0.3)) text += "trailing lines\n1 2 3\n";
    if (w_.coin(0.3) && text.back() == '\n') {
      text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
    }
  }

  // A range whose window NR = trunc(SRANGE / (DX x 2.0)) is 1..212, which
  // every grid's line tables hold (NGMAX <= 75).
  float srange(float dx) {
    for (;;) {
      const int32_t nr = w_.coin(0.1) ? 212 : w_.pick(1, 212);
      const float s = static_cast<float>(static_cast<long double>(dx) * (2 * nr + 1));
      const long double q = static_cast<long double>(s) / (static_cast<long double>(dx) * 2.0L);
      if (std::isfinite(q) && q >= 1.0L && q < 213.0L) return s;
    }
  }

  void model(VarModel& m) {
    const float nugget = any_real();
    const float sill = any_real();
    const float range = any_real();
    const float degrees = w_.coin(0.2) ? 90.0f : any_real();
    const float ratio = any_real();
    emit({real_val(nugget, 0.0f), real_val(sill, 0.0f), real_val(range, 0.0f), real_val(degrees, 0.0f),
          real_val(ratio, 0.0f)});
    m.NUGGET = nugget;
    m.SILL = sill;
    m.RANGE = range;
    m.ANIS = 0.01745329f * degrees;
    m.RATIO = ratio;
  }

  std::mt19937& g_;
  Writer w_;
};

// ---- comparison

std::string shown(const std::string& s) {
  std::string o;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      o += "\\n\n";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c == '\r') {
      o += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Names of the stored values that differ.
std::string differences(const bandsim::Deck& a, const Tables& b) {
  std::string d;
  auto check = [&d](bool same, const char* name) {
    if (!same) d += std::string(d.empty() ? "" : ", ") + name;
  };
  check(a.NVAR == b.NVAR, "NVAR");
  check(a.NROW == b.NROW && a.NCOL == b.NCOL, "NROW/NCOL");
  check(same_bits(a.DX, b.DX) && same_bits(a.DY, b.DY), "DX/DY");
  check(same_bits(a.YMAX, b.YMAX) && same_bits(a.XMIN, b.XMIN), "YMAX/XMIN");
  check(same_bits(a.SEED0, b.SEED0), "SEED0");
  check(same_bits(a.SRANGE, b.SRANGE), "SRANGE");
  check(same_bits(a.VNOISE, b.VNOISE), "VNOISE");
  check(same_bits(a.TMEAN, b.TMEAN) && same_bits(a.TVAR, b.TVAR), "TMEAN/TVAR");
  check(same_bits(a.HCOEF, b.HCOEF), "HCOEF");
  check(a.ICOND == b.ICOND && a.ITEST == b.ITEST && a.IUNDER == b.IUNDER && a.ITRANS == b.ITRANS, "flags");
  for (std::size_t k = 0; k < bandsim::MAXVAR; ++k) {
    const VarModel& x = a.VMODEL[k];
    const VarModel& y = b.VMODEL[k];
    const VarModel& p = a.PMODEL[k];
    const VarModel& q = b.PMODEL[k];
    check(same_bits(x.NUGGET, y.NUGGET) && same_bits(x.SILL, y.SILL) && same_bits(x.RANGE, y.RANGE) &&
              same_bits(x.ANIS, y.ANIS) && same_bits(x.RATIO, y.RATIO),
          "VMODEL");
    check(same_bits(p.NUGGET, q.NUGGET) && same_bits(p.SILL, q.SILL) && same_bits(p.RANGE, q.RANGE) &&
              same_bits(p.ANIS, q.ANIS) && same_bits(p.RATIO, q.RATIO),
          "PMODEL");
  }
  check(a.NDATA == b.NDATA && a.NTEST == b.NTEST, "NDATA/NTEST");
  check(same_bits(a.EAST, b.EAST) && same_bits(a.NORTH, b.NORTH), "EAST/NORTH");
  check(same_bits(a.CVAL, b.CVAL), "CVAL");
  check(same_bits(a.XTEST, b.XTEST) && same_bits(a.YTEST, b.YTEST), "XTEST/YTEST");
  return d;
}

TEST(ReadinProperty, AnyFreeFormatStyleReadsBackTheSameValues) {
  constexpr int kCases = 400;
  std::mt19937 g(20240611u);
  const testkit::TempDir dir;
  const std::string deck = dir / "deck.par";
  int conditioned = 0;
  int hermite = 0;
  for (int n = 1; n <= kCases; ++n) {
    Case c(g);
    c.build();
    std::unique_ptr<bandsim::Deck> got;
    std::string error;
    try {
      testkit::write_file(deck, c.text);
      bandsim::InputFile in(deck);
      bandsim::Warnings dropped;
      got = std::make_unique<bandsim::Deck>(bandsim::READIN(in, dropped));
    } catch (const bandsim::Failure& f) {
      error = f.what();
    }
    ASSERT_EQ(error, "") << "case " << n << ", file:\n" << shown(c.text);
    const std::string diff = differences(*got, c.want);
    ASSERT_EQ(diff, "") << "case " << n << ", file:\n" << shown(c.text);
    ASSERT_EQ(got->NDATA, c.NDATA) << "case " << n;
    ASSERT_EQ(got->NTEST, c.NTEST) << "case " << n;
    if (c.want.ICOND != 0) ++conditioned;
    if (c.want.ITRANS == 1) ++hermite;
  }
  // The draw covers both forms of record 6 and both kinds of run.
  EXPECT_GT(conditioned, kCases / 4);
  EXPECT_GT(hermite, kCases / 4);
}

}  // namespace
