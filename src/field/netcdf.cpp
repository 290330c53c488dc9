// The layout of a field-engine run's ensemble.nc; see netcdf.hpp.
#include "bandsim/field/netcdf.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "bandsim/field/summary.hpp"

namespace bandsim::field {

namespace {

// Describes two NetCDF files, a run's ensemble and a kriging's maps, as layouts of dimensions,
// coordinates, variables and attributes; nothing is written here. Both public functions start from
// grid_layout, add their variables with attributes from data_atts, and end with the global
// attributes. grid_layout has to come first, because data_atts reads from the layout whether there
// is a CRS. An attribute holds either a text or a number, and its third member tells which.
NcAttribute text(const std::string& name, const std::string& value) { return NcAttribute{name, value, false, 0.0}; }
NcAttribute number(const std::string& name, double value) { return NcAttribute{name, "", true, value}; }

// The grid of both files: dimensions, coordinates and the CRS; nreal = 0
// for maps alone.
NcFieldLayout grid_layout(const FieldRun& run, const Crs& crs, int32_t nreal) {
  const FieldGrid& g = run.grid;
  NcFieldLayout L;
  L.nreal = nreal;
  L.ny = static_cast<int32_t>(g.rows);
  L.nx = static_cast<int32_t>(g.columns);
  // A chunk may not exceed a fixed dimension's length, so a grid with fewer rows than kChunkSide
  // gets a single chunk in that direction.
  L.chunk_y = static_cast<int32_t>(std::min(g.rows, kChunkSide));
  L.chunk_x = static_cast<int32_t>(std::min(g.columns, kChunkSide));
  L.deflate = 1;
  for (int64_t c = 0; c < g.columns; ++c) L.x.push_back(g.x_of(c));
  for (int64_t r = 0; r < g.rows; ++r) L.y.push_back(g.y_of(r));
  // Numbers, not indices: a first realisation of 5 with nreal = 3 gives 5, 6, 7. With nreal = 0
  // the list stays empty.
  for (int32_t k = 0; k < L.nreal; ++k) L.realization.push_back(static_cast<int32_t>(run.simulation.first) + k);

  // The WKT alone decides whether the file has a CRS; a CRS with only a name counts as none.
  const bool has_crs = !crs.wkt.empty();
  if (has_crs && crs.geographic) {
    L.x_atts = {text("standard_name", "longitude"), text("long_name", "longitude of the node centre"),
                text("units", "degrees_east"), text("axis", "X")};
    L.y_atts = {text("standard_name", "latitude"), text("long_name", "latitude of the node centre"),
                text("units", "degrees_north"), text("axis", "Y")};
  } else {
    // Without a CRS the length unit of the coordinates is unknown, so they are marked
    // dimensionless.
    const std::string unit = has_crs ? "m" : "1";
    L.x_atts = {text("standard_name", "projection_x_coordinate"), text("long_name", "x of the node centre (east)"),
                text("units", unit), text("axis", "X")};
    L.y_atts = {text("standard_name", "projection_y_coordinate"), text("long_name", "y of the node centre (north)"),
                text("units", unit), text("axis", "Y")};
  }
  L.realization_atts = {text("standard_name", "realization"), text("long_name", "realisation number")};
  L.has_crs = has_crs;
  if (has_crs) {
    // A projection without a CF mapping name is still described, by its WKT below.
    if (!crs.cf_mapping.empty()) L.crs_atts.push_back(text("grid_mapping_name", crs.cf_mapping));
    for (const auto& [name, value] : crs.cf_params) L.crs_atts.push_back(number(name, value));
    L.crs_atts.push_back(text("crs_wkt", crs.wkt));
    // GDAL and rioxarray read the CRS from spatial_ref.
    L.crs_atts.push_back(text("spatial_ref", crs.wkt));
    if (!crs.name.empty()) L.crs_atts.push_back(text("long_name", crs.name));
  }
  return L;
}

// The attributes of a map or a field: its name, units and grid mapping.
std::vector<NcAttribute> data_atts(const NcFieldLayout& L, const std::string& long_name, const std::string& units) {
  std::vector<NcAttribute> a{text("long_name", long_name)};
  // An empty unit leaves the attribute out altogether; callers pass "1" when they mean
  // dimensionless.
  if (!units.empty()) a.push_back(text("units", units));
  if (L.has_crs) {
    a.push_back(text("grid_mapping", "crs"));
    // xarray then opens crs as a coordinate of the variable, where
    // rioxarray looks for the grid mapping.
    a.push_back(text("coordinates", "crs"));
  }
  return a;
}

}  // namespace

NcFieldLayout netcdf_layout(const FieldRun& run, const Crs& crs) {
  // The realisation count becomes the length of the realisation dimension, and the numbers start
  // at the run's first.
  NcFieldLayout L = grid_layout(run, crs, static_cast<int32_t>(run.simulation.realisations));
  for (std::size_t v = 0; v < run.variables.size(); ++v) {
    const FieldVariable& fv = run.variables[v];
    L.vars.push_back({fv.name, data_atts(L, fv.name + ", one field per realisation", fv.units)});
  }
  for (std::size_t v = 0; v < run.variables.size(); ++v) {
    const FieldVariable& fv = run.variables[v];
    // The maps follow the order of summary_names within each variable, after all the fields.
    for (const SummaryName& s : summary_names(run, v)) {
      // Recognised by the suffix alone: one that starts with "p_" is a probability and has no unit
      // of its own.
      const bool probability = s.suffix.rfind("p_", 0) == 0;
      // For a variable in g/t, a probability gets "1", the variance "(g/t)^2" and other maps
      // "g/t". The brackets make the square apply to the whole unit. A variance without a unit
      // falls through to the empty one.
      L.summaries.push_back(
          {fv.name + "_" + s.suffix, data_atts(L, s.long_name,
                                               probability                                   ? "1"
                                               : s.suffix == "variance" && !fv.units.empty() ? "(" + fv.units + ")^2"
                                                                                             : fv.units)});
    }
  }
  // The seed is stored as text because a double holds integers exactly only up to 2^53.
  L.global = {text("Conventions", "CF-1.8"),
              text("title", "bandsim field ensemble of realisations"),
              text("source", "bandsim (turning bands on many lines, field engine)"),
              text("history", "written by bandsim simulate from " + run.path),
              number("first_realization", static_cast<double>(run.simulation.first)),
              text("seed", std::to_string(run.simulation.seed))};
  return L;
}

// Has no realisations, so L.vars stays empty and each variable adds two maps to L.summaries, its
// estimate and its variance.
NcFieldLayout kriging_netcdf_layout(const FieldRun& run, const Crs& crs, const std::string& method) {
  NcFieldLayout L = grid_layout(run, crs, 0);
  for (const FieldVariable& fv : run.variables) {
    // A variable with a transform is kriged on its normal scores, and the names, units and comment
    // below have to say so.
    const bool scores = run.transforms.count(fv.name) > 0;
    const std::string of = scores ? " of the normal scores" : "";
    // Normal scores have no unit.
    const std::string units = scores ? "1" : fv.units;
    std::vector<NcAttribute> estimate = data_atts(L, fv.name + ", " + method + " estimate" + of, units);
    // The variance follows the estimate's unit squared: "1" for scores, "(m)^2" for a variable in
    // m, and no units attribute when the variable has none.
    std::vector<NcAttribute> variance = data_atts(L, fv.name + ", " + method + " variance" + of,
                                                  scores             ? "1"
                                                  : fv.units.empty() ? ""
                                                                     : "(" + fv.units + ")^2");
    // Both maps carry the note, so that neither is taken for a result in the variable's own units.
    if (scores) {
      const std::string note = "the kriging of the normal scores of " + fv.name + " ([transform." + fv.name +
                               "]), with the model of the normal scores; not of " + fv.name + " itself";
      estimate.push_back(text("comment", note));
      variance.push_back(text("comment", note));
    }
    // The lists are moved, so anything added to them must come before this.
    L.summaries.push_back({fv.name + "_estimate", std::move(estimate)});
    L.summaries.push_back({fv.name + "_variance", std::move(variance)});
  }
  L.global = {text("Conventions", "CF-1.8"), text("title", "bandsim kriging estimate and variance"),
              text("source", "bandsim (" + method + ", field engine)"),
              text("history", "written by bandsim krige from " + run.path)};
  return L;
}

}  // namespace bandsim::field
