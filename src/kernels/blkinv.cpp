// In-place block Gauss-Jordan inversion of the A-matrix with full pivoting
// by block trace.
#include <cmath>

#include "bandsim/kernels/kernels.hpp"

namespace bandsim {

namespace {

// The matrix seen as blocks of NV x NV.
struct Blocks {
  CokMatrix& A;
  int32_t NVAR;
};

// Element (i, j) of block (p, q) of AMAT.
float& blk(Blocks& t, int32_t p, int32_t q, int32_t i, int32_t j) {
  return t.A.amat((p - 1) * t.NVAR + i, (q - 1) * t.NVAR + j);
}

void copy_out(Blocks& t, int32_t p, int32_t q, Block& b) {
  for (int32_t i = 1; i <= t.NVAR; ++i)
    for (int32_t j = 1; j <= t.NVAR; ++j) b(i, j) = blk(t, p, q, i, j);
}

void copy_in(Blocks& t, int32_t p, int32_t q, const Block& b) {
  for (int32_t i = 1; i <= t.NVAR; ++i)
    for (int32_t j = 1; j <= t.NVAR; ++j) blk(t, p, q, i, j) = b(i, j);
}

float& pvsave(BlkinvState& s, int32_t row, int32_t col) {
  return s.PVSAVE[static_cast<std::size_t>((row - 1) + MAXORDER * (col - 1))];
}

int32_t& at(std::array<int32_t, MAXORDER>& a, int32_t i) { return a[static_cast<std::size_t>(i - 1)]; }

}  // namespace

void BLKINV(CokMatrix& A, int32_t NV, bool undersampled, BlkinvState& s, int32_t NBLK, float& PIVPRD) {
  Blocks t{A, NV};
  PIVPRD = 1.0f;
  for (int32_t q = 1; q <= NBLK; ++q) at(s.NPIV, q) = 0;

  for (int32_t step = 1; step <= NBLK; ++step) {
    // 1. Search for the pivot block among the blocks not yet pivoted.
    const bool rule_a = !undersampled || step == 1;
    bool chosen = false;
    s.TMAX = 0.0f;
    for (int32_t J = 1; J <= NBLK; ++J) {
      if (at(s.NPIV, J) == 1) continue;
      for (int32_t K = 1; K <= NBLK; ++K) {
        const int32_t n = at(s.NPIV, K);
        if (n == 1) continue;
        if (n > 1) return;  // PIVPRD keeps its value, AMAT partly reduced
        copy_out(t, J, K, s.TB);
        if (rule_a) {
          // Largest magnitude of trace; ties keep the earlier candidate.
          const float tr = BTRACE(NV, s.TB);
          if (std::fabs(tr) > std::fabs(s.TMAX)) {
            s.IPROW = J;
            s.IPCOL = K;
            s.TMAX = tr;
            chosen = true;
          }
        } else if (J == K) {
          // Under-sampled mode after step 1: the last unpivoted diagonal block.
          s.IPROW = J;
          s.IPCOL = K;
          chosen = true;
        }
      }
    }
    if (!chosen) {
      // No candidate with a non-zero trace: this step has no pivot of its
      // own (IPROW and IPCOL would be stale, or 0 before the first choice
      // of the run). The matrix is singular; stop here.
      PIVPRD = 0.0f;
      return;
    }
    const int32_t IPROW = s.IPROW;
    const int32_t IPCOL = s.IPCOL;

    // 2. Count the pivot column.
    at(s.NPIV, IPCOL) += 1;

    // 3. Bring the pivot block onto the diagonal by a block row exchange.
    if (IPROW != IPCOL) {
      PIVPRD = -PIVPRD;
      for (int32_t L = 1; L <= NBLK; ++L) {
        copy_out(t, IPROW, L, s.TB);
        for (int32_t i = 1; i <= NV; ++i)
          for (int32_t j = 1; j <= NV; ++j) blk(t, IPROW, L, i, j) = blk(t, IPCOL, L, i, j);
        copy_in(t, IPCOL, L, s.TB);
      }
    }

    // 4. Record the step.
    at(s.IPVROW, step) = IPROW;
    at(s.IPVCOL, step) = IPCOL;

    // 5. Save the pivot block.
    for (int32_t i = 1; i <= NV; ++i) {
      for (int32_t j = 1; j <= NV; ++j) {
        pvsave(s, (step - 1) * NV + i, j) = blk(t, IPCOL, IPCOL, i, j);
        s.TB(i, j) = blk(t, IPCOL, IPCOL, i, j);
      }
    }

    // 6. Pivot product.
    const float tr = BTRACE(NV, s.TB);
    PIVPRD = tr * PIVPRD;

    // 7. The pivot block becomes the identity ...
    for (int32_t i = 1; i <= NV; ++i)
      for (int32_t j = 1; j <= NV; ++j) blk(t, IPCOL, IPCOL, i, j) = (i == j) ? 1.0f : 0.0f;

    // 8. ... and the pivot block row is solved against the saved pivot. RB
    // is copied whole: rows BLKSOL skips carry RB's earlier values.
    for (int32_t L = 1; L <= NBLK; ++L) {
      copy_out(t, IPCOL, L, s.TB);
      for (int32_t i = 1; i <= NV; ++i)
        for (int32_t j = 1; j <= NV; ++j) s.PB(i, j) = pvsave(s, (step - 1) * NV + i, j);
      BLKSOL(NV, s.PB, s.TB, s.RB);
      copy_in(t, IPCOL, L, s.RB);
    }

    // 9. Eliminate the pivot block column from every other block row.
    for (int32_t LL = 1; LL <= NBLK; ++LL) {
      if (LL == IPCOL) continue;
      copy_out(t, LL, IPCOL, s.TB);
      for (int32_t i = 1; i <= NV; ++i)
        for (int32_t j = 1; j <= NV; ++j) blk(t, LL, IPCOL, i, j) = 0.0f;
      for (int32_t L = 1; L <= NBLK; ++L) {
        copy_out(t, IPCOL, L, s.PB);
        BLKMUL(s.TB, s.PB, s.RB, NV, NV, NV);
        for (int32_t i = 1; i <= NV; ++i)
          for (int32_t j = 1; j <= NV; ++j) blk(t, LL, L, i, j) = blk(t, LL, L, i, j) - s.RB(i, j);
      }
    }
  }

  // Undo the row exchanges as column exchanges, last step first.
  for (int32_t step = NBLK; step >= 1; --step) {
    const int32_t r = at(s.IPVROW, step);
    const int32_t c = at(s.IPVCOL, step);
    if (r == c) continue;
    for (int32_t K = 1; K <= NBLK; ++K) {
      for (int32_t i = 1; i <= NV; ++i) {
        for (int32_t j = 1; j <= NV; ++j) {
          s.TB(i, j) = blk(t, K, r, i, j);
          blk(t, K, r, i, j) = blk(t, K, c, i, j);
          blk(t, K, c, i, j) = s.TB(i, j);
        }
      }
    }
  }
}

}  // namespace bandsim
