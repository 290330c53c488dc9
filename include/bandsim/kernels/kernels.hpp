// Block kernels of the co-kriging system and the block inversion.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"

namespace bandsim {

// A 2 x 2 single-precision block; only the leading NVAR x NVAR part is used.
struct Block {
  std::array<float, 4> v{};
  float& operator()(int32_t i, int32_t j) { return v[static_cast<std::size_t>((i - 1) + 2 * (j - 1))]; }
  float operator()(int32_t i, int32_t j) const { return v[static_cast<std::size_t>((i - 1) + 2 * (j - 1))]; }
};

// Right-hand sides of one node: 40 rows x 2 columns.
struct RhsMatrix {
  std::array<float, MAXORDER * 2> v{};
  float& operator()(int32_t i, int32_t j) { return v[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
  float operator()(int32_t i, int32_t j) const { return v[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
};

// The co-kriging matrix, 40 x 40, first index fastest; the system of N data
// and NV variables fills its leading (N + 1) NV rows and columns.
struct CokMatrix {
  std::array<float, MAXORDER * MAXORDER> AMAT{};  // use amat(i, j)
  float& amat(int32_t i, int32_t j) { return AMAT[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
  float amat(int32_t i, int32_t j) const { return AMAT[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
};

// The trace of the leading NV x NV part of B, summed in single precision
// from 0.0 along the diagonal; signed, no absolute value is taken.
float BTRACE(int32_t NV, const Block& B);

// Z = X Y for an N1 x N2 block X and an N2 x N3 block Y: each element summed
// from 0.0 over K ascending, the product joining the sum unrounded and the
// sum stored in single precision.
void BLKMUL(const Block& X, const Block& Y, Block& Z, int32_t N1, int32_t N2, int32_t N3);

// Solves P S = B for the NV x NV blocks by elimination without row
// exchanges on [P | B]: a zero pivot skips its step, and the row of a zero
// pivot keeps what S held.
void BLKSOL(int32_t NV, const Block& P, const Block& B, Block& S);

// Zeroes the right-hand-side rows of the data values that are missing (a
// value of 0.0 or -0.0) among the first N data of d.
void MASKB(const Deck& d, RhsMatrix& R, int32_t N);

// Working storage of BLKINV that lasts for the whole run and is zero at
// start: the pivot bookkeeping, the remembered candidate and the scratch
// blocks carry over between steps and between calls.
struct BlkinvState {
  std::array<int32_t, MAXORDER> NPIV{};
  std::array<int32_t, MAXORDER> IPVROW{};
  std::array<int32_t, MAXORDER> IPVCOL{};
  int32_t IPROW = 0;
  int32_t IPCOL = 0;
  float TMAX = 0.0f;
  std::array<float, MAXORDER * 2> PVSAVE{};
  Block TB{};
  Block PB{};
  Block RB{};
};

// Inverts A in place as NBLK x NBLK blocks of NV x NV by Gauss-Jordan
// elimination with full pivoting by block trace; under-sampling takes, after
// the first step, the last unpivoted diagonal block as the pivot. PIVPRD is
// the signed product of the pivots' traces; 0.0 means the matrix is
// singular (A is then partly reduced).
void BLKINV(CokMatrix& A, int32_t NV, bool undersampled, BlkinvState& s, int32_t NBLK, float& PIVPRD);

}  // namespace bandsim
