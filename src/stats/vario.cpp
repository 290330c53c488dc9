// Mean, variance and row-direction experimental semivariogram of a field.
#include <string>

#include "bandsim/failure.hpp"
#include "bandsim/grid.hpp"
#include "bandsim/precision.hpp"
#include "bandsim/vario.hpp"

namespace bandsim {

VarioResult moments_of(const SlabView& f) {
  check_grid(f.NROW, f.NCOL);
  VarioResult out;

  const int32_t NN = f.NROW * f.NCOL;
  if (NN == 1) throw Failure("a one-node grid has no variance");

  float SUM = 0.0f;
  for (int32_t I = 1; I <= f.NROW; ++I) {
    for (int32_t J = 1; J <= f.NCOL; ++J) SUM = SUM + f.z(I, J);
  }
  const float FMEAN = SUM / static_cast<float>(NN);

  float SUM2 = 0.0f;
  for (int32_t I = 1; I <= f.NROW; ++I) {
    for (int32_t J = 1; J <= f.NCOL; ++J) SUM2 = add_square(f.z(I, J), FMEAN, SUM2);
  }
  out.FMEAN = FMEAN;
  out.FVAR = SUM2 / static_cast<float>(NN - 1);
  return out;
}

VarioResult vario_of(const SlabView& f) {
  VarioResult out = moments_of(f);

  // Lags are whole multiples of NCOL/20 columns, pairs taken within a row.
  RowVariogram& g = out.gamma;
  g.LAGINC = f.NCOL / NLAG;
  for (int32_t L = 1; L <= NLAG; ++L) {
    int32_t NP = 0;
    float S = 0.0f;
    const int32_t LAG = L * g.LAGINC;
    bool capped = false;
    for (int32_t I = 1; I <= f.NROW && !capped; ++I) {
      for (int32_t J = 1; J <= f.NCOL - LAG; ++J) {
        NP = NP + 1;
        S = add_square(f.z(I, J + LAG), f.z(I, J), S);
        if (NP > MAXPAIRS) {
          capped = true;
          break;
        }
      }
    }
    g.NP[static_cast<std::size_t>(L - 1)] = NP;
    if (NP > 0) g.GAM[static_cast<std::size_t>(L - 1)] = S / static_cast<float>(2 * NP);
  }
  return out;
}

}  // namespace bandsim
