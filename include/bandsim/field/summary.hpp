// The summaries of a field-engine ensemble, as the classic ensemble defines
// them and through the same per-node accumulator (stats/node_summaries.hpp):
// per variable and node the mean, the variance divided by N, type-7
// quantiles and the probabilities of exceeding each threshold (strictly).
// Mean, variance and exceedances are taken from the realisations in double;
// the quantiles are those of the values as the ensemble file stores them
// (float).
//
// Memory: the quantiles need every value at every node. While those fit
// the budget (SummaryOptions::memory) they are kept in memory; beyond it
// each realisation goes as float to a scratch file, read back tile by tile
// (a band of rows across all realisations) when the summaries are made, so
// that memory does not grow with the number of realisations. The two ways
// give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/field/run.hpp"
#include "bandsim/stats/node_summaries.hpp"

namespace bandsim::field {

// A number as the summaries' names write it: the shortest of %g's texts
// that reads back as the same double ("0.1", "1e-05", "-2.5").
std::string number_text(double v);

// One summary of a variable: its name after the variable's ("mean",
// "variance", "q0p1", "p_gt_0p5", as NetCDF names them) and what it is.
struct SummaryName {
  std::string suffix;
  std::string long_name;
};
// The summaries of variable var of run, in the order they are written: the
// mean, the variance, each quantile, each threshold of the variable.
std::vector<SummaryName> summary_names(const FieldRun& run, std::size_t var);

struct SummaryOptions {
  std::string scratch;     // the scratch file, when the quantiles need one
  std::size_t memory = 0;  // bytes of values kept in memory at most (0: the default, see default_memory)
  int threads = 1;
};
// One realisation's field in double, and at least 64 MiB.
std::size_t default_memory(const FieldRun& run);

class FieldSummaries {
 public:
  // Throws Failure if the scratch file cannot be made.
  FieldSummaries(const FieldRun& run, const SummaryOptions& options);
  // The summaries of a merged ensemble: the merged per-node summaries of
  // each variable (run.simulation.realisations realisations, values not
  // kept) and, for the quantiles, the files that hold the realisations one
  // after another (each realisation as float [variable][row][column]), with
  // how many each holds, read back tile by tile.
  struct Stored {
    std::string path;
    int64_t realisations = 0;
  };
  FieldSummaries(const FieldRun& run, const SummaryOptions& options, std::vector<NodeSummaries> merged,
                 std::vector<Stored> stored);
  ~FieldSummaries();  // removes the scratch file
  FieldSummaries(const FieldSummaries&) = delete;
  FieldSummaries& operator=(const FieldSummaries&) = delete;

  // The next realisation: nvar x rows x columns values, [variable][row][column].
  void add(const double* values);
  int64_t added() const { return added_; }
  // Whether the quantiles are read back tile by tile from the scratch file.
  bool tiled() const { return tiled_; }

  // After the last realisation: every summary of every variable, band by
  // band from row 0, each band's summaries in the order of summary_names:
  // put(var, summary, row0, nrows, values), nrows x columns floats. Bands
  // are at most max_rows rows (tiles, when read back, may be fewer; their
  // rows are then a multiple of align where they can be). Throws Failure.
  using Put = std::function<void(std::size_t var, std::size_t summary, int64_t row0, int64_t nrows, const float*)>;
  void emit(int64_t max_rows, int64_t align, const Put& put);
  // The rows of a tile read back (for a test: set before emit; 0 = from the memory budget).
  void set_tile_rows(int64_t rows) { tile_rows_ = rows; }

  void remove_scratch() noexcept;

  // The per-node summaries of variable v (for a partial summary).
  const NodeSummaries& nodes(std::size_t v) const { return nodes_[v]; }

 private:
  void quantile_band(std::size_t var, int64_t row0, int64_t nrows, std::vector<std::vector<float>>& out);

  const FieldRun& run_;
  SummaryOptions options_;
  std::size_t nn_ = 0;
  std::size_t nq_ = 0;
  std::vector<NodeSummaries> nodes_;  // per variable
  bool tiled_ = false;
  int64_t added_ = 0;
  int64_t tile_rows_ = 0;
  std::unique_ptr<std::ofstream> scratch_;
  bool scratch_made_ = false;
  std::vector<float> tile_;     // read back: [realisation][node of the tile]
  std::vector<Stored> stored_;  // a merge's realisations, in order
};

}  // namespace bandsim::field
