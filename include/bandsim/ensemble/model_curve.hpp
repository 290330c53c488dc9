// The model's variogram beside an ensemble's experimental one: what the
// summary's pages and pictures draw as the model.
#pragma once

#include "bandsim/core/deck.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

// In a conditioned run, each variable's model variogram (models::
// model_variogram, along the rows) at the lag classes of its summary,
// with has_model set; an unconditioned run has no model and s is left as
// it is.
void fill_model(const Deck& d, EnsembleSummary& s);

}  // namespace bandsim
