// ensemble.nc of a field-engine run: NetCDF-4, CF-1.8, dimensions
// realization, y, x; the node centres as coordinates (ascending); the CRS as
// the grid-mapping variable crs (crs_wkt, spatial_ref, and CF's mapping
// where one fits); one float variable per simulated variable, named as in
// the run file, with its units, in chunks of one realisation x a tile,
// compressed; the summaries as (y, x) variables <name>_mean,
// <name>_variance, <name>_q0p1, <name>_p_gt_0p5, ...
#pragma once

#include <cstdint>
#include <string>

#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/run.hpp"

namespace bandsim::field {

// The side of a chunk's tile (rows and columns, at most the grid's).
inline constexpr int64_t kChunkSide = 256;

NcFieldLayout netcdf_layout(const FieldRun& run, const Crs& crs);

// kriging.nc of `bandsim krige`: the same grid, coordinates and CRS, no
// realization dimension, and per variable the float (y, x) maps
// <name>_estimate and <name>_variance (of the normal scores for a variable
// with a transform, which their attributes say); method names the kriging
// ("ordinary kriging", "simple co-kriging", ...).
NcFieldLayout kriging_netcdf_layout(const FieldRun& run, const Crs& crs, const std::string& method);

}  // namespace bandsim::field
