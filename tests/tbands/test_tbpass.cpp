#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/linerules.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/tbands/tbands.hpp"
#include "support/deck_builder.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using bandsim::Failure;
using testkit::TempDir;

// What a pass reads: the deck and the line directions.
struct PassInput {
  const bandsim::Deck deck;
  const bandsim::LineDirections u = bandsim::SETLINES();
  float uline(int32_t c, int32_t l) const { return u.uline(c, l); }
};

// The classic pass of variable K into real (from its generator state), with
// the report's pages and the lines through the scratch file.
void run_pass(const PassInput& t, bandsim::Realisation& real, bandsim::Report& r, bandsim::ScratchFile& scratch,
              int32_t K) {
  const auto locs = std::make_unique<bandsim::LineLocations>(bandsim::line_locations(t.deck, t.u));
  bandsim::classic_pass(t.deck, *locs, real, scratch, r, K, t.deck.SEED0);
}

// A realisation from the deck's beginning seed.
std::unique_ptr<bandsim::Realisation> start(const PassInput& t) {
  auto real = std::make_unique<bandsim::Realisation>();
  real->SEED = t.deck.SEED0;
  return real;
}

__extension__ typedef __int128 Int128;

// ---- helpers -------------------------------------------------------------

// A two-variable deck of nrow x ncol square cells of dx, both ranges srange.
testkit::DeckSpec pass_deck(int nrow, int ncol, float dx, float srange, double seed) {
  testkit::DeckSpec s;
  s.nvar = 2;
  s.nrow = nrow;
  s.ncol = ncol;
  s.dx = dx;
  s.dy = dx;
  s.var[0].srange = srange;
  s.var[1].srange = srange;
  s.seed = seed;
  return s;
}
std::unique_ptr<PassInput> make_tables(int nrow, int ncol, float dx, float srange, double seed) {
  return std::make_unique<PassInput>(PassInput{testkit::read_deck(pass_deck(nrow, ncol, dx, srange, seed))});
}

// The records of the scratch file: little-endian float32, n values each.
std::vector<std::vector<float>> read_records(const std::string& path, int n) {
  const std::string bytes = testkit::read_file(path);
  std::vector<std::vector<float>> recs;
  for (std::size_t off = 0; off + 4 * static_cast<std::size_t>(n) <= bytes.size();
       off += 4 * static_cast<std::size_t>(n)) {
    std::vector<float> rec;
    for (int i = 0; i < n; ++i) {
      uint32_t u = 0;
      for (int b = 3; b >= 0; --b)
        u = (u << 8) |
            static_cast<unsigned char>(bytes[off + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(b)]);
      float f;
      std::memcpy(&f, &u, 4);
      rec.push_back(f);
    }
    recs.push_back(rec);
  }
  return recs;
}

// The report split at its line ends: the texts of the lines, the page-start
// bytes FF BS SP CR left in front of the text of a new-page line.
std::vector<std::string> pieces(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2) {
    out.push_back(bytes.substr(start, p - start));
  }
  out.push_back(bytes.substr(start));
  return out;
}

std::size_t find_piece(const std::vector<std::string>& ps, const std::string& text) {
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (ps[i] == text) return i;
  }
  return ps.size();
}

// The white noise the generator gives from seed: count values, RNUM = U - 0.5.
std::vector<float> white_noise(double& seed, int count) {
  std::vector<float> r;
  for (int i = 0; i < count; ++i) r.push_back(bandsim::UNIFORM(seed) - 0.5f);
  return r;
}

constexpr int64_t MODULUS = 2147483647;
// The generator state that UNIFORM carries to s.
double predecessor(int64_t s) {
  int64_t inv = 1, x = 16807;
  for (int64_t n = MODULUS - 2; n > 0; n >>= 1) {
    if (n & 1) inv = inv * x % MODULUS;
    x = x * x % MODULUS;
  }
  return static_cast<double>(s * inv % MODULUS);
}

