// Turning-bands line directions and the simulation pass of one variable.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/report.hpp"
#include "bandsim/scratch.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

// 3 x 3 single-precision matrix, m[(i-1) + 3*(j-1)] = M(i, j).
using Mat3 = std::array<float, 9>;

// P(i, j) = sum over k = 1..N of A(i, k) * B(k, j) for i = 1..L, j = 1..M.
void MAT3MUL(const Mat3& A, const Mat3& B, Mat3& P, int32_t L, int32_t M, int32_t N);

// Fills ULINE with the 15 line directions.
void SETLINES(Tables& t);

// The "CHECK ON 15 VECTORS" page.
void CHECKVEC(const Tables& t, Report& r);

// Points of every line for the grid of t: trunc(sqrt(NROW^2 + NCOL^2) + 5).
int32_t compute_NGMAX(const Tables& t);

// Line-process constants of one variable.
struct LineConstants {
  int32_t NR = 0;
  int32_t KD = 0;
  float C = 0.0f;
  int32_t NRAND = 0;
};
LineConstants line_constants(const Tables& t, int32_t K);

// The turning-bands pass of variable K: fills slab K and prints the
// random-number histogram, the location index line and the run summary.
void TBPASS(Tables& t, Report& r, ScratchFile& scratch, int32_t K, double SEED0);

}  // namespace bandsim
