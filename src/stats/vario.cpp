// Mean, variance and row-direction experimental semivariogram of a field.
#include <array>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/stats/vario.hpp"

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
  // A class counts at most MAXPAIRS + 1 pairs; a grid the tables hold has
  // fewer pairs in any class, so the count never stops a sum here.
  static_assert(MAXROW * MAXCOL <= MAXPAIRS, "a lag class of a full grid would stop counting");
  RowVariogram& g = out.gamma;
  g.LAGINC = f.NCOL / NLAG;
  // Four lag classes side by side: each class's sum takes its pairs in its
  // own order (rows outer, columns inner); the classes only share the loop
  // so that their chains of additions overlap in time.
  constexpr int32_t kSide = 4;
  static_assert(NLAG % kSide == 0);
  for (int32_t L0 = 1; L0 <= NLAG; L0 += kSide) {
    std::array<int32_t, kSide> LAG{};
    std::array<int32_t, kSide> last{};  // the last column J of a pair in each row
    std::array<float, kSide> S{};
    std::array<int32_t, kSide> NP{};
    for (std::size_t p = 0; p < kSide; ++p) {
      LAG[p] = (L0 + static_cast<int32_t>(p)) * g.LAGINC;
      last[p] = f.NCOL - LAG[p] > 0 ? f.NCOL - LAG[p] : 0;
    }
    const int32_t common = last[kSide - 1];  // the longest lag has the fewest pairs
    for (int32_t I = 1; I <= f.NROW; ++I) {
      for (int32_t J = 1; J <= common; ++J) {
        for (std::size_t p = 0; p < kSide; ++p) S[p] = add_square(f.z(I, J + LAG[p]), f.z(I, J), S[p]);
      }
      for (std::size_t p = 0; p < kSide; ++p) {
        for (int32_t J = common + 1; J <= last[p]; ++J) S[p] = add_square(f.z(I, J + LAG[p]), f.z(I, J), S[p]);
      }
    }
    for (std::size_t p = 0; p < kSide; ++p) {
      NP[p] = f.NROW * last[p];
      const auto l = static_cast<std::size_t>(L0 - 1) + p;
      g.NP[l] = NP[p];
      if (NP[p] > 0) g.GAM[l] = S[p] / static_cast<float>(2 * NP[p]);
    }
  }
  return out;
}

}  // namespace bandsim
