// The moments and the row variogram of a field (vario_of, moments_of), on
// tiny fields whose sums are worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/stats/vario.hpp"

namespace {

using bandsim::SlabView;
using bandsim::VarioResult;

// A field of nrow x ncol nodes laid out as a slab of ZGRID (row fastest,
// MAXROW rows to a column), holding f(row, col).
struct Field {
  std::vector<float> z = std::vector<float>(static_cast<std::size_t>(bandsim::MAXROW * bandsim::MAXCOL), 0.0f);
  int32_t nrow = 0;
  int32_t ncol = 0;
  Field(int32_t r, int32_t c, const std::function<float(int32_t, int32_t)>& f) : nrow(r), ncol(c) {
    for (int32_t i = 1; i <= r; ++i)
      for (int32_t j = 1; j <= c; ++j) z[static_cast<std::size_t>((i - 1) + bandsim::MAXROW * (j - 1))] = f(i, j);
  }
  SlabView view() const { return SlabView{z.data(), nrow, ncol}; }
};

struct Case {
  const char* what;
  Field field;
  float mean;
  float variance;
  int32_t laginc;
  // GAM and NP of lag class L (1..20).
  std::function<float(int32_t)> gam;
  std::function<int32_t(int32_t)> pairs;
};

TEST(VarioOf, MomentsAndLagClassesOfSmallFields) {
  const std::vector<Case> cases = {
      // Mean 21 / 6; squared deviations 6.25 + 2.25 + 0.25 + 0.25 + 2.25 + 6.25 = 17.5 over 5.
      // NCOL / 20 = 0: every class pairs each node with itself, 6 pairs of difference 0.
      {"2 x 3, lag 0", Field(2, 3, [](int32_t r, int32_t c) { return static_cast<float>(3 * (r - 1) + c); }), 3.5f,
       3.5f, 0, [](int32_t) { return 0.0f; }, [](int32_t) { return 6; }},
      // 1..20 in a row: mean 10.5, variance 665 / 19 = 35. Class L has 20 - L pairs
      // of difference L, so GAM = L^2 / 2; class 20 has none.
      {"1 x 20 ramp", Field(1, 20, [](int32_t, int32_t c) { return static_cast<float>(c); }), 10.5f, 35.0f, 1,
       [](int32_t L) { return L < 20 ? 0.5f * static_cast<float>(L * L) : 0.0f; }, [](int32_t L) { return 20 - L; }},
      // Row 1 holds c, row 2 100 + c, 40 columns: mean 70.5; squared deviations
      // 2 x 5330 within the rows plus 80 x 2500 between them, 210660 over 79.
      // LAGINC 2: class L joins columns 2L apart, 2 (40 - 2L) pairs within the
      // rows (never across them), each of difference 2L: GAM = 2 L^2.
      {"2 x 40, two rows apart",
       Field(2, 40, [](int32_t r, int32_t c) { return static_cast<float>(100 * (r - 1) + c); }), 70.5f,
       210660.0f / 79.0f, 2, [](int32_t L) { return L < 20 ? 2.0f * static_cast<float>(L * L) : 0.0f; },
       [](int32_t L) { return 2 * (40 - 2 * L); }},
      // A constant field: no variance, every class 0 with its pairs counted.
      {"3 x 25 constant", Field(3, 25, [](int32_t, int32_t) { return 2.5f; }), 2.5f, 0.0f, 1,
       [](int32_t) { return 0.0f; }, [](int32_t L) { return 3 * (25 - L); }},
      // The largest grid, columns c % 4 (1, 2, 3, 0, ...; each row 12 periods
      // and 1, 2): mean 75 / 50 = 1.5, squared deviations 50 x (12 x 5 + 0.5)
      // = 3025 over 2499. LAGINC 2: class L has 50 (50 - 2L) pairs (500 in
      // class 20); an odd class joins values 2 apart (GAM 4 / 2), an even one
      // equal values.
      {"50 x 50 stripes", Field(50, 50, [](int32_t, int32_t c) { return static_cast<float>(c % 4); }), 1.5f,
       3025.0f / 2499.0f, 2, [](int32_t L) { return L % 2 == 1 ? 2.0f : 0.0f; },
       [](int32_t L) { return 50 * (50 - 2 * L); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const VarioResult v = bandsim::vario_of(k.field.view());
    EXPECT_EQ(v.FMEAN, k.mean);
    EXPECT_EQ(v.FVAR, k.variance);
    EXPECT_EQ(v.gamma.LAGINC, k.laginc);
    for (int32_t L = 1; L <= bandsim::NLAG; ++L) {
      EXPECT_EQ(v.gamma.GAM[static_cast<std::size_t>(L - 1)], k.gam(L)) << "class " << L;
      EXPECT_EQ(v.gamma.NP[static_cast<std::size_t>(L - 1)], k.pairs(L)) << "class " << L;
    }
    // moments_of gives the same moments and leaves the variogram empty.
    const VarioResult m = bandsim::moments_of(k.field.view());
    EXPECT_EQ(m.FMEAN, v.FMEAN);
    EXPECT_EQ(m.FVAR, v.FVAR);
    EXPECT_EQ(m.gamma.LAGINC, 0);
    EXPECT_EQ(m.gamma.NP, (std::array<int32_t, bandsim::NLAG>{}));
  }
}

TEST(VarioOf, SquaresAreFormedInExtendedPrecision) {
  // 0.1, 0.2, 1.8: mean 0.7f (0x1.666666p-1). Each squared deviation joins
  // the sum unrounded, the sum stored in single precision: 0x1.d1eb84p-1.
  // Rounding each square to single precision first gives 0x1.d1eb80p-1.
  const std::array<float, 3> v3 = {0.1f, 0.2f, 1.8f};
  const VarioResult a = bandsim::moments_of(Field(1, 3, [&](int32_t, int32_t c) { return v3[c - 1]; }).view());
  EXPECT_EQ(a.FMEAN, 0x1.666666p-1f);
  EXPECT_EQ(a.FVAR, 0x1.d1eb84p-1f);

  // Alternating 0 and 62.6 in 20 columns: the odd classes sum equal squares
  // 62.6f^2 (exact in extended precision), rounded to single precision after
  // each addition: class 1 is 0x1.e9d854p+10 (1959.380127); single-precision
  // squares give 1959.379272. The even classes join equal values.
  const VarioResult b =
      bandsim::vario_of(Field(1, 20, [](int32_t, int32_t c) { return c % 2 == 0 ? 62.6f : 0.0f; }).view());
  EXPECT_EQ(b.gamma.GAM[0], 0x1.e9d854p+10f);
  EXPECT_EQ(b.gamma.GAM[1], 0.0f);
}

TEST(VarioOf, RefusesWhatHasNoVarianceOrLiesOutsideTheTables) {
  EXPECT_THROW(bandsim::vario_of(Field(1, 1, [](int32_t, int32_t) { return 4.0f; }).view()), bandsim::Failure);
  EXPECT_THROW(bandsim::moments_of(Field(1, 1, [](int32_t, int32_t) { return 4.0f; }).view()), bandsim::Failure);
  const std::vector<float> z(static_cast<std::size_t>(bandsim::MAXROW * bandsim::MAXCOL), 1.0f);
  for (const auto& [nrow, ncol] :
       {std::pair{0, 5}, std::pair{5, 0}, std::pair{bandsim::MAXROW + 1, 5}, std::pair{5, bandsim::MAXCOL + 1}}) {
    SCOPED_TRACE(std::to_string(nrow) + " x " + std::to_string(ncol));
    EXPECT_THROW(bandsim::vario_of(SlabView{z.data(), nrow, ncol}), bandsim::Failure);
  }
}

}  // namespace
