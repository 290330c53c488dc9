// Block kernels of the co-kriging system and the block inversion.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/tables.hpp"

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

float BTRACE(const Tables& t, const Block& B);
void BLKMUL(const Block& X, const Block& Y, Block& Z, int32_t N1, int32_t N2, int32_t N3);
void BLKSOL(const Tables& t, const Block& P, const Block& B, Block& S);
void MASKB(const Tables& t, RhsMatrix& R, int32_t N);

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

// Inverts AMAT in place as NBLK x NBLK blocks of NVAR x NVAR; PIVPRD = 0.0
// means the matrix is singular.
void BLKINV(Tables& t, BlkinvState& s, int32_t NBLK, float& PIVPRD);

}  // namespace bandsim
