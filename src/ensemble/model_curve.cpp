/*
 * Fills the model variogram of each variable from its VMODEL entry at NLAG lags, and leaves the
 * summary untouched when the deck is not conditioned.
 */
#include "bandsim/ensemble/model_curve.hpp"

#include <cstddef>
#include <cstdint>

#include "bandsim/models/classic.hpp"

namespace bandsim {

void fill_model(const Deck& d, EnsembleSummary& s) {
  if (!d.conditioned()) return;
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    v.has_model = true;
    for (int32_t L = 1; L <= NLAG; ++L) {
      // With LAGINC 2 and DX 0.5, L = 3 gives h = 3.
      const float h = static_cast<float>(L * v.LAGINC) * d.DX;
      v.gam_model[static_cast<std::size_t>(L - 1)] =
          models::model_variogram(d.VMODEL[static_cast<std::size_t>(k - 1)], h);
    }
  }
}

}  // namespace bandsim
