// The co-kriging matrix of a deck's data, from the classic covariance models.
#include <array>
#include <cassert>
#include <cmath>
#include <string>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/models/classic.hpp"

namespace bandsim {

void COKMAT(const Deck& t, CokMatrix& A) {
  assert(t.fits_tables());
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;
  // The cosines and sines of the models' angles, taken once.
  std::array<models::Anisotropy, MAXVAR> VROT{};
  std::array<models::Anisotropy, MAXPAIR> PROT{};
  for (std::size_t k = 0; k < MAXVAR; ++k) VROT[k] = models::anisotropy_of(t.VMODEL[k]);
  for (std::size_t p = 0; p < MAXPAIR; ++p) PROT[p] = models::anisotropy_of(t.PMODEL[p]);
  for (int32_t I = 1; I <= N; ++I) {
    for (int32_t J = 1; J <= N; ++J) {
      int32_t P = 0;
      for (int32_t K = 1; K <= NV; ++K) {
        for (int32_t L = 1; L <= NV; ++L) {
          const int32_t IA = (I - 1) * NV + K;
          const int32_t JA = (J - 1) * NV + K;
          const int32_t IB = (I - 1) * NV + L;
          const int32_t JB = (J - 1) * NV + L;
          const float dE = t.EAST[static_cast<std::size_t>(I - 1)] - t.EAST[static_cast<std::size_t>(J - 1)];
          const float dN = t.NORTH[static_cast<std::size_t>(I - 1)] - t.NORTH[static_cast<std::size_t>(J - 1)];
          if (L == K) {
            const float H = models::ANISDIST(dE, dN, VROT[static_cast<std::size_t>(L - 1)]);
            A.amat(IA, JB) = models::COVAR(t, H, L);
          } else if (L > K) {
            P = P + 1;
            const float H = models::ANISDIST(dE, dN, PROT[static_cast<std::size_t>(P - 1)]);
            A.amat(IA, JB) = models::CROSSCOV(t, H, P, K, L);
            A.amat(IB, JA) = A.amat(IA, JB);
          }
        }
      }
    }
    for (int32_t L = 1; L <= NV; ++L)
      for (int32_t M = 1; M <= NV; ++M) A.amat((I - 1) * NV + L, N * NV + M) = (L == M) ? 1.0f : 0.0f;
  }
  for (int32_t I = 1; I <= N; ++I)
    for (int32_t L = 1; L <= NV; ++L)
      for (int32_t M = 1; M <= NV; ++M) A.amat(N * NV + L, (I - 1) * NV + M) = (L == M) ? 1.0f : 0.0f;
  for (int32_t L = 1; L <= NV; ++L)
    for (int32_t M = 1; M <= NV; ++M) A.amat(N * NV + L, N * NV + M) = 0.0f;
  if (t.undersampled()) DROPMISS(t, A);
}

void DROPMISS(const Deck& t, CokMatrix& A) {
  assert(t.fits_tables());
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;
  const int32_t NT = (N + 1) * NV;
  for (int32_t I = 1; I <= N; ++I) {
    for (int32_t K = 1; K <= NV; ++K) {
      if (!t.missing(I, K)) continue;
      // With NV = 2, variable 1 of datum 2 is row 3. That row and column are cleared over the full
      // order NT, border and diagonal included.
      const int32_t IA = (I - 1) * NV + K;
      for (int32_t L = 1; L <= NT; ++L) {
        A.amat(IA, L) = 0.0f;
        A.amat(L, IA) = 0.0f;
      }
    }
  }
}

}  // namespace bandsim
