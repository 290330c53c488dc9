// Mean, variance and row-direction experimental semivariogram of one slab.
#include <array>
#include <cstdint>
#include <string>

#include "bandsim/failure.hpp"
#include "bandsim/pages.hpp"
#include "bandsim/report.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

namespace {

// (a - b)^2 + SUM: the difference and its square are carried in extended
// precision, the new sum is stored in single precision.
float add_square(float a, float b, float SUM) {
  const long double d = static_cast<long double>(a) - static_cast<long double>(b);
  return static_cast<float>(d * d + static_cast<long double>(SUM));
}

}  // namespace

void VARIO(Tables& t, Report& r, float& FMEAN, float& FVAR, int32_t K) {
  if (K < 1 || K > MAXSLAB) throw Failure("slab " + std::to_string(K) + " of the field does not exist");
  if (t.NROW < 1 || t.NROW > MAXROW || t.NCOL < 1 || t.NCOL > MAXCOL) {
    throw Failure("grid of " + std::to_string(t.NROW) + " x " + std::to_string(t.NCOL) +
                  " nodes is outside 1..50 x 1..50");
  }

  std::array<float, 20> GAM{};

  const int32_t NN = t.NROW * t.NCOL;
  // The sample variance divides by NN - 1, which would be zero for one node. The test runs before
  // the sums, so FMEAN and FVAR keep the caller's values when it throws.
  if (NN == 1) throw Failure("a one-node grid has no variance");

  float SUM = 0.0f;
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) SUM = SUM + t.zgrid(I, J, K);
  }
  FMEAN = SUM / static_cast<float>(NN);

  // The squared deviations need the finished mean, hence a second pass over the slab in the same
  // row order.
  float SUM2 = 0.0f;
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) SUM2 = add_square(t.zgrid(I, J, K), FMEAN, SUM2);
  }
  FVAR = SUM2 / static_cast<float>(NN - 1);

  // Lags are whole multiples of NCOL/20 columns, pairs taken within a row.
  const int32_t LAGINC = t.NCOL / 20;
  for (int32_t L = 1; L <= 20; ++L) {
    int32_t NP = 0;
    float S = 0.0f;
    // With 50 columns LAGINC is 2, so the classes stand for lags 2, 4, up to 40. In class 20
    // column J runs from 1 to 10 and is paired with columns 41 to 50.
    const int32_t LAG = L * LAGINC;
    bool capped = false;
    for (int32_t I = 1; I <= t.NROW && !capped; ++I) {
      for (int32_t J = 1; J <= t.NCOL - LAG; ++J) {
        NP = NP + 1;
        S = add_square(t.zgrid(I, J + LAG, K), t.zgrid(I, J, K), S);
        // The test follows the addition, so a class takes at most 5001 pairs. The break leaves
        // only the column loop; capped is what ends the row loop.
        if (NP > 5000) {
          capped = true;
          break;
        }
      }
    }
    // Gamma is half the mean squared difference, hence the divisor 2 x NP: a sum of 12 over 3
    // pairs gives 2. A class without pairs would keep its initial 0.
    if (NP > 0) GAM[L - 1] = S / static_cast<float>(2 * NP);
  }

  r.line_at('1', 30, "VARIOGRAM RESULTS");
  LineText line;
  r.empty();
  line.clear();
  put(line, 24, "CLASS");
  put(line, 34, "GAMMA");
  r.line(' ', line);
  r.empty();
  for (int32_t L = 1; L <= 20; ++L) {
    line.clear();
    put(line, 19, fmt_i(L, 10));
    put(line, 30, fmt_f(GAM[L - 1], 10, 3));
    r.line(' ', line);
  }
  r.empty();
  r.line_at(' ', 29, "MEAN AND VARIANCE OF THE SIMULATION");
  line.clear();
  put(line, 19, "MEAN = ");
  put(line, 26, fmt_e(FMEAN, 15, 3));
  put(line, 51, "VARIANCE = ");
  put(line, 62, fmt_e(FVAR, 15, 3));
  r.line(' ', line);
  r.empty();
}

}  // namespace bandsim
