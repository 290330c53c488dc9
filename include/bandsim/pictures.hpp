// Pictures of the fields a run reports: per field a colour map, a histogram
// and the row variogram as self-contained SVG, and index.html showing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/deck.hpp"
#include "bandsim/export.hpp"
#include "bandsim/stage.hpp"

namespace bandsim {

// The covariance routines the model curve is drawn with (the spherical
// model and ANISDIST of the conditioning, or stand-ins in tests).
struct ModelFunctions {
  float (*covar)(const VarModel& m, float H) = nullptr;
  float (*anisdist)(float dE, float dN, const VarModel& m) = nullptr;
};

// The variogram model of a field: VMODEL(var) for a conditioned variable,
// PMODEL of the pair for a pair sum. False for the unconditional stages.
bool field_model(const Deck& d, const StageView& v, VarModel& m);
// SILL - covar(m, H) of model m at the east-west distance h, H = anisdist(h, 0, m).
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
// shows was written. singular: the run stopped at a singular A-matrix.
// Returns the names written, in order. Throws Failure.
std::vector<std::string> write_plots(const Deck& d, bool singular, const FieldCollection& c,
                                     const ModelFunctions& f, const RunSummary& info, const std::string& dir);

}  // namespace bandsim
