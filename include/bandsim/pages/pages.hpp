// The pages of the report. Each prints what a computation returned; none
// computes a value of the run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"
#include "bandsim/stats/vario.hpp"
#include "bandsim/tbands/tbands.hpp"

namespace bandsim {

// Ten-class frequency table of the counts over [VLOW, VHIGH]: counts,
// relative and cumulative frequencies, class lower bounds and a bar of
// asterisks scaled to 50 for the fullest class.
void HISTAB(Report& r, const std::array<int32_t, NCLASS>& HCOUNT, float VLOW, float VHIGH);
// The bars of the table: each count x 50 / the largest count, truncated (all
// zero when every class is empty). Throws Failure for counts that are not
// tallies (negative, or large enough to overflow the scaling).
std::array<int32_t, NCLASS> histogram_bars(const std::array<int32_t, NCLASS>& HCOUNT);

// Histogram, digit map and legend pages of a field with its classes.
void SIMMAP(Report& r, const SlabView& f, const MapClasses& c);
// The rows of a digit map: one digit per node (its class), row 1 first.
void map_rows(Report& r, const SlabView& f, const MapClasses& c);
// A legend page under title: the low and high bound of each map digit.
void legend_page(Report& r, const MapClasses& c, std::string_view title);

// Row-direction variogram page with the mean and variance of the field.
void VARIO(Report& r, const VarioResult& v);

// The random-number histogram page of a pass.
void RNDHIST(Report& r, const LineDraws& draws);

// The location index line of a pass and the run summary page of variable
// K: the seed at the start of the run and the state after the pass.
void PASSOUT(const Deck& d, Report& r, const TbpassResult& pass, double SEED0, double SEED, int32_t K);

// Run summary page of variable K.
void RUNHDR(const Deck& d, Report& r, int32_t NGMAX, int32_t NR, int32_t KD, float C, double SEED0, double SEED,
            float RMEAN, int32_t K);

// The "CHECK ON 15 VECTORS" page.
void CHECKVEC(const LineDirections& u, Report& r);

// A line of a run summary page: label from column 19, the value field
// from column col.
void labelled(Report& r, std::string_view label, int32_t col, std::string_view field);

// Closing page with the options in words.
void PRTOPT(const Deck& d, Report& r);

// The lines that say the co-kriging matrix is singular.
void SINGOUT(Report& r);

// Conditioning results page: models and the conditioning data.
void CONDOUT(const Deck& d, Report& r);

// Simulated values at the test locations.
void TESTOUT(const Deck& d, const ZGrid& z, Report& r);

}  // namespace bandsim
