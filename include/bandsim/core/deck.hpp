// The input of a run as READIN read and checked it, with the flags decoded
// once for every part of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/core/limits.hpp"

namespace bandsim {

class InputFile;
class Warnings;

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
  int32_t IUNDER = 0;
  std::array<int32_t, MAXVAR> SRANGE{};
  std::array<ModelLines, MAXVAR> VMODEL{};
  std::array<ModelLines, MAXPAIR> PMODEL{};
  std::array<int32_t, MAXDATA> data{};  // the line where datum i's record began
  std::array<int32_t, MAXTEST> test{};  // the line where test location j's record began
};

// The tables of a deck as the reader fills them, record by record: the
// reader's working copy, from which it alone makes the Deck (READIN).
struct DeckTables {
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
};

// The input of a run as the reader read and checked it. Only the reader
// makes a Deck (every deck has passed its checks, see fits_tables); its
// values are read-only, so that many realisations, on many threads, read
// the same deck at once.
class Deck {
 public:
  Deck(const Deck&) = default;
  Deck& operator=(const Deck&) = delete;

  const int32_t NVAR;

  // Grid geometry: NROW x NCOL nodes, node (r, c) at the cell centre east
  // XMIN + (c - 0.5) DX, north YMAX - (r - 0.5) DY.
  const int32_t NROW;
  const int32_t NCOL;
  const float DX;
  const float DY;
  const float YMAX;
  const float XMIN;
  // Points of every turning-bands line for this grid.
  const int32_t NGMAX;

  // The beginning seed as read.
  const double SEED0;

  // Per-variable parameters.
  const std::array<float, MAXVAR> SRANGE;
  const std::array<float, MAXVAR> VNOISE;
  const std::array<float, MAXVAR> TMEAN;
  const std::array<float, MAXVAR> TVAR;
  const std::array<float, NHERM * MAXVAR> HCOEF;  // use hcoef(n, k)

  // Option flags.
  const int32_t ICOND;
  const int32_t ITEST;
  const int32_t IUNDER;
  const int32_t ITRANS;

  // Variogram models: one per variable, one per pair.
  const std::array<VarModel, MAXVAR> VMODEL;
  const std::array<VarModel, MAXPAIR> PMODEL;

  // Conditioning data and test locations.
  const int32_t NDATA;
  const int32_t NTEST;
  const std::array<float, MAXDATA> EAST;
  const std::array<float, MAXDATA> NORTH;
  const std::array<float, MAXDATA * MAXVAR> CVAL;  // use cval(i, k)
  const std::array<float, MAXTEST> XTEST;
  const std::array<float, MAXTEST> YTEST;

  // Where each value was read.
  const DeckLines lines;

  // 1-based accessors, first index varying fastest as in the stored layout.
  static constexpr std::size_t hcoef_at(int32_t n, int32_t k) {
    return static_cast<std::size_t>((n - 1) + NHERM * (k - 1));
  }
  static constexpr std::size_t cval_at(int32_t i, int32_t k) {
    return static_cast<std::size_t>((i - 1) + MAXDATA * (k - 1));
  }
  // What the reader guarantees of every deck it makes: the grid, the lines,
  // the variables, the data with their co-kriging system and the test
  // locations fit the tables. Inside the run a deck is checked only by debug
  // assertions of this.
  bool fits_tables() const {
    return NROW >= 1 && NROW <= MAXROW && NCOL >= 1 && NCOL <= MAXCOL && NGMAX >= 1 && NGMAX <= MAXLINE && NVAR >= 1 &&
           NVAR <= MAXVAR && NDATA >= 0 && NDATA <= MAXDATA && (NDATA + 1) * NVAR <= MAXORDER && NTEST >= 0 &&
           NTEST <= MAXTEST;
  }

  float hcoef(int32_t n, int32_t k) const { return HCOEF[hcoef_at(n, k)]; }
  float cval(int32_t i, int32_t k) const { return CVAL[cval_at(i, k)]; }

  // The flags as the run reads them; no part of the run reads a flag itself.
  // Only 1 selects the Hermite transformation.
  bool hermite() const { return ITRANS == 1; }
  bool conditioned() const { return ICOND != 0; }
  // Test-location records follow the flag (any flag but 0); the report lists
  // the simulated values there (a flag above 0).
  bool reads_tests() const { return ITEST != 0; }
  bool lists_tests() const { return ITEST > 0; }
  // Under-sampling (any flag but 0; the reader warns about one other than 1):
  // a datum value of exactly 0.0 means "not sampled", and such a value takes
  // no part in the co-kriging.
  bool undersampled() const { return IUNDER != 0; }
  bool missing(int32_t i, int32_t k) const { return undersampled() && cval(i, k) == 0.0f; }

 private:
  explicit Deck(const DeckTables& t);
  friend Deck READIN(InputFile& in, Warnings& warnings);
};

}  // namespace bandsim
