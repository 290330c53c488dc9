// The 15 line directions of the turning-bands method.
#include "bandsim/core/precision.hpp"
#include "bandsim/tbands/tbands.hpp"

namespace bandsim {

namespace {

float& at(Mat3& m, int32_t i, int32_t j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }
float at(const Mat3& m, int32_t i, int32_t j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }

}  // namespace

void MAT3MUL(const Mat3& A, const Mat3& B, Mat3& P, int32_t L, int32_t M, int32_t N) {
  for (int32_t i = 1; i <= L; ++i) {
    for (int32_t j = 1; j <= M; ++j) {
      at(P, i, j) = 0.0f;
      for (int32_t k = 1; k <= N; ++k) {
        at(P, i, j) = mul_add(at(A, i, k), at(B, k, j), at(P, i, j));
      }
    }
  }
}

LineDirections SETLINES() {
  LineDirections t;
  // The first orthogonal triple: three of the axes of the icosahedron that
  // join midpoints of opposite edges, each of length 2.
  constexpr float G = 0.618034f;
  constexpr float P = 1.618034f;
  const float first[3][3] = {{G, 1.0f, P}, {1.0f, -P, G}, {P, G, -1.0f}};
  for (int32_t l = 1; l <= 3; ++l) {
    for (int32_t c = 1; c <= 3; ++c) t.uline(c, l) = first[l - 1][c - 1];
  }

  // The rotation that carries one triple onto the next.
  const float H = 1.618034f / 2.0f;
  Mat3 ROTMAT{};
  at(ROTMAT, 1, 1) = 0.5f;
  at(ROTMAT, 1, 2) = -H;
  at(ROTMAT, 1, 3) = 0.309017f;
  at(ROTMAT, 2, 1) = H;
  at(ROTMAT, 2, 2) = 0.309017f;
  at(ROTMAT, 2, 3) = -0.5f;
  at(ROTMAT, 3, 1) = 0.309017f;
  at(ROTMAT, 3, 2) = 0.5f;
  at(ROTMAT, 3, 3) = H;

  for (int32_t S = 1; S <= 4; ++S) {
    Mat3 B{};
    Mat3 R{};
    for (int32_t m = 1; m <= 3; ++m) {
      for (int32_t c = 1; c <= 3; ++c) at(B, c, m) = t.uline(c, 3 * (S - 1) + m);
    }
    MAT3MUL(B, ROTMAT, R, 3, 3, 3);
    for (int32_t m = 1; m <= 3; ++m) {
      for (int32_t c = 1; c <= 3; ++c) t.uline(c, 3 * S + m) = at(R, c, m);
    }
  }
  return t;
}

}  // namespace bandsim
