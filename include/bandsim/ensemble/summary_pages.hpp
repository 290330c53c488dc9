// The report pages of an ensemble, printed after the report of its first
// realisation: a header page, then for each variable the maps of its
// summaries, its mean variogram with the envelope, the spread of the
// realisations' means and variances and the summaries at the test
// locations.
#pragma once

#include "bandsim/core/deck.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

void ENSPAGES(const Deck& d, const EnsembleSummary& s, Report& r);

}  // namespace bandsim
