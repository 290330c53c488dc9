// Block kernels of the co-kriging system: trace, product and solve of one
// NVAR x NVAR block, and the mask of the right-hand sides of missing data.
#include <array>

#include "bandsim/core/precision.hpp"
#include "bandsim/kernels/kernels.hpp"

namespace bandsim {

float BTRACE(int32_t NV, const Block& B) {
  float result = 0.0f;
  for (int32_t I = 1; I <= NV; ++I) result = B(I, I) + result;
  return result;  // signed: no absolute value is taken
}

void BLKMUL(const Block& X, const Block& Y, Block& Z, int32_t N1, int32_t N2, int32_t N3) {
  for (int32_t I = 1; I <= N1; ++I) {
    for (int32_t J = 1; J <= N3; ++J) {
      Z(I, J) = 0.0f;
      // The product joins the sum unrounded; only the sum is stored.
      for (int32_t K = 1; K <= N2; ++K) {
        Z(I, J) = mul_add(X(I, K), Y(K, J), Z(I, J));
      }
    }
  }
}

void BLKSOL(int32_t NV, const Block& P, const Block& B, Block& S) {
  const int32_t N2 = 2 * NV;
  // Augmented matrix [P | B], 2 rows x 4 columns.
  std::array<float, 8> waug{};
  auto WAUG = [&waug](int32_t i, int32_t j) -> float& { return waug[static_cast<std::size_t>((i - 1) + 2 * (j - 1))]; };
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t J = 1; J <= NV; ++J) WAUG(I, J) = P(I, J);
  for (int32_t I = 1; I <= NV; ++I)
    for (int32_t J = 1; J <= NV; ++J) WAUG(I, NV + J) = B(I, J);

  // Elimination without row exchanges; a zero pivot skips its step.
  for (int32_t I = 1; I <= NV; ++I) {
    for (int32_t K = 1; K <= NV; ++K) {
      if (K == I) continue;
      if (WAUG(I, I) == 0.0f) continue;
      const float F = (-WAUG(K, I)) / WAUG(I, I);
      for (int32_t L = I + 1; L <= N2; ++L) {
        WAUG(K, L) = mul_add(WAUG(I, L), F, WAUG(K, L));
      }
    }
  }

  // Back division; the row of a zero pivot keeps what S held.
  for (int32_t I = 1; I <= NV; ++I) {
    for (int32_t J = 1; J <= NV; ++J) {
      if (WAUG(I, I) != 0.0f) S(I, J) = WAUG(I, NV + J) / WAUG(I, I);
    }
  }
}

void MASKB(const Deck& t, RhsMatrix& R, int32_t N) {
  const int32_t NV = t.NVAR;
  for (int32_t I = 1; I <= N; ++I) {
    for (int32_t K = 1; K <= NV; ++K) {
      if (t.missing(I, K)) {  // -0.0 counts as missing too
        const int32_t ROW = (I - 1) * NV + K;
        for (int32_t L = 1; L <= NV; ++L) R(ROW, L) = 0.0f;
      }
    }
  }
}

}  // namespace bandsim
