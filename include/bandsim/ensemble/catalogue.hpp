// What an ensemble writes: the summary maps of each variable, in the order
// every output lists them, with the names and texts they go by. The summary
// files, the NetCDF file, the report pages and the pictures all take their
// maps from here.
//
// Variable k has, in this order: the mean (E-type), the variance, one map
// per quantile asked for (request order, repeats included), and one map per
// threshold that applies to it (a threshold for every variable or for k;
// request order, repeats included). A map's column is "mean", "variance",
// "q" + the quantile's text or "p>" + the threshold's text; outputs that
// name maps by column (summary.csv, summary.gslib, the ESRI grids, the
// NetCDF variables) keep the first map of a column and drop the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/stats/summary.hpp"

namespace bandsim {

struct SummaryMapEntry {
  enum class Kind { Mean, Variance, Quantile, Above };
  Kind kind = Kind::Mean;
  int32_t var = 0;              // 1..NVAR
  std::size_t at = 0;           // Quantile: index into VariableSummary::quantile; Above: into ::exceed
  std::size_t request = 0;      // Quantile: index into request.quantiles; Above: into request.thresholds
  std::string text;             // the quantile or threshold as given; empty for the mean and variance
  std::string column;           // "mean", "variance", "q<text>", "p><text>"
  bool first_of_column = true;  // no earlier map of this variable has the same column
};

struct EnsembleCatalogue {
  // vars[k - 1]: the maps of variable k.
  std::vector<std::vector<SummaryMapEntry>> vars;
  // The columns of the summary files after the mean and the variance, the
  // same for every variable: one per distinct quantile column, then one per
  // distinct threshold column, in request order (a variable a threshold
  // does not apply to has no map in its column).
  std::vector<std::string> quantile_columns;
  std::vector<std::string> threshold_columns;

  // The first map of variable var in column c, or nullptr.
  const SummaryMapEntry* find(int32_t var, const std::string& c) const;
};

EnsembleCatalogue ensemble_catalogue(const EnsembleRequest& req, int32_t nvar);

// The map of entry e in s (which must summarise the request of the
// catalogue).
const NodeMap& map_of(const EnsembleSummary& s, const SummaryMapEntry& e);

}  // namespace bandsim
