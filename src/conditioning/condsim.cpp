// Conditioning of the simulated fields by the kriging correction:
// conditioned = unconditional - kriged from the simulated values at the
// data + kriged from the data, with one set of co-kriging weights per node.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <string>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/models/classic.hpp"

namespace bandsim {

namespace {

// The values of one datum entry and variable: room for 40 x 2.
struct DataByVar {
  std::array<float, MAXORDER * MAXVAR> v{};
  float& operator()(int32_t i, int32_t k) { return v[static_cast<std::size_t>((i - 1) + MAXORDER * (k - 1))]; }
  float operator()(int32_t i, int32_t k) const { return v[static_cast<std::size_t>((i - 1) + MAXORDER * (k - 1))]; }
};

// The two terms of one element of a 2 x 2 block product, each X * Y + Z
// with the product unrounded and the sum stored in single precision. The
// product of two floats is exact in double precision, so the first term
// (Z = 0.0) needs no extended precision at all, and the second adds that
// exact product to Z in extended precision: the same values, bit for bit,
// as forming everything in LD, with less work for the extended arithmetic.
inline float first_term(float x, float y) {
  return static_cast<float>(static_cast<double>(x) * static_cast<double>(y) + 0.0);
}
inline float next_term(float x, float y, float z) {
  const double product = static_cast<double>(x) * static_cast<double>(y);
  return static_cast<float>(static_cast<LD>(product) + static_cast<LD>(z));
}

// The weights of the data entries, WMAT = inverse x BMAT: for each block row
// I, the products of block (I, J) of the inverse with block J of the right-
// hand sides, summed over J = 1..N+1 in ascending order. Each block product
// is formed exactly as BLKMUL forms it (sum from 0.0, one rounding per term)
// and added to the weights in single precision. The rows of the constraints
// take no part in the estimates and are not formed.
//
// Only the blocks J listed in `cols` are formed. The caller leaves out the
// blocks of right-hand sides that are all +0.0 (data beyond the ranges of
// the models) when every entry of the inverse is finite: such a block
// product is +0.0 in every element, and a sum that starts at +0.0 never
// becomes -0.0, so adding +0.0 leaves it as it is.
void data_weights(const CokMatrix& t, int32_t N, int32_t NV, const RhsMatrix& BMAT, const int32_t* cols, int32_t ncols,
                  RhsMatrix& WMAT) {
  if (NV == 1) {
    for (int32_t I = 1; I <= N; ++I) {
      float w = 0.0f;
      for (int32_t n = 0; n < ncols; ++n) {
        const int32_t J = cols[n];
        const float c = first_term(t.amat(I, J), BMAT(J, 1));
        w = c + w;
      }
      WMAT(I, 1) = w;
    }
    return;
  }
  for (int32_t I = 1; I <= N; ++I) {
    const int32_t r1 = 2 * I - 1;
    const int32_t r2 = 2 * I;
    float w11 = 0.0f, w12 = 0.0f, w21 = 0.0f, w22 = 0.0f;
    for (int32_t n = 0; n < ncols; ++n) {
      const int32_t J = cols[n];
      const int32_t c1 = 2 * J - 1;
      const int32_t c2 = 2 * J;
      const float a11 = t.amat(r1, c1), a12 = t.amat(r1, c2);
      const float a21 = t.amat(r2, c1), a22 = t.amat(r2, c2);
      const float b11 = BMAT(c1, 1), b12 = BMAT(c1, 2);
      const float b21 = BMAT(c2, 1), b22 = BMAT(c2, 2);
      const float p11 = next_term(a12, b21, first_term(a11, b11));
      const float p12 = next_term(a12, b22, first_term(a11, b12));
      const float p21 = next_term(a22, b21, first_term(a21, b11));
      const float p22 = next_term(a22, b22, first_term(a21, b12));
      w11 = p11 + w11;
      w12 = p12 + w12;
      w21 = p21 + w21;
      w22 = p22 + w22;
    }
    WMAT(r1, 1) = w11;
    WMAT(r1, 2) = w12;
    WMAT(r2, 1) = w21;
    WMAT(r2, 2) = w22;
  }
}

// True when x is +0.0 (not -0.0, not anything else).
inline bool positive_zero(float x) { return std::bit_cast<uint32_t>(x) == 0u; }

// The block columns J = 1..N+1 whose block products can be nonzero; see
// data_weights. Returns their number.
int32_t active_blocks(int32_t N, int32_t NV, const RhsMatrix& BMAT, bool finite_inverse,
                      std::array<int32_t, MAXORDER>& cols) {
  int32_t n = 0;
  for (int32_t J = 1; J <= N + 1; ++J) {
    bool zero = finite_inverse;
    for (int32_t K = 1; K <= NV && zero; ++K)
      for (int32_t L = 1; L <= NV && zero; ++L) zero = positive_zero(BMAT((J - 1) * NV + K, L));
    if (!zero) cols[static_cast<std::size_t>(n++)] = J;
  }
  return n;
}

// Calls node(IR, JC, WMAT) for every node of rows row0..row1, rows outer,
// with the weights of the data entries (WMAT(ia, l) for ia = 1..N NV).
template <typename NodeFn>
void for_each_node(const Deck& t, const CokMatrix& A, int32_t row0, int32_t row1, NodeFn&& node) {
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;

  // Edges of the cells.
  const float YTOP = grid_ytop(t);
  const float XLEFT = grid_xleft(t);

  RhsMatrix BMAT;
  RhsMatrix WMAT;
  std::array<int32_t, MAXORDER> cols{};
  bool finite_inverse = true;
  for (int32_t i = 1; i <= (N + 1) * NV; ++i)
    for (int32_t j = 1; j <= (N + 1) * NV; ++j) finite_inverse = finite_inverse && std::isfinite(A.amat(i, j));
  // The angles of the models enter every node: their cosines and sines are
  // the same at every call, so they are taken once.
  std::array<models::Anisotropy, MAXVAR> VROT{};
  std::array<models::Anisotropy, MAXPAIR> PROT{};
  for (std::size_t k = 0; k < MAXVAR; ++k) VROT[k] = models::anisotropy_of(t.VMODEL[k]);
  for (std::size_t p = 0; p < MAXPAIR; ++p) PROT[p] = models::anisotropy_of(t.PMODEL[p]);

  for (int32_t IR = row0; IR <= row1; ++IR) {
    const float YN = node_north(YTOP, t.DY, IR);
    for (int32_t JC = 1; JC <= t.NCOL; ++JC) {
      const float XN = node_east(XLEFT, t.DX, JC);

      // Right-hand sides of the data.
      for (int32_t I = 1; I <= N; ++I) {
        float dE = t.EAST[static_cast<std::size_t>(I - 1)] - XN;
        const float dN = t.NORTH[static_cast<std::size_t>(I - 1)] - YN;
        // A datum on the node: its right-hand side is taken a little off.
        if (t.undersampled() && dE == 0.0f && dN == 0.0f) dE = 0.2f;
        if (NV == 1) {
          BMAT(I, 1) = models::COVAR(t, models::ANISDIST(dE, dN, VROT[0]), 1);
          continue;
        }
        // Two variables: the direct covariances, then the cross covariance
        // of the pair (1, 2). Distance and covariance are pure functions, so
        // a distance under the same anisotropy as one already formed is that
        // distance, and a covariance at a distance already met is that
        // covariance (the models often share their anisotropy).
        const int32_t I1 = 2 * I - 1;
        const int32_t I2 = 2 * I;
        const float H1 = models::ANISDIST(dE, dN, VROT[0]);
        const float C11 = models::COVAR(t, H1, 1);
        const float H2 = models::same_anisotropy(VROT[1], VROT[0]) ? H1 : models::ANISDIST(dE, dN, VROT[1]);
        const float C22 = (H2 == H1 && models::same_model(t.VMODEL[1], t.VMODEL[0])) ? C11 : models::COVAR(t, H2, 2);
        const float HP = models::same_anisotropy(PROT[0], VROT[0])   ? H1
                         : models::same_anisotropy(PROT[0], VROT[1]) ? H2
                                                                     : models::ANISDIST(dE, dN, PROT[0]);
        const float C1 = HP == H1 ? C11 : models::COVAR(t, HP, 1);
        const float C2 = HP == H2 ? C22 : models::COVAR(t, HP, 2);
        BMAT(I1, 1) = C11;
        BMAT(I2, 2) = C22;
        BMAT(I1, 2) = models::cross_from(models::PAIRCOV(t, HP, 1), C1, C2);
        BMAT(I2, 1) = BMAT(I1, 2);
      }
      // Right-hand sides of the constraints.
      for (int32_t K = 1; K <= NV; ++K)
        for (int32_t L = 1; L <= NV; ++L) BMAT(N * NV + K, L) = (K == L) ? 1.0f : 0.0f;
      // Missing data take no part.
      if (t.undersampled()) MASKB(t, BMAT, N);

      // WMAT = inverse x BMAT, block column by block column.
      const int32_t ncols = active_blocks(N, NV, BMAT, finite_inverse, cols);
      data_weights(A, N, NV, BMAT, cols.data(), ncols, WMAT);

      node(IR, JC, static_cast<const RhsMatrix&>(WMAT));
    }
  }
}

// The unconditional values at the data, before any node changes. A missing
// value and its simulated value add nothing: the weights of such an entry
// have no meaning.
DataByVar simulated_at_data(const Deck& t, const ZGrid& z) {
  DataByVar ZSIM;
  for (int32_t I = 1; I <= t.NDATA; ++I) {
    const Node nd = node_of(t, t.EAST[static_cast<std::size_t>(I - 1)], t.NORTH[static_cast<std::size_t>(I - 1)]);
    for (int32_t K = 1; K <= t.NVAR; ++K) {
      ZSIM(I, K) = z.zgrid(nd.row, nd.col, K);
      if (t.missing(I, K)) ZSIM(I, K) = 0.0f;
    }
  }
  return ZSIM;
}

// The estimates of one node with the weights W(ia, l): from the data values
// into ZKD (kData) and from the simulated values ZSIM into ZKS (kSim), each
// a single-precision sum over the data entries in ascending order, the
// product joining it unrounded. The two sums are independent; they share
// the loop only to share its loads.
template <bool kData, bool kSim, typename Weights>
inline void estimates(const Deck& t, const DataByVar* ZSIM, const Weights& W, std::array<float, MAXVAR>& ZKD,
                      std::array<float, MAXVAR>& ZKS) {
  const int32_t NV = t.NVAR;
  for (int32_t L = 1; L <= NV; ++L) {
    if (kData) ZKD[static_cast<std::size_t>(L - 1)] = 0.0f;
    if (kSim) ZKS[static_cast<std::size_t>(L - 1)] = 0.0f;
  }
  for (int32_t I = 1; I <= t.NDATA; ++I) {
    for (int32_t L = 1; L <= NV; ++L) {
      for (int32_t K = 1; K <= NV; ++K) {
        const int32_t IA = (I - 1) * NV + K;
        // The product of two floats is exact in double precision: the same
        // value as in extended precision, added to the sum there.
        const double w = static_cast<double>(W(IA, L));
        if (kData) {
          float& zkd = ZKD[static_cast<std::size_t>(L - 1)];
          zkd = static_cast<float>(static_cast<LD>(static_cast<double>(t.cval(I, K)) * w) + static_cast<LD>(zkd));
        }
        if (kSim) {
          float& zks = ZKS[static_cast<std::size_t>(L - 1)];
          zks = static_cast<float>(static_cast<LD>(static_cast<double>((*ZSIM)(I, K)) * w) + static_cast<LD>(zks));
        }
      }
    }
  }
}

// The correction of node (IR, JC): the field minus the estimate from the
// simulated values plus the estimate from the data.
inline void correct_node(const Deck& t, const std::array<float, MAXVAR>& ZKS, const std::array<float, MAXVAR>& ZKD,
                         int32_t IR, int32_t JC, ZGrid& z) {
  for (int32_t K = 1; K <= t.NVAR; ++K) {
    float& zv = z.zgrid(IR, JC, K);
    zv = static_cast<float>((static_cast<LD>(zv) - static_cast<LD>(ZKS[static_cast<std::size_t>(K - 1)])) +
                            static_cast<LD>(ZKD[static_cast<std::size_t>(K - 1)]));
  }
}

// The stored weights of one node, read as WMAT.
struct StoredWeights {
  const NodeWeights& w;
  float operator()(int32_t IA, int32_t L) const { return w.W[static_cast<std::size_t>((IA - 1) + MAXORDER * (L - 1))]; }
};

}  // namespace

void form_system(const Deck& t, CokrigingSystem& s) {
  assert(t.fits_tables());
  COKMAT(t, s.A);
  BLKINV(s.A, t.NVAR, t.undersampled(), s.blk, t.NDATA + 1, s.PIVPRD);
}

// Runs rows(row0, row1) over all rows of the grid: in one piece without
// par, else in pieces of a few rows shared out among its threads (the nodes
// are independent, so the pieces may run in any order).
template <typename RowsFn>
void over_rows(const Deck& t, ParallelFor* par, RowsFn&& rows) {
  constexpr int32_t kRowsPerPiece = 2;
  const int32_t per = par == nullptr ? t.NROW : kRowsPerPiece;
  const int32_t pieces = (t.NROW + per - 1) / per;
  auto piece = [&](int32_t p) { rows(1 + p * per, std::min(t.NROW, (p + 1) * per)); };
  parallel_for(par, pieces, piece);
}

void CONDSIM(const Deck& t, const CokrigingSystem& s, ZGrid& z, ParallelFor* par) {
  assert(t.fits_tables());
  const DataByVar ZSIM = simulated_at_data(t, z);
  over_rows(t, par, [&](int32_t row0, int32_t row1) {
    std::array<float, MAXVAR> ZKD{};
    std::array<float, MAXVAR> ZKS{};
    for_each_node(t, s.A, row0, row1, [&](int32_t IR, int32_t JC, const RhsMatrix& WMAT) {
      estimates<true, true>(t, &ZSIM, WMAT, ZKD, ZKS);
      correct_node(t, ZKS, ZKD, IR, JC, z);
    });
  });
}

void form_weights(const Deck& t, const CokrigingSystem& s, WeightTable& table, ParallelFor* par) {
  assert(t.fits_tables());
  const int32_t rows = t.NDATA * t.NVAR;
  over_rows(t, par, [&](int32_t row0, int32_t row1) {
    std::array<float, MAXVAR> unused{};
    for_each_node(t, s.A, row0, row1, [&](int32_t IR, int32_t JC, const RhsMatrix& WMAT) {
      NodeWeights& w = table.at(IR, JC);
      for (int32_t L = 1; L <= t.NVAR; ++L)
        for (int32_t IA = 1; IA <= rows; ++IA)
          w.W[static_cast<std::size_t>((IA - 1) + MAXORDER * (L - 1))] = WMAT(IA, L);
      estimates<true, false>(t, nullptr, WMAT, w.ZKD, unused);
    });
  });
}

void condition(const Deck& t, const WeightTable& table, ZGrid& z) {
  assert(t.fits_tables());
  const DataByVar ZSIM = simulated_at_data(t, z);
  const int32_t NV = t.NVAR;
  std::array<float, MAXVAR> unused{};
  std::array<float, MAXVAR> ZKS{};
  // Four nodes of a row side by side: each node's sums keep their own order
  // (data entries ascending), the nodes only share the loop so that their
  // chains of additions overlap in time. ZSIM was taken before any node
  // changed, so the nodes are independent.
  constexpr int32_t kSide = 4;
  for (int32_t IR = 1; IR <= t.NROW; ++IR) {
    int32_t JC = 1;
    for (; JC + kSide - 1 <= t.NCOL; JC += kSide) {
      std::array<const NodeWeights*, kSide> w{};
      std::array<std::array<float, MAXVAR>, kSide> zks{};
      for (int32_t p = 0; p < kSide; ++p) w[static_cast<std::size_t>(p)] = &table.at(IR, JC + p);
      for (int32_t I = 1; I <= t.NDATA; ++I) {
        for (int32_t L = 1; L <= NV; ++L) {
          for (int32_t K = 1; K <= NV; ++K) {
            const int32_t IA = (I - 1) * NV + K;
            const auto at = static_cast<std::size_t>((IA - 1) + MAXORDER * (L - 1));
            const double zs = static_cast<double>(ZSIM(I, K));
            for (std::size_t p = 0; p < kSide; ++p) {
              float& acc = zks[p][static_cast<std::size_t>(L - 1)];
              // The product of two floats is exact in double precision.
              acc = static_cast<float>(static_cast<LD>(zs * static_cast<double>(w[p]->W[at])) + static_cast<LD>(acc));
            }
          }
        }
      }
      for (int32_t p = 0; p < kSide; ++p) {
        correct_node(t, zks[static_cast<std::size_t>(p)], w[static_cast<std::size_t>(p)]->ZKD, IR, JC + p, z);
      }
    }
    for (; JC <= t.NCOL; ++JC) {
      const NodeWeights& w = table.at(IR, JC);
      estimates<false, true>(t, &ZSIM, StoredWeights{w}, unused, ZKS);
      correct_node(t, ZKS, w.ZKD, IR, JC, z);
    }
  }
}

}  // namespace bandsim
