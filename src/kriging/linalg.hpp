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

// A fixed-order dot product (four partial sums), vectorisable.
double dot(const double* a, const double* b, int n);

}  // namespace bandsim::kriging::detail
