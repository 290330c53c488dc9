// Dense symmetric positive definite systems in double: the Cholesky factor
// and solves with several right-hand sides. Every entry is computed by the
// same sequence of operations however many right-hand sides there are and
// however the work is shared out, so results are the same bytes.
#pragma once

#include "bandsim/core/parallel.hpp"

namespace bandsim::kriging::detail {

// a: row-major n x n, its lower triangle read. On success the lower
// triangle holds L with L L^T = a (the upper triangle is left as it was).
// Fails (false) when a pivot is not above tol. With par, large matrices are
// factored by blocks in parallel.
bool cholesky(double* a, int n, double tol, ParallelFor* par = nullptr);

// Solves L L^T X = B in place; b is row-major n x m (row i: the i-th
// component of every right-hand side).
void cholesky_solve(const double* l, int n, double* b, int m);

// The factor of a whose rows before row0 already hold L's (of a matrix
// that agrees with a there): the rows from row0 on, the very values
// cholesky() gives, for n <= kUnblocked; cholesky() itself beyond.
constexpr int kUnblocked = 256;
bool cholesky_from(double* a, int n, int row0, double tol);

// A fixed-order dot product (four partial sums), vectorisable.
inline double dot(const double* a, const double* b, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace bandsim::kriging::detail
