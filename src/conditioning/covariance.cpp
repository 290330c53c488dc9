// Covariance models over anisotropic distances, and the co-kriging matrix.
#include <cmath>
#include <string>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "system_size.hpp"

namespace bandsim {

// The cube as the real power q ** 3.0 gives it: the C library's powl takes
// an integral exponent below 8 by repeated multiplication, which for 3 is
// (|q| * q) * |q| rounded at each step, the same value as q * q * q in
// extended precision (a test holds powl to this). The product is much
// cheaper than the library call at every node and datum.
LD cube(LD q) { return q * q * q; }

// The spherical covariance of one model record at distance H: the sill at
// the origin, falling to 0 at the range.
float spherical(const VarModel& m, float H) {
  const float a = m.RANGE;
  const float c0 = m.NUGGET;
  const float s = m.SILL;
  if (!(a > H)) return 0.0f;  // first, so a <= 0 gives 0 even at H = 0
  const float C = s - c0;
  const LD h = static_cast<LD>(H);
  const LD la = static_cast<LD>(a);
  float G = static_cast<float>(((1.5L * h / la) - cube(h / la) * 0.5L) * static_cast<LD>(C) + static_cast<LD>(c0));
  if (H == 0.0f) G = 0.0f;
  return s - G;
}

Anisotropy anisotropy_of(const VarModel& m) {
  const LD ang = static_cast<LD>(m.ANIS);
  return Anisotropy{ld_cos(ang), ld_sin(ang), m.RATIO};
}

float ANISDIST(float dE, float dN, const Anisotropy& a) {
  const LD e = static_cast<LD>(dE);
  const LD n = static_cast<LD>(dN);
  const float u = static_cast<float>(a.cos_t * n - a.sin_t * e);  // across the direction
  const float v = static_cast<float>(a.cos_t * e + a.sin_t * n);  // along the direction
  const LD uR = static_cast<LD>(u) * static_cast<LD>(a.RATIO);
  const LD lv = static_cast<LD>(v);
  return static_cast<float>(ld_sqrt(uR * uR + lv * lv));
}

float ANISDIST(float dE, float dN, const VarModel& m) { return ANISDIST(dE, dN, anisotropy_of(m)); }

float COVAR(const Deck& t, float H, int32_t K) { return spherical(t.VMODEL[static_cast<std::size_t>(K - 1)], H); }

float PAIRCOV(const Deck& t, float H, int32_t P) { return spherical(t.PMODEL[static_cast<std::size_t>(P - 1)], H); }

float cross_from(float CX, float C1, float C2) {
  // From the variogram of the sum: cov(Z1 + Z2) = C11 + C22 + 2 C12.
  return static_cast<float>(((static_cast<LD>(CX) - static_cast<LD>(C1)) - static_cast<LD>(C2)) * 0.5L);
}

float CROSSCOV(const Deck& t, float H, int32_t P, int32_t K1, int32_t K2) {
  const float CX = PAIRCOV(t, H, P);
  const float C1 = COVAR(t, H, K1);
  const float C2 = COVAR(t, H, K2);
  return cross_from(CX, C1, C2);
}

void COKMAT(const Deck& t, CokMatrix& A) {
  check_system(t);
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;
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
            const float H = ANISDIST(dE, dN, t.VMODEL[static_cast<std::size_t>(L - 1)]);
            A.amat(IA, JB) = COVAR(t, H, L);
          } else if (L > K) {
            P = P + 1;
            const float H = ANISDIST(dE, dN, t.PMODEL[static_cast<std::size_t>(P - 1)]);
            A.amat(IA, JB) = CROSSCOV(t, H, P, K, L);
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
  if (t.IUNDER == 1) DROPMISS(t, A);
}

void DROPMISS(const Deck& t, CokMatrix& A) {
  check_system(t);
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;
  const int32_t NT = (N + 1) * NV;
  for (int32_t I = 1; I <= N; ++I) {
    for (int32_t K = 1; K <= NV; ++K) {
      if (t.cval(I, K) != 0.0f) continue;
      const int32_t IA = (I - 1) * NV + K;
      for (int32_t L = 1; L <= NT; ++L) {
        A.amat(IA, L) = 0.0f;
        A.amat(L, IA) = 0.0f;
      }
    }
  }
}

}  // namespace bandsim