// Sign of x^2 * D - 36, exactly (x a float or a midpoint of two floats).
int sign_square_times(double x, int64_t D) {
  int e = 0;
  const double fr = std::frexp(x, &e);
  const auto M = static_cast<Int128>(std::ldexp(fr, 30));  // x = M * 2^(e - 30), exact
  const int shift = 2 * (30 - e);
  const Int128 lhs = M * M * D;
  const Int128 rhs = static_cast<Int128>(36) << shift;
  return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// The float nearest to sqrt(36 / D).
float nearest_float_sqrt36_over(int64_t D) {
  float f = static_cast<float>(std::sqrt(36.0 / static_cast<double>(D)));
  for (int step = 0; step < 4; ++step) {
    const double lo = (static_cast<double>(f) + std::nextafter(f, 0.0f)) / 2.0;
    const double hi = (static_cast<double>(f) + std::nextafter(f, 10.0f)) / 2.0;
    if (sign_square_times(lo, D) > 0) {
      f = std::nextafter(f, 0.0f);
    } else if (sign_square_times(hi, D) < 0) {
      f = std::nextafter(f, 10.0f);
    } else {
      break;
    }
  }
  return f;
}

std::string digits7(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

// ---- run constants -------------------------------------------------------

TEST(RunConstants, NGMAXFromGridSize) {
  struct Case {
    int nrow, ncol, ngmax;
  };
  // 3 x 4 and 30 x 40 sit on an exact square root.
  for (const Case c :
       {Case{50, 50, 75}, Case{1, 1, 6}, Case{3, 4, 10}, Case{30, 40, 55}, Case{2, 3, 8}, Case{50, 1, 55}}) {
    EXPECT_EQ(bandsim::ngmax_of(c.nrow, c.ncol), c.ngmax) << c.nrow << " x " << c.ncol;
    if (c.nrow * c.ncol > 1) {
      EXPECT_EQ(make_tables(c.nrow, c.ncol, 1.0f, 2.0f, 1.0)->deck.NGMAX, c.ngmax);
    }
  }
  // Grids beyond the tables never reach the lines: the reader refuses them.
  for (const auto& [nrow, ncol] : {std::pair{0, 5}, std::pair{5, 51}, std::pair{-3, 4}}) {
    EXPECT_THROW(make_tables(nrow, ncol, 1.0f, 2.0f, 1.0), Failure) << nrow << " x " << ncol;
  }
}

TEST(RunConstants, NGMAXIsTheSameWithASinglePrecisionRoot) {
  // The reader once took the root in single precision: for every grid the
  // tables allow both give the same count.
  for (int nrow = 1; nrow <= bandsim::MAXROW; ++nrow) {
    for (int ncol = 1; ncol <= bandsim::MAXCOL; ++ncol) {
      const float root = std::sqrt(static_cast<float>(nrow * nrow + ncol * ncol));
      ASSERT_EQ(bandsim::ngmax_of(nrow, ncol), static_cast<int>(static_cast<long double>(root) + 5.0L))
          << nrow << " x " << ncol;
    }
  }
}

TEST(RunConstants, WindowAndScale) {
  struct Case {
    float srange, dx;
    int nr;
    const char* c;  // C to 7 significant digits, when quoted
  };
  // 1.8 / (0.3 * 2) is 2.9999998... in the stored values: truncation gives 2.
  for (const Case k : {Case{2.0f, 1.0f, 1, "2.44949"}, Case{10.0f, 1.0f, 5, "0.3302891"}, Case{3.99f, 1.0f, 1, nullptr},
                       Case{1.8f, 0.3f, 2, nullptr}}) {
    auto t = make_tables(50, 50, k.dx, k.srange, 1.0);
    const auto lc = bandsim::line_constants(t->deck, 1);
    EXPECT_EQ(lc.NR, k.nr) << k.srange;
    EXPECT_EQ(lc.KD, 2 * k.nr + 1);
    EXPECT_EQ(lc.NRAND, 75 + lc.KD);
    if (k.c != nullptr) {
      EXPECT_EQ(digits7(lc.C), k.c);
    }
  }
}

TEST(RunConstants, ScaleIsRootOfTheExtendedQuotient) {
  // For 9, 11, 14 and 23 a quotient rounded to single precision before the
  // root gives a neighbouring float.
  for (const int nr : {1, 2, 5, 9, 11, 14, 23, 100, 212}) {
    auto t = make_tables(50, 50, 0.5f, static_cast<float>(nr), 1.0);
    const auto lc = bandsim::line_constants(t->deck, 2);
    ASSERT_EQ(lc.NR, nr);
    const int64_t D = (2 * int64_t{nr} + 1) * (nr + 1) * nr;
    EXPECT_EQ(lc.C, nearest_float_sqrt36_over(D)) << "NR " << nr;
    if (nr == 9 || nr == 11 || nr == 14 || nr == 23) {
      const float arg = static_cast<float>(36.0L / static_cast<long double>(D));
      EXPECT_NE(lc.C, std::sqrt(arg)) << "NR " << nr;
    }
  }
}

TEST(RunConstants, WindowsThatCannotBeFormedAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float srange, dx;
  };
  // NR 0, NR -1, zero DX, NaN, and NR 213 (NRAND 501 on the 50 x 50 grid):
  // the reader refuses them, so no deck with such a window reaches the lines.
  for (const Case c : {Case{1.99f, 1.0f}, Case{-2.0f, 1.0f}, Case{2.0f, 0.0f}, Case{0.0f, 0.0f}, Case{nan, 1.0f},
                       Case{426.0f, 1.0f}}) {
    testkit::DeckSpec s = pass_deck(50, 50, c.dx, c.srange, 1.0);
    EXPECT_THROW(testkit::read_deck(s), Failure) << c.srange << " / " << c.dx;
  }
  auto t = make_tables(50, 50, 1.0f, 424.0f, 1.0);  // NR 212: exactly 500 values
  EXPECT_EQ(bandsim::line_constants(t->deck, 1).NRAND, 500);
}

// ---- the pass ------------------------------------------------------------

TEST(TurningBandsPass, LinesThroughScratchFileAndLocationRange50x50) {
  TempDir dir;
  bandsim::ScratchFile scratch(dir / "TEMP.DAT");
  auto t = make_tables(50, 50, 1.0f, 2.0f, 987654321.0);  // NR 1
  ASSERT_EQ(t->deck.NGMAX, 75);
  const int NRAND = 75 + 3;
  const float C = std::sqrt(6.0f);

  const auto real = start(*t);
  double seed = real->SEED;
  for (int K = 1; K <= 2; ++K) {
    bandsim::Report r;
    run_pass(*t, *real, r, scratch, K);

    // The file holds the 15 lines of this pass: 15 x 75 float32.
    ASSERT_EQ(fs::file_size(dir / "TEMP.DAT"), 4500u);
    const auto recs = read_records(dir / "TEMP.DAT", 75);
    ASSERT_EQ(recs.size(), 15u);
    for (int L = 0; L < 15; ++L) {
      const auto R = white_noise(seed, NRAND);
      for (int J = 0; J < 75; ++J) {
        const double expected = C * (-static_cast<double>(R[J]) + 0 * R[J + 1] + R[J + 2] + 2.0 * R[J + 3]);
        ASSERT_NEAR(recs[L][J], expected, 2e-6) << "pass " << K << " line " << L + 1 << " point " << J + 1;
      }
    }
    EXPECT_EQ(real->SEED, seed) << "15 x NRAND draws";

    // Node (I, J) sits at XC = J - 25 (east), YC = 25 - I (north), Z = 1 and
    // takes line L at position 37 + projection / 2, scaled by 1 / sqrt(15).
    double worst = 0.0;
    for (int I = 1; I <= 50; ++I) {
      for (int J = 1; J <= 50; ++J) {
        double z = 0.0;
        for (int L = 1; L <= 15; ++L) {
          const double proj = t->uline(1, L) * (J - 25.0) + t->uline(2, L) * (25.0 - I) + t->uline(3, L) + 0.5;
          z += recs[static_cast<std::size_t>(L - 1)][static_cast<std::size_t>(37 + proj / 2.0) - 1] / std::sqrt(15.0);
        }
        worst = std::max(worst, std::fabs(real->Z.zgrid(I, J, K) - z));
      }
    }
    EXPECT_LT(worst, 1e-5) << "pass " << K;

    const auto ps = pieces(r.bytes());
    const std::size_t h = find_piece(ps, "\f\b \r" + std::string(29, ' ') + "HISTOGRAM OF RANDOM NUMBERS");
    ASSERT_LT(h + 2, ps.size());
    EXPECT_EQ(ps[h + 1], "");
    EXPECT_EQ(ps[h + 2], "");
    const std::size_t l = find_piece(ps, "   LOCATION INDEX RANGE =          4 TO         70");
    ASSERT_LT(l + 3, ps.size());
    EXPECT_GT(l, h);
    EXPECT_EQ(ps[l - 1], "");
    EXPECT_EQ(ps[l + 1], "");
    EXPECT_EQ(ps[l + 2], "");
    EXPECT_EQ(ps[l + 3].substr(0, 1), "\f") << "the run summary page follows";
  }
}

// The random-number check counts in classes [LOW, HIGH) whose bounds are
// stored in single precision from the constant 0.1.
struct Boundary {
  float rnum;  // first white-noise value of the pass
  int cls;     // its class, 0 = none
};
std::ostream& operator<<(std::ostream& os, const Boundary& b) {
  return os << "RNUM " << b.rnum << " in class " << b.cls;
}
class HistogramClasses : public ::testing::TestWithParam<Boundary> {};

TEST_P(HistogramClasses, ValueOnABoundary) {
  const Boundary b = GetParam();
  // A beginning state whose first value is b.rnum.
  const auto target = static_cast<int64_t>((b.rnum + 0.5) / 4.656612875E-10);
  double start_seed = -1.0;
  for (int64_t s = std::max<int64_t>(1, target - 4000); s <= std::min<int64_t>(MODULUS - 1, target + 4000); ++s) {
    double st = predecessor(s);
    const double p = st;
    if (bandsim::UNIFORM(st) - 0.5f == b.rnum) {
      start_seed = p;
      break;
    }
  }
  ASSERT_GE(start_seed, 1.0);

  TempDir dir;
  bandsim::ScratchFile scratch(dir / "TEMP.DAT");
  auto t = make_tables(1, 2, 1.0f, 2.0f, start_seed);  // 15 lines of 10 values
  bandsim::Report r;
  run_pass(*t, *start(*t), r, scratch, 1);

  double seed = start_seed;
  const auto R = white_noise(seed, 15 * 10);
  int expected[11] = {};
  expected[b.cls] += 1;
  for (std::size_t i = 1; i < R.size(); ++i) {
    const double x = (static_cast<double>(R[i]) + 0.5) * 10.0;
    ASSERT_GT(std::fabs(x - std::round(x)), 1e-5) << "value " << i << " too close to a bound for this check";
    expected[static_cast<int>(x) + 1] += 1;
  }

  const auto ps = pieces(r.bytes());
  std::size_t obs = 0;
  while (obs < ps.size() && ps[obs].find("OBS") == std::string::npos) ++obs;
  ASSERT_LT(obs + 14, ps.size());
  int total = 0;
  for (int j = 1; j <= 10; ++j) {
    const int count = std::stoi(ps[obs + 1 + static_cast<std::size_t>(j)].substr(0, 6));
    EXPECT_EQ(count, expected[j]) << "class " << j;
    total += count;
  }
  EXPECT_EQ(total, 150 - expected[0]);
  EXPECT_EQ(std::stoi(ps[obs + 13].substr(0, 6)), total);
}

// -0.4f is the stored bound between classes 1 and 2. The bound between
// classes 5 and 6 is 5 * 0.1f - 0.5 = 7.45E-09, not 0, so 0.0 is in class 5.
// A uniform value of 1.0 gives 0.5, which lies in no class.
INSTANTIATE_TEST_SUITE_P(Bounds, HistogramClasses,
                         ::testing::Values(Boundary{-0.4f, 2}, Boundary{0.0f, 5}, Boundary{0.5f, 0},
                                           Boundary{0.3f, 9}));

}  // namespace
