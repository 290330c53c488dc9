#include "linalg.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bandsim::kriging::detail {

namespace {

inline double* row(double* a, int n, int i) { return a + static_cast<std::ptrdiff_t>(i) * n; }

// The unblocked factor of the diagonal block [k0, k1) of a, whose entries
// already carry the updates of the columns before k0; rows before row0
// already factored. Column by column, so that the entries of a column,
// independent of each other, overlap; each is the same expression as
// row by row.
bool factor_block(double* a, int n, int k0, int k1, double tol, int row0 = 0) {
  for (int j = k0; j < k1; ++j) {
    double* rj = row(a, n, j);
    if (j >= row0) {
      const double s = rj[j] - dot(rj + k0, rj + k0, j - k0);
      if (!(s > tol)) return false;
      rj[j] = std::sqrt(s);
    }
    const double d = rj[j];
    for (int i = std::max(j + 1, row0); i < k1; ++i) {
      double* ri = row(a, n, i);
      ri[j] = (ri[j] - dot(ri + k0, rj + k0, j - k0)) / d;
    }
  }
  return true;
}

// Rows [r0, r1) below the diagonal block [k0, k1): their columns k0 .. k1-1
// of L, by forward substitution with the block's factor.
void panel_rows(double* a, int n, int k0, int k1, int r0, int r1) {
  for (int i = r0; i < r1; ++i) {
    double* ri = row(a, n, i);
    for (int j = k0; j < k1; ++j) {
      const double* rj = row(a, n, j);
      ri[j] = (ri[j] - dot(ri + k0, rj + k0, j - k0)) / rj[j];
    }
  }
}

// Rows [r0, r1): the update of their entries in columns [k1, i] by the
// panel's columns [k0, k1).
void update_rows(double* a, int n, int k0, int k1, int r0, int r1) {
  const int w = k1 - k0;
  for (int i = r0; i < r1; ++i) {
    double* ri = row(a, n, i);
    for (int j = k1; j <= i; ++j) ri[j] -= dot(ri + k0, row(a, n, j) + k0, w);
  }
}

constexpr int kBlock = kUnblocked / 2;
constexpr int kRowsPerPiece = 32;

}  // namespace

bool cholesky_from(double* a, int n, int row0, double tol) {
  if (n > kUnblocked) return cholesky(a, n, tol);
  return factor_block(a, n, 0, n, tol, row0);
}

bool cholesky(double* a, int n, double tol, ParallelFor* par) {
  if (n <= kUnblocked) return factor_block(a, n, 0, n, tol);
  for (int k0 = 0; k0 < n; k0 += kBlock) {
    const int k1 = std::min(n, k0 + kBlock);
    if (!factor_block(a, n, k0, k1, tol)) return false;
    const int below = n - k1;
    if (below == 0) break;
    const int pieces = (below + kRowsPerPiece - 1) / kRowsPerPiece;
    auto piece = [&](int32_t p) {
      const int r0 = k1 + p * kRowsPerPiece;
      const int r1 = std::min(n, r0 + kRowsPerPiece);
      panel_rows(a, n, k0, k1, r0, r1);
    };
    parallel_for(par, pieces, piece);
    // The trailing rows' work grows with the row: pieces of rows from the
    // bottom first keep the threads evenly loaded.
    auto update = [&](int32_t p) {
      const int r1 = n - p * kRowsPerPiece;
      const int r0 = std::max(k1, r1 - kRowsPerPiece);
      update_rows(a, n, k0, k1, r0, r1);
    };
    parallel_for(par, pieces, update);
  }
  return true;
}

void cholesky_solve(const double* l, int n, double* b, int m) {
  if (m == 1) {
    // The loops below for one column, without their inner loop: the same
    // operations in the same order.
    for (int i = 0; i < n; ++i) {
      const double* li = l + static_cast<std::ptrdiff_t>(i) * n;
      double bi = b[i];
      for (int j = 0; j < i; ++j) bi -= li[j] * b[j];
      b[i] = bi / li[i];
    }
    for (int j = n - 1; j >= 0; --j) {
      const double* lj = l + static_cast<std::ptrdiff_t>(j) * n;
      const double bj = b[j] / lj[j];
      b[j] = bj;
      for (int i = 0; i < j; ++i) b[i] -= lj[i] * bj;
    }
    return;
  }
  const auto at = [&](int i) { return b + static_cast<std::ptrdiff_t>(i) * m; };
  for (int i = 0; i < n; ++i) {
    const double* li = l + static_cast<std::ptrdiff_t>(i) * n;
    double* bi = at(i);
    for (int j = 0; j < i; ++j) {
      const double lij = li[j];
      const double* bj = at(j);
      for (int c = 0; c < m; ++c) bi[c] -= lij * bj[c];
    }
    const double d = li[i];
    for (int c = 0; c < m; ++c) bi[c] /= d;
  }
  for (int j = n - 1; j >= 0; --j) {
    const double* lj = l + static_cast<std::ptrdiff_t>(j) * n;
    double* bj = at(j);
    const double d = lj[j];
    for (int c = 0; c < m; ++c) bj[c] /= d;
    for (int i = 0; i < j; ++i) {
      const double lji = lj[i];
      double* bi = at(i);
      for (int c = 0; c < m; ++c) bi[c] -= lji * bj[c];
    }
  }
}

}  // namespace bandsim::kriging::detail
