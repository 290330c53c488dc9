// Pictures of the fields a run reports: per field a colour map, a histogram
// and the row-direction variogram as self-contained SVG (no scripts, no
// fonts, no links), and index.html showing them in report order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/driver.hpp"
#include "bandsim/export.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

// The covariance routines the model curve is drawn with (COVAR and
// ANISDIST of the conditioning, or stand-ins in tests).
struct ModelFunctions {
  float (*covar)(const Tables& t, float H, int32_t K) = nullptr;
  float (*anisdist)(float dE, float dN, const VarModel& m) = nullptr;
};

// The variogram model of a field: VMODEL(var) for a conditioned variable,
// PMODEL of the pair for a pair sum. False for the unconditional stages.
bool field_model(const Tables& t, const StageView& v, VarModel& m);
// SILL - COVAR(H) of model m at the east-west distance h, H = ANISDIST(h, 0).
float model_variogram(const VarModel& m, const ModelFunctions& f, float h);

// The colour of u in 0..1 on the map scale (viridis), as "#rrggbb";
// values outside 0..1 take the colour of the nearer end.
std::string viridis(double u);

// What index.html says about the run besides the tables.
struct RunSummary {
  std::string input;    // the input file as named
  std::string options;  // the command-line options in effect
};

// Writes into dir (which must exist) per field <stem>_map.svg,
// <stem>_hist.svg and <stem>_vario.svg, then index.html. A stale
// index.html is removed first, so one is there only when every picture it
// shows was written. Returns the names written, in order. Throws Failure.
std::vector<std::string> write_plots(const RunState& s, const FieldCollection& c, const ModelFunctions& f,
                                     const RunSummary& info, const std::string& dir);

}  // namespace bandsim
