// The pages of the report that more than one phase prints.
#pragma once

#include <cstdint>

#include "bandsim/report.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

// Ten-class frequency table of HCOUNT over [VLOW, VHIGH]; leaves the bar
// lengths in HCOUNT.
void HISTAB(Tables& t, Report& r, float VLOW, float VHIGH);

// Histogram, digit map and legend pages of slab K.
void SIMMAP(Tables& t, Report& r, int32_t K);

// Row-direction variogram page of slab K; returns its mean and variance.
void VARIO(Tables& t, Report& r, float& FMEAN, float& FVAR, int32_t K);

// Run summary page of variable K.
void RUNHDR(const Tables& t, Report& r, int32_t NGMAX, int32_t NR, int32_t KD, float C,
            double SEED0, float RMEAN, int32_t K);

// Closing page with the options in words.
void PRTOPT(const Tables& t, Report& r);

// Conditioning results page: models and the N conditioning data.
void CONDOUT(const Tables& t, Report& r, int32_t N);

// Simulated values at the N test locations.
void TESTOUT(const Tables& t, Report& r, int32_t N);

}  // namespace bandsim
