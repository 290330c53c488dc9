// The input of a run as READIN read and checked it. A Deck is filled once,
// by the reader, and passed afterwards as const Deck&: many realisations,
// on many threads, read the same deck at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/core/limits.hpp"

namespace bandsim {

// A spherical variogram model with geometric anisotropy; ANIS is held in
// radians, SILL includes NUGGET.
struct VarModel {
  float NUGGET = 0.0f;
  float SILL = 0.0f;
  float RANGE = 0.0f;
  float ANIS = 0.0f;
  float RATIO = 0.0f;
};

// Where the values of a deck stand in its file: 1-based line numbers, 0 for
// what was not read. Messages and warnings about an accepted deck name them.
struct ModelLines {
  int32_t record = 0;  // the line where the record began
  int32_t NUGGET = 0;
  int32_t SILL = 0;
  int32_t RANGE = 0;
  int32_t ANIS = 0;
  int32_t RATIO = 0;
};

struct DeckLines {
  int32_t NCOL = 0;
  int32_t DX = 0;
  int32_t DY = 0;
  std::array<int32_t, MAXVAR> SRANGE{};
  std::array<ModelLines, MAXVAR> VMODEL{};
  std::array<ModelLines, MAXPAIR> PMODEL{};
  std::array<int32_t, MAXDATA> data{};  // the line where datum i's record began
  std::array<int32_t, MAXTEST> test{};  // the line where test location j's record began
};

struct Deck {
  int32_t NVAR = 0;

  // Grid geometry: NROW x NCOL nodes, node (r, c) at the cell centre east
  // XMIN + (c - 0.5) DX, north YMAX - (r - 0.5) DY.
  int32_t NROW = 0;
  int32_t NCOL = 0;
  float DX = 0.0f;
  float DY = 0.0f;
  float YMAX = 0.0f;
  float XMIN = 0.0f;
  // Points of every turning-bands line for this grid.
  int32_t NGMAX = 0;

  // The beginning seed as read.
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

  // Where each value was read.
  DeckLines lines{};

  // 1-based accessors, first index varying fastest as in the stored layout.
  float hcoef(int32_t n, int32_t k) const { return HCOEF[static_cast<std::size_t>((n - 1) + NHERM * (k - 1))]; }
  float& hcoef(int32_t n, int32_t k) { return HCOEF[static_cast<std::size_t>((n - 1) + NHERM * (k - 1))]; }
  float cval(int32_t i, int32_t k) const { return CVAL[static_cast<std::size_t>((i - 1) + MAXDATA * (k - 1))]; }
  float& cval(int32_t i, int32_t k) { return CVAL[static_cast<std::size_t>((i - 1) + MAXDATA * (k - 1))]; }
};

}  // namespace bandsim
