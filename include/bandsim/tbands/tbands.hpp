// The turning-bands method: the 15 line directions, the line processes of
// one variable (moving sums of uniform white noise) and their projection
// onto the grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/parallel.hpp"
#include "bandsim/core/zgrid.hpp"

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
// line(L)[0 .. NGMAX-1], formed from its white noise at noise(L)[1 .. NRAND].
struct LineSet {
  std::array<float, NLINES * MAXLINE> V{};
  std::array<float, (MAXLINE + 1) * NLINES> RNUM{};
  float* line(int32_t L) { return &V[static_cast<std::size_t>((L - 1) * MAXLINE)]; }
  const float* line(int32_t L) const { return &V[static_cast<std::size_t>((L - 1) * MAXLINE)]; }
  float* noise(int32_t L) { return &RNUM[static_cast<std::size_t>((L - 1) * (MAXLINE + 1))]; }
  const float* noise(int32_t L) const { return &RNUM[static_cast<std::size_t>((L - 1) * (MAXLINE + 1))]; }
};

// What the generation of the lines shows on the random-number page.
struct LineDraws {
  LineConstants lc{};
  float RMIN = 0.0f;
  float RMAX = 0.0f;
  float RMEAN = 0.0f;                    // mean of the 15 x NRAND white-noise values
  std::array<int32_t, NCLASS> HCOUNT{};  // the values in ten classes of width 0.1 from -0.5
};

// Draws 15 x NRAND white-noise values of variable K from SEED (advancing
// it) and forms the 15 line processes into lines; with par, the lines are
// formed side by side on its threads (the same values).
LineDraws generate_lines(const Deck& d, int32_t K, double& SEED, LineSet& lines, ParallelFor* par = nullptr);

// The range of the line positions the nodes fell on.
struct Projection {
  int32_t LOCMIN = 0;
  int32_t LOCMAX = 0;
};

// The line position of every node on every line: LOC = trunc(NGMAX / 2 +
// PROJ / 2), PROJ the projection of the node (in node units around the
// central node) onto the line's direction, plus 0.5. They depend only on the
// grid and the directions, so one table serves every pass of a run.
struct LineLocations {
  // Line L, node (I, J) at [node_index(I, J, L)].
  std::array<int16_t, NLINES * MAXROW * MAXCOL> LOC{};
  Projection range{};
  // A position that cannot be used: fault 1, beyond the integer range; fault
  // 2, beyond the NGMAX points of line fault_line (at fault_loc). The
  // projection refuses it; range is then that of the positions before it.
  int32_t fault = 0;
  int32_t fault_line = 0;
  int32_t fault_loc = 0;
  int16_t at(int32_t L, int32_t I, int32_t J) const { return LOC[static_cast<std::size_t>(node_index(I, J, L))]; }
};
LineLocations line_locations(const Deck& d, const LineDirections& u);

// Sets slab K of z to the sum over the 15 lines of the line value at each
// node's position, scaled by 1 / sqrt(15), lines outer, rows, then columns.
// Throws Failure at a position the table could not use.
Projection project_lines(const Deck& d, const LineLocations& locs, const LineSet& lines, ZGrid& z, int32_t K);

// A whole pass of variable K without a scratch file: generation, then
// projection.
struct TbpassResult {
  LineDraws draws{};
  Projection proj{};
};
TbpassResult TBPASS(const Deck& d, const LineLocations& locs, int32_t K, double& SEED, LineSet& lines, ZGrid& z);

}  // namespace bandsim
