// Linear and Hermite transformation of a field, and the spatial noise.
#include <array>
#include <cassert>
#include <cmath>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/transform/transform.hpp"

namespace bandsim {

namespace {

// An index outside 1..MAXVAR throws in every build, but the table sizes are only asserted. With
// NDEBUG the deck goes unread here, hence maybe_unused.
void check_variable([[maybe_unused]] const Deck& t, int32_t K) {
  if (K < 1 || K > MAXVAR)
    throw Failure("variable index " + std::to_string(K) + " is out of range 1.." + std::to_string(MAXVAR));
  assert(t.fits_tables());
}

}  // namespace

// Rewrites variable K of the grid in place. FMEAN and FVAR must describe the field as it stands on
// entry, since each node is standardised with them.
void TRANSFORM(const Deck& t, ZGrid& z, double& SEED, float FMEAN, float FVAR, int32_t K) {
  check_variable(t, K);
  // A field of zero (or undefined) variance cannot be standardised.
  if (!(FVAR > 0.0f) || !std::isfinite(FVAR)) {
    throw Failure("variable " + std::to_string(K) + ": the simulated field has zero variance; it cannot be rescaled");
  }
  const auto k = static_cast<std::size_t>(K - 1);

  if (!t.hermite()) {
    // Linear rescaling to the target mean and variance, then the noise.
    if (!(t.TVAR[k] >= 0.0f) || !std::isfinite(t.TVAR[k])) {
      throw Failure("variable " + std::to_string(K) + ": the target variance must be finite and not negative");
    }
    const float SDT = std::sqrt(t.TVAR[k]);
    const float SDF = std::sqrt(FVAR);
    for (int32_t I = 1; I <= t.NROW; ++I) {
      for (int32_t J = 1; J <= t.NCOL; ++J) {
        float& Z = z.zgrid(I, J, K);
        // With FMEAN = 1, FVAR = 4, TVAR = 9 and TMEAN = 10, a node of 3 becomes (3 - 1) * 3 / 2 +
        // 10 = 13.
        Z = static_cast<float>(((static_cast<LD>(Z) - static_cast<LD>(FMEAN)) * static_cast<LD>(SDT)) /
                                   static_cast<LD>(SDF) +
                               static_cast<LD>(t.TMEAN[k]));
      }
    }
    // Added after the rescaling, so SDT / SDF does not stretch the noise. The Hermite branch never
    // gets here and leaves SEED untouched.
    NOISE(t, z, SEED, K);
    return;
  }

  // Hermite expansion of the standardised field (Clenshaw recurrence).
  const float SDF = std::sqrt(FVAR);
  std::array<float, 13> H{};  // H[1..12]
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) {
      float& Z = z.zgrid(I, J, K);
      const float Y = static_cast<float>((static_cast<LD>(Z) - static_cast<LD>(FMEAN)) / static_cast<LD>(SDF));
      for (int32_t L = NHERM; L >= 1; --L) {
        const auto l = static_cast<std::size_t>(L);
        // L must descend, as each term needs the two above it, which start at zero. With three
        // coefficients c1..c3, H[3] = c3, H[2] = c2 + c3 Y and H[1] = c1 + c2 Y + c3 (Y^2 - 1).
        H[l] = static_cast<float>((static_cast<LD>(t.hcoef(L, K)) - static_cast<LD>(H[l + 2]) * static_cast<LD>(L)) +
                                  static_cast<LD>(H[l + 1]) * static_cast<LD>(Y));
      }
      Z = H[1];
      H.fill(0.0f);
    }
  }
}

void NOISE(const Deck& t, ZGrid& z, double& SEED, int32_t K) {
  check_variable(t, K);
  const auto k = static_cast<std::size_t>(K - 1);
  // The negated comparison also refuses NaN.
  if (!(t.VNOISE[k] >= 0.0f) || !std::isfinite(t.VNOISE[k])) {
    throw Failure("variable " + std::to_string(K) + ": the noise variance must be finite and not negative");
  }
  const float SD = std::sqrt(t.VNOISE[k]);
  // No draw is taken here, so SEED stays where it was.
  if (SD == 0.0f) return;
  // One draw per node, rows outer: the order is part of the random stream.
  for (int32_t I = 1; I <= t.NROW; ++I) {
    for (int32_t J = 1; J <= t.NCOL; ++J) {
      // A draw of 0.9 with VNOISE = 4 gives 0.4 * 2 * 5 = 4.
      const float E = static_cast<float>(((static_cast<LD>(UNIFORM(SEED)) - 0.5L) * static_cast<LD>(SD)) * 5.0L);
      float& Z = z.zgrid(I, J, K);
      Z = E + Z;
    }
  }
}

// Counts the draws TRANSFORM takes from SEED, so its conditions must follow those of TRANSFORM and
// NOISE. A noise variance that NOISE would refuse counts as 0 here instead of throwing.
int32_t noise_draws(const Deck& t, int32_t K) {
  check_variable(t, K);
  if (t.hermite()) return 0;
  const float v = t.VNOISE[static_cast<std::size_t>(K - 1)];
  if (!(v >= 0.0f) || !std::isfinite(v) || std::sqrt(v) == 0.0f) return 0;
  return t.NROW * t.NCOL;
}

}  // namespace bandsim
