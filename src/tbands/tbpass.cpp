// The line processes of one variable and their projection onto the grid.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/linerules.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/tbands/tbands.hpp"

namespace bandsim {

namespace {

void check_variable(int32_t K) {
  if (K < 1 || K > MAXVAR) {
    throw Failure("variable index " + std::to_string(K) + " is out of range 1.." + std::to_string(MAXVAR));
  }
}

// One term of the moving sum: R * W * C + V, multiplied in that order with
// the sum rounded once to single precision. R * W is exact in double
// precision (a 24-bit significand times a whole number below 2^29), so it is
// formed there: the same product the extended multiplication gives, with
// one multiplication less for the x87 unit.
inline float moving_term(float R, float W, float C, float V) {
  const double RW = static_cast<double>(R) * static_cast<double>(W);
  return static_cast<float>(static_cast<LD>(RW) * static_cast<LD>(C) + static_cast<LD>(V));
}

// The moving sums of points J, J + 1, ... of a line, W at a time while W
// points remain up to NGMAX; returns the first point not formed.
template <int32_t W>
int32_t moving_sums(const float* RNUM, float* LINEVAL, int32_t J, int32_t NGMAX, int32_t NR, int32_t KD, float C) {
  for (; J + W - 1 <= NGMAX; J += W) {
    std::array<float, W> v{};
    for (int32_t p = 0; p < W; ++p) v[static_cast<std::size_t>(p)] = LINEVAL[J + p];
    for (int32_t M = 1; M <= KD + 1; ++M) {
      const float Wt = static_cast<float>(M - NR - 1);
      const int32_t m = J + M - 1;
      for (int32_t p = 0; p < W; ++p) {
        v[static_cast<std::size_t>(p)] = moving_term(RNUM[m + p], Wt, C, v[static_cast<std::size_t>(p)]);
      }
    }
    for (int32_t p = 0; p < W; ++p) LINEVAL[J + p] = v[static_cast<std::size_t>(p)];
  }
  return J;
}

}  // namespace

LineConstants line_constants(const Deck& d, int32_t K) {
  check_variable(K);
  const auto k = static_cast<std::size_t>(K - 1);
  // The variable's prefix of a refusal, built only when there is one.
  const auto var = [K] { return "variable " + std::to_string(K) + ": "; };
  const Window w = window_of(d.SRANGE[k], d.DX, d.NGMAX);
  switch (w.status) {
    case WindowStatus::Ok:
      break;
    case WindowStatus::NotFinite:
    case WindowStatus::BelowOne:
      throw Failure(var() +
                    "the range of the spatial structure must be at least twice DX (a window of at least 1 line point)");
    case WindowStatus::BeyondInt32:
    case WindowStatus::TooLong:
      throw Failure(var() + "NGMAX + KD = " + std::to_string(w.points) + " white-noise values per line exceed the " +
                    std::to_string(MAXLINE) + " of the line tables");
  }
  LineConstants lc;
  lc.NR = w.NR;
  lc.KD = 2 * lc.NR + 1;
  const LD RK = static_cast<LD>(static_cast<float>(lc.NR));
  // The whole argument stays in extended precision; one rounding after the root.
  lc.C = static_cast<float>(ld_sqrt(36.0L / ((RK * 2.0L + 1.0L) * (RK + 1.0L) * RK)));
  lc.NRAND = d.NGMAX + lc.KD;
  return lc;
}

LineDraws generate_lines(const Deck& d, int32_t K, double& SEED, LineSet& lines, ParallelFor* par) {
  check_variable(K);
  assert(d.fits_tables());
  const int32_t NGMAX = d.NGMAX;

  LineDraws out;
  const LineConstants lc = line_constants(d, K);
  out.lc = lc;
  const int32_t NR = lc.NR;
  const int32_t KD = lc.KD;
  const float C = lc.C;
  const int32_t NRAND = lc.NRAND;

  float RMIN = 73057.0f;
  float RMAX = -73057.0f;
  std::array<int32_t, NCLASS>& HCOUNT = out.HCOUNT;
  HCOUNT.fill(0);
  float RMEAN = 0.0f;

  // Class bounds of the random-number check: the upper bound of class J is
  // the very number that is the lower bound of class J + 1.
  std::array<float, NCLASS> LOW{};
  std::array<float, NCLASS> HIGH{};
  for (int32_t J = 1; J <= NCLASS; ++J) {
    LOW[static_cast<std::size_t>(J - 1)] =
        static_cast<float>(static_cast<LD>(static_cast<float>(J - 1)) * static_cast<LD>(0.1f) + (-0.5L));
    HIGH[static_cast<std::size_t>(J - 1)] =
        static_cast<float>(static_cast<LD>(static_cast<float>(J)) * static_cast<LD>(0.1f) + (-0.5L));
  }

  // The white noise of the 15 lines, drawn in order: the order of the
  // draws is the random stream.
  for (int32_t L = 1; L <= NLINES; ++L) {
    float* RNUM = lines.noise(L);  // RNUM[1..NRAND]
    std::fill(RNUM, RNUM + MAXLINE + 1, 0.0f);
    for (int32_t I = 1; I <= NRAND; ++I) {
      const float R = UNIFORM(SEED) - 0.5f;
      RNUM[I] = R;
      if (R > RMAX) RMAX = R;
      if (R < RMIN) RMIN = R;
      RMEAN = R + RMEAN;
    }
    for (int32_t I = 1; I <= NRAND; ++I) {
      const float R = RNUM[I];
      for (std::size_t J = 0; J < NCLASS; ++J) {
        if (LOW[J] <= R && R < HIGH[J]) HCOUNT[J] += 1;
      }
    }
  }

  // The moving sums of the lines, each from its own noise: the lines may be
  // formed in any order, or side by side.
  auto sums = [&](int32_t l) {
    const int32_t L = l + 1;
    const float* RNUM = lines.noise(L);
    std::array<float, MAXLINE + 1> LINEVAL{};  // LINEVAL[1..500]
    // Moving sum over KD + 1 values, weights -NR .. NR + 1. Every point is
    // its own chain of terms in ascending M; points are summed side by side
    // (sixteen, then eight, four, one) only so that their chains overlap in
    // time.
    int32_t J = 1;
    J = moving_sums<16>(RNUM, LINEVAL.data(), J, NGMAX, NR, KD, C);
    J = moving_sums<8>(RNUM, LINEVAL.data(), J, NGMAX, NR, KD, C);
    J = moving_sums<4>(RNUM, LINEVAL.data(), J, NGMAX, NR, KD, C);
    moving_sums<1>(RNUM, LINEVAL.data(), J, NGMAX, NR, KD, C);
    float* dst = lines.line(L);
    for (int32_t P = 1; P <= NGMAX; ++P) dst[P - 1] = LINEVAL[static_cast<std::size_t>(P)];
  };
  parallel_for(par, NLINES, sums);

  out.RMIN = RMIN;
  out.RMAX = RMAX;
  out.RMEAN = RMEAN / static_cast<float>(NRAND * 15);
  return out;
}

LineLocations line_locations(const Deck& d, const LineDirections& u) {
  assert(d.fits_tables());
  const int32_t NGMAX = d.NGMAX;

  // Projection onto the grid, in node units around the central node.
  const float XOFF = static_cast<float>(-((d.NCOL + 1) / 2));
  const float YOFF = static_cast<float>((d.NROW + 1) / 2);
  const LD HALF = static_cast<LD>(static_cast<float>(NGMAX / 2));
  LineLocations t;
  int32_t LOCMIN = 73057;
  int32_t LOCMAX = -73057;
  for (int32_t L = 1; L <= NLINES && t.fault == 0; ++L) {
    const LD U1 = u.uline(1, L);
    const LD U2 = u.uline(2, L);
    const LD U3 = u.uline(3, L);
    for (int32_t I = 1; I <= d.NROW && t.fault == 0; ++I) {
      for (int32_t J = 1; J <= d.NCOL; ++J) {
        const float XC = static_cast<float>(J) + XOFF;
        const float YC = YOFF - static_cast<float>(I);
        const float PROJ = static_cast<float>(U1 * static_cast<LD>(XC) + U2 * static_cast<LD>(YC) + U3 + 0.5L);
        const LD x = HALF + static_cast<LD>(PROJ) / 2.0L;
        if (!ld_isfinite(x) || x <= -2147483649.0L || x >= 2147483648.0L) {
          t.fault = 1;
          break;
        }
        const auto LOC = static_cast<int32_t>(x);
        if (LOC > LOCMAX) LOCMAX = LOC;
        if (LOC < LOCMIN) LOCMIN = LOC;
        if (LOC > NGMAX) {
          t.fault = 2;
          t.fault_line = L;
          t.fault_loc = LOC;
          break;
        }
        // Positions below 1 take no value; they are kept as 0.
        t.LOC[static_cast<std::size_t>(node_index(I, J, L))] = static_cast<int16_t>(LOC >= 1 ? LOC : 0);
      }
    }
  }
  t.range.LOCMIN = LOCMIN;
  t.range.LOCMAX = LOCMAX;
  return t;
}

Projection project_lines(const Deck& d, const LineLocations& locs, const LineSet& lines, ZGrid& z, int32_t K) {
  check_variable(K);
  assert(d.fits_tables());
  if (locs.fault == 1) throw Failure("a line position is out of the integer range");
  if (locs.fault == 2) {
    throw Failure("line position " + std::to_string(locs.fault_loc) + " of line " + std::to_string(locs.fault_line) +
                  " lies beyond the " + std::to_string(d.NGMAX) + " points of the line");
  }
  for (int32_t I = 1; I <= d.NROW; ++I) {
    for (int32_t J = 1; J <= d.NCOL; ++J) z.zgrid(I, J, K) = 0.0f;
  }
  const float SC = 1.0f / std::sqrt(15.0f);
  for (int32_t L = 1; L <= NLINES; ++L) {
    const float* LINEVAL = lines.line(L);  // LINEVAL[LOC - 1] is point LOC
    for (int32_t I = 1; I <= d.NROW; ++I) {
      for (int32_t J = 1; J <= d.NCOL; ++J) {
        const int32_t LOC = locs.at(L, I, J);
        if (LOC >= 1) {
          float& Z = z.zgrid(I, J, K);
          Z = static_cast<float>(static_cast<LD>(LINEVAL[LOC - 1]) * static_cast<LD>(SC) + static_cast<LD>(Z));
        }
      }
    }
  }
  return locs.range;
}

TbpassResult TBPASS(const Deck& d, const LineLocations& locs, int32_t K, double& SEED, LineSet& lines, ZGrid& z) {
  TbpassResult r;
  r.draws = generate_lines(d, K, SEED, lines);
  r.proj = project_lines(d, locs, lines, z, K);
  return r;
}

}  // namespace bandsim
