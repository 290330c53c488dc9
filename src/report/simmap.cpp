// Histogram, digit map and legend pages of one slab of ZGRID.
#include <array>
#include <cstdint>
#include <string>

#include "bandsim/failure.hpp"
#include "bandsim/pages.hpp"
#include "bandsim/report.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

namespace {

// M x CLASSW + ZMIN, carried in extended precision and stored in single.
float class_bound(int32_t M, float CLASSW, float ZMIN) {
  return static_cast<float>(static_cast<long double>(M) * static_cast<long double>(CLASSW) +
                            static_cast<long double>(ZMIN));
}

}  // namespace

void SIMMAP(Tables& t, Report& r, int32_t K) {
  if (K < 1 || K > MAXSLAB) throw Failure("slab " + std::to_string(K) + " of the field does not exist");
  if (t.NROW < 1 || t.NROW > MAXROW || t.NCOL < 1 || t.NCOL > MAXCOL) {
    throw Failure("grid of " + std::to_string(t.NROW) + " x " + std::to_string(t.NCOL) +
                  " nodes is outside 1..50 x 1..50");
  }

  t.HCOUNT.fill(0);
  // The map shows every column: NCOL never exceeds 50, so the every-other
  // row and column form for grids wider than 70 columns does not arise.
  const int32_t NC = t.NCOL;

  float ZMIN = 73057.0f;
  float ZMAX = -73057.0f;
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) {
      const float v = t.zgrid(I, J, K);
      if (v < ZMIN) ZMIN = v;
      if (v > ZMAX) ZMAX = v;
    }
  }
  // The range is stored in single precision before it is divided.
  const float range = ZMAX - ZMIN;
  const float CLASSW = range / 10.0f;

  // LO(L) = (L-1) x CLASSW + ZMIN and HI(L) = L x CLASSW + ZMIN.
  std::array<float, 10> LO{};
  std::array<float, 10> HI{};
  for (int32_t L = 1; L <= 10; ++L) {
    LO[L - 1] = class_bound(L - 1, CLASSW, ZMIN);
    HI[L - 1] = class_bound(L, CLASSW, ZMIN);
  }

  // Histogram classes are closed below: LO(L) <= value < HI(L).
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) {
      const float v = t.zgrid(I, J, K);
      for (int32_t L = 0; L < 10; ++L) {
        if (LO[L] <= v && v < HI[L]) ++t.HCOUNT[L];
      }
    }
  }

  r.line_at('1', 30, "HISTOGRAM OF SIMULATION");
  LineText line;
  r.empty();
  r.empty();
  HISTAB(t, r, ZMIN, ZMAX);

  r.line_at('1', 30, "SIMULATION RESULTS");
  r.empty();
  r.line_at(' ', 19, "IF NCOL.GT.70, THE FOLLOWING");
  r.line_at(' ', 19, "IS EVERY OTHER COLUMN BY EVERY");
  r.line_at(' ', 19, "OTHER ROW.");
  r.empty();
  r.empty();

  // Map classes are closed above: LO(L) < value <= HI(L) gives digit L-1;
  // the minimum itself is 0 and a value beyond HI(10) is 9.
  for (int32_t I = 1; I <= t.NROW; ++I) {
    line.clear();
    for (int32_t J = 1; J <= NC; ++J) {
      const float v = t.zgrid(I, J, K);
      int32_t digit = 9;
      if (v == ZMIN) {
        digit = 0;
      } else {
        for (int32_t L = 0; L < 10; ++L) {
          if (LO[L] < v && v <= HI[L]) {
            digit = L;
            break;
          }
        }
      }
      put(line, J + 1, fmt_i(digit, 1));
    }
    r.line(' ', line);
  }

  r.line_at('1', 30, "LEGEND");
  r.empty();
  r.line_at(' ', 21, "MAP VALUE");
  line.clear();
  put(line, 36, "LOW RANGE");
  put(line, 51, "HIGH RANGE");
  r.line(' ', line);
  r.empty();
  for (int32_t M = 0; M <= 9; ++M) {
    line.clear();
    put(line, 19, fmt_i(M, 10));
    put(line, 34, fmt_e(class_bound(M, CLASSW, ZMIN), 10, 2));
    put(line, 49, fmt_e(class_bound(M + 1, CLASSW, ZMIN), 10, 2));
    r.line(' ', line);
  }
}

}  // namespace bandsim
