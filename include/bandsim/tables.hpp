// The shared tables of a run: fixed-size, zero at start, 1-based accessors.
#pragma once

#include <array>
#include <cstdint>

#include "bandsim/deck.hpp"  // VarModel
#include "bandsim/limits.hpp"

namespace bandsim {

// Everything the phases of a run share. A value-initialised Tables is the
// state at program start (all zeros).
struct Tables {
  int32_t NVAR = 0;

  // Grid geometry.
  int32_t NROW = 0;
  int32_t NCOL = 0;
  float DX = 0.0f;
  float DY = 0.0f;
  float YMAX = 0.0f;
  float XMIN = 0.0f;

  // Generator state and the beginning seed as read.
  double SEED = 0.0;
  double SEED0 = 0.0;

  // Per-variable parameters.
  std::array<float, MAXVAR> SRANGE{};
  std::array<float, MAXVAR> VNOISE{};
  std::array<float, MAXVAR> TMEAN{};
  std::array<float, MAXVAR> TVAR{};
  std::array<float, NHERM * MAXVAR> HCOEF{};  // use hcoef(n, k)

  // Option flags.
  int32_t ICOND = 0;
  int32_t ITEST = 0;
  int32_t IUNDER = 0;
  int32_t ITRANS = 0;

  // Variogram models: one per variable, one per pair.
  std::array<VarModel, MAXVAR> VMODEL{};
  std::array<VarModel, MAXPAIR> PMODEL{};

  // Conditioning data and test locations.
  int32_t NDATA = 0;
  int32_t NTEST = 0;
  std::array<float, MAXDATA> EAST{};
  std::array<float, MAXDATA> NORTH{};
  std::array<float, MAXDATA * MAXVAR> CVAL{};  // use cval(i, k)
  std::array<float, MAXTEST> XTEST{};
  std::array<float, MAXTEST> YTEST{};

  // Turning-bands line directions, 3 x 15, column L = direction L.
  std::array<float, 3 * NLINES> ULINE{};  // use uline(c, l)
  int32_t NGMAX = 0;

  // Co-kriging matrix, 40 x 40, first index fastest.
  std::array<float, MAXORDER * MAXORDER> AMAT{};  // use amat(i, j)

  // Class counts handed to the histogram table.
  std::array<int32_t, 10> HCOUNT{};

  // The field: 50 rows x 50 columns x 3 slabs, first index fastest.
  std::array<float, MAXROW * MAXCOL * MAXSLAB> ZGRID{};  // use zgrid(i, j, k)

  // 1-based accessors, first index varying fastest as in the stored layout.
  float& zgrid(int32_t i, int32_t j, int32_t k) {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
  float zgrid(int32_t i, int32_t j, int32_t k) const {
    return ZGRID[static_cast<std::size_t>((i - 1) + MAXROW * ((j - 1) + MAXCOL * (k - 1)))];
  }
  float& hcoef(int32_t n, int32_t k) { return HCOEF[static_cast<std::size_t>((n - 1) + NHERM * (k - 1))]; }
  float hcoef(int32_t n, int32_t k) const { return HCOEF[static_cast<std::size_t>((n - 1) + NHERM * (k - 1))]; }
  float& cval(int32_t i, int32_t k) { return CVAL[static_cast<std::size_t>((i - 1) + MAXDATA * (k - 1))]; }
  float cval(int32_t i, int32_t k) const { return CVAL[static_cast<std::size_t>((i - 1) + MAXDATA * (k - 1))]; }
  float& uline(int32_t c, int32_t l) { return ULINE[static_cast<std::size_t>((c - 1) + 3 * (l - 1))]; }
  float uline(int32_t c, int32_t l) const { return ULINE[static_cast<std::size_t>((c - 1) + 3 * (l - 1))]; }
  float& amat(int32_t i, int32_t j) { return AMAT[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
  float amat(int32_t i, int32_t j) const { return AMAT[static_cast<std::size_t>((i - 1) + MAXORDER * (j - 1))]; }
};

}  // namespace bandsim
