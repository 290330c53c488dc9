// The outputs of a field-engine run, as a realisation sink: in the output
// folder, ensemble.nc (netcdf.hpp), the GeoTIFFs that run.output.geotiff
// names (<variable>_<summary>.tif, and <variable>_realisations.tif with one
// band per realisation named "realisation:K", K ascending), and with plots
// the pictures and index.html (pictures.hpp). Every file is written under a
// temporary name (.part) and renamed at finish(); abandon() removes them,
// and the scratch file the quantiles may need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/field/sink.hpp"

namespace bandsim::field {

class FieldSummaries;
class FieldPictures;

// A task of a split run (--slice I/N): besides its outputs, the task keeps
// its realisations as floats (realisations.f32: each realisation
// [variable][row][column], in order) when the quantiles, ensemble.nc or a
// realisation's GeoTIFF need them, and writes its partial summary
// (partial.bsp): run_payload (what the merge needs to remake the run),
// then per variable the per-node summaries, then the pictures' gatherings,
// then, for a conditioned run with [points], the size and checksum of its
// points.csv (the merge reads the rows back from it).
struct SliceOutput {
  uint64_t run_hash = 0;
  int64_t index = 0;               // I
  int64_t count = 0;               // N
  int64_t whole_first = 1;         // the realisations of the run that was split
  int64_t whole_realisations = 0;  //
  std::vector<unsigned char> run_payload;
};
inline constexpr const char* kStoredRealisations = "realisations.f32";
// The rows of a conditioned run at its [points] (points_output.hpp).
inline constexpr const char* kPointsRows = "points.csv";
// Whether a task of run keeps its realisations for the merge.
bool slice_keeps_realisations(const FieldRun& run);

struct OutputTuning {
  std::size_t memory = 0;              // the quantiles' in-memory budget in bytes (0: the default of summary.hpp)
  int64_t tile_rows = 0;               // rows of a tile read back (0: from the budget)
  int threads = 0;                     // 0: run.simulation.threads, else the processors
  bool progress = false;               // not used by the sink itself (the command prints progress)
  const SliceOutput* slice = nullptr;  // a task of a split run; it outlives the sink
};

class OutputSink : public RealisationSink {
 public:
  explicit OutputSink(OutputTuning tuning = {});
  ~OutputSink() override;
  void begin(const FieldRun& run) override;
  void add(int64_t k, const double* values) override;
  void finish() override;
  void abandon() noexcept override;

  // A merge of the parts of a split run: begin with the merged summaries
  // and pictures instead of gathering them, then every realisation's floats
  // as the parts stored them (into ensemble.nc and the realisations'
  // GeoTIFFs), then finish().
  void begin_merged(const FieldRun& run, std::unique_ptr<FieldSummaries> summaries,
                    std::unique_ptr<FieldPictures> pictures);
  void add_stored(int64_t k, const float* values);

  // The files finish() put in place, in the order written.
  const std::vector<std::string>& written() const { return written_; }

 private:
  void finish_files();
  void finish_slice();
  void open(const FieldRun& run, std::unique_ptr<FieldSummaries> summaries, std::unique_ptr<FieldPictures> pictures);
  void put_bands(int64_t k, const double* values, const float* stored);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  OutputTuning tuning_;
  std::vector<std::string> written_;
};

}  // namespace bandsim::field
