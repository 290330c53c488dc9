// The classic run's spherical model and anisotropic distance: see
// classic.hpp. Every expression is carried in the extended type in the
// order written; nothing here may be reordered.
#include "bandsim/models/classic.hpp"

#include <cstddef>

namespace bandsim::models {

// The cube as the real power q ** 3.0 gives it: the C library's powl takes
// an integral exponent below 8 by repeated multiplication, which for 3 is
// (|q| * q) * |q| rounded at each step, the same value as q * q * q in
// extended precision (a test holds powl to this). The product is much
// cheaper than the library call at every node and datum.
LD cube(LD q) { return q * q * q; }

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

float COVAR(const Deck& d, float H, int32_t K) { return spherical(d.VMODEL[static_cast<std::size_t>(K - 1)], H); }

float PAIRCOV(const Deck& d, float H, int32_t P) { return spherical(d.PMODEL[static_cast<std::size_t>(P - 1)], H); }

float cross_from(float CX, float C1, float C2) {
  return static_cast<float>(((static_cast<LD>(CX) - static_cast<LD>(C1)) - static_cast<LD>(C2)) * 0.5L);
}

float CROSSCOV(const Deck& d, float H, int32_t P, int32_t K1, int32_t K2) {
  const float CX = PAIRCOV(d, H, P);
  const float C1 = COVAR(d, H, K1);
  const float C2 = COVAR(d, H, K2);
  return cross_from(CX, C1, C2);
}

float model_variogram(const VarModel& m, float h) {
  const float H = ANISDIST(h, 0.0f, m);
  return m.SILL - spherical(m, H);
}

}  // namespace bandsim::models
