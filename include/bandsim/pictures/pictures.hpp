// Pictures of the fields a run reports: per field a colour map, a histogram
// and the row-direction variogram as self-contained SVG (no scripts, no
// fonts, no links), and index.html showing them in report order; for an
// ensemble of realisations also the maps of its summaries and how well the
// realisations reproduce the variogram model and the target distribution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/stage.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

// The variogram model of a field: VMODEL(var) for a conditioned variable,
// PMODEL of the pair for a pair sum. False for the unconditional stages.
bool field_model(const Deck& d, const StageView& v, VarModel& m);

// The colour of u in 0..1 on the map scale (viridis), as "#rrggbb";
// values outside 0..1 take the colour of the nearer end.
std::string viridis(double u);

// What index.html says about the run besides the tables.
struct RunSummary {
  std::string input;    // the input file as named
  std::string options;  // the command-line options in effect
  // The run's warnings, listed near the top of the page.
  std::vector<std::string> warnings{};
};

// Whether the pictures can be drawn: cells of positive size in X and Y.
// write_plots throws Failure for any other grid.
inline bool cells_drawable(const Deck& d) { return d.DX > 0.0f && d.DY > 0.0f; }

// Adds to w, before a run with --plots, that deck d (read from file) has
// cells the pictures cannot be drawn with, so the run will stop with an
// error after its report.
void plot_warnings(const Deck& d, std::string_view file, Warnings& w);

// Writes into dir (which must exist) per field <stem>_map.svg,
// <stem>_hist.svg and <stem>_vario.svg, then index.html. A stale
// index.html is removed first, so one is there only when every picture it
// shows was written. Returns the names written, in order. Throws Failure.
std::vector<std::string> write_plots(const Deck& d, bool singular, const FieldCollection& c, const RunSummary& info,
                                     const std::string& dir);

// The same for an ensemble run: when ensemble is not null, the ensemble
// pictures (write_ensemble_plots) follow the pictures of the fields in c,
// and index.html, still written last, holds the ensemble section after
// them. With a null ensemble the files are those of the overload above.
std::vector<std::string> write_plots(const Deck& d, bool singular, const FieldCollection& c, const RunSummary& info,
                                     const std::string& dir, const EnsembleSummary* ensemble);

// Writes the ensemble pictures into dir (which must exist) and returns
// their names, in order. Per variable k: the maps of the E-type
// (ensemble_vark_mean_map.svg), of the conditional variance
// (ensemble_vark_variance_map.svg), of each quantile
// (ensemble_vark_q<text>_map.svg) and of each exceedance probability
// (ensemble_vark_above<text>_map.svg, on a fixed scale 0..1), the
// variogram reproduction (ensemble_vark_vario.svg) and the histogram
// reproduction (ensemble_vark_cdf.svg); <text> is the quantile or threshold
// as given. Throws Failure naming what is wrong with the summary or the
// first file that could not be written.
std::vector<std::string> write_ensemble_plots(const Deck& d, const EnsembleSummary& s, const std::string& dir);

// The ensemble section of index.html (an HTML fragment, <section> with
// <h2 id="ensemble">): the realisations, the quantiles and thresholds, and
// the pictures write_ensemble_plots writes, in its order.
std::string ensemble_index_section(const Deck& d, const EnsembleSummary& s);

// One line saying what target_quantiles (transform.hpp) is for variable var.
std::string target_caption(const Deck& d, int32_t var);

}  // namespace bandsim
