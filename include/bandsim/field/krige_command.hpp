// `bandsim krige RUN.toml [--threads T] [--output DIR]`: the kriging of a
// run's data alone, without simulating. At every node of the grid (and at
// the run's [points]) the estimate and the kriging variance of every
// variable, by the run's [kriging] (simple or ordinary, co-kriging of all
// variables with the run's model, in a unique or moving neighbourhood); of
// the normal scores for a variable with a [transform.NAME].
//
// Into the output folder: kriging.nc (the grid, coordinates, CRS and
// conventions of ensemble.nc, without realisations: NAME_estimate and
// NAME_variance over y, x), NAME_estimate.tif and NAME_variance.tif when
// [output] geotiff names "estimate" or "variance", and with [points]
// kriging_points.csv (x, y, then NAME_estimate, NAME_variance per variable;
// 17 significant digits, NA where no datum is in reach).
//
// The weights are computed tile by tile (a band of rows, or part of a row)
// and applied at once, so memory stays bounded for any grid.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/parallel.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate_command.hpp"

namespace bandsim::field {

struct KrigeTuning {
  std::size_t tile_bytes = 0;  // a tile's table of weights at most (0: 256 MiB, within weight_table_limit())
};

struct KrigeResult {
  std::vector<std::string> written;  // the files put in place, in the order written
  std::size_t samples = 0;
  std::size_t points = 0;
  int64_t tiles = 0;
  std::size_t tile_bytes = 0;   // the largest tile's table
  int64_t unreached_nodes = 0;  // nodes with no datum in reach of some variable: NaN there
  std::size_t singular = 0;     // targets (nodes and points) whose system was singular
};

// The command; argv[0] is "krige". Returns the exit status: 0, 1 for a run
// that cannot be made (one line on stderr), 2 for a usage error, 128 + the
// signal for a run stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE.
int krige_main(int argc, const char* const* argv, const PoolMaker& make_pool);

// The kriging and its files. Throws RunFileError or Failure, having
// removed whatever it wrote. stop, when set non-zero between two tiles,
// ends the run the same way: returns with nothing written and *stop kept.
KrigeResult run_kriging(const FieldRun& run, ParallelFor* par, std::vector<std::string>& warnings,
                        const KrigeTuning& tuning = {}, const std::atomic<int>* stop = nullptr);

}  // namespace bandsim::field
