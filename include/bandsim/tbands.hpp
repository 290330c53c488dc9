// The turning-bands method: the 15 line directions, the line processes of
// one variable (moving sums of uniform white noise) and their projection
// onto the grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/deck.hpp"
#include "bandsim/limits.hpp"
#include "bandsim/zgrid.hpp"

namespace bandsim {

// 3 x 3 single-precision matrix, m[(i-1) + 3*(j-1)] = M(i, j).
using Mat3 = std::array<float, 9>;

// P(i, j) = sum over k = 1..N of A(i, k) * B(k, j) for i = 1..L, j = 1..M,
// each product joining the sum unrounded and the sum stored in single
// precision, k ascending.
void MAT3MUL(const Mat3& A, const Mat3& B, Mat3& P, int32_t L, int32_t M, int32_t N);

// The 15 line directions, 3 x 15, column L = direction L.
struct LineDirections {
  std::array<float, 3 * NLINES> ULINE{};
  float& uline(int32_t c, int32_t l) { return ULINE[static_cast<std::size_t>((c - 1) + 3 * (l - 1))]; }
  float uline(int32_t c, int32_t l) const { return ULINE[static_cast<std::size_t>((c - 1) + 3 * (l - 1))]; }
};

// The directions: a first orthogonal triple of icosahedron axes and four
// rotations of it.
LineDirections SETLINES();

// Line-process constants of one variable: window half-width NR, window
// length KD = 2 NR + 1, scale C = sqrt(36 / ((2 NR + 1)(NR + 1) NR)) and
// NRAND = NGMAX + KD white-noise values per line.
struct LineConstants {
  int32_t NR = 0;
  int32_t KD = 0;
  float C = 0.0f;
  int32_t NRAND = 0;
};
// Throws Failure when the variable's window cannot be formed.
LineConstants line_constants(const Deck& d, int32_t K);

// The line processes of one pass: line L holds its NGMAX points at
// line(L)[0 .. NGMAX-1].
struct LineSet {
  std::array<float, NLINES * MAXLINE> V{};
  float* line(int32_t L) { return &V[static_cast<std::size_t>((L - 1) * MAXLINE)]; }
  const float* line(int32_t L) const { return &V[static_cast<std::size_t>((L - 1) * MAXLINE)]; }
};

// What the generation of the lines shows on the random-number page.
struct LineDraws {
  LineConstants lc{};
  float RMIN = 0.0f;
  float RMAX = 0.0f;
  float RMEAN = 0.0f;                     // mean of the 15 x NRAND white-noise values
  std::array<int32_t, NCLASS> HCOUNT{};  // the values in ten classes of width 0.1 from -0.5
};

// Draws 15 x NRAND white-noise values of variable K from SEED (advancing
// it) and forms the 15 line processes into lines.
LineDraws generate_lines(const Deck& d, int32_t K, double& SEED, LineSet& lines);

// The range of the line positions the nodes fell on.
struct Projection {
  int32_t LOCMIN = 0;
  int32_t LOCMAX = 0;
};

// Sets slab K of z to the sum over the 15 lines of the line value at each
// node's projection, scaled by 1 / sqrt(15).
Projection project_lines(const Deck& d, const LineDirections& u, const LineSet& lines, ZGrid& z, int32_t K);

// A whole pass of variable K without a scratch file: generation, then
// projection.
struct TbpassResult {
  LineDraws draws{};
  Projection proj{};
};
TbpassResult TBPASS(const Deck& d, const LineDirections& u, int32_t K, double& SEED, LineSet& lines, ZGrid& z);

}  // namespace bandsim
