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

struct OutputTuning {
  std::size_t memory = 0;  // the quantiles' in-memory budget in bytes (0: the default of summary.hpp)
  int64_t tile_rows = 0;   // rows of a tile read back (0: from the budget)
  int threads = 0;         // 0: run.simulation.threads, else the processors
  bool progress = false;   // not used by the sink itself (the command prints progress)
};

class OutputSink : public RealisationSink {
 public:
  explicit OutputSink(OutputTuning tuning = {});
  ~OutputSink() override;
  void begin(const FieldRun& run) override;
  void add(int64_t k, const double* values) override;
  void finish() override;
  void abandon() noexcept override;

  // The files finish() put in place, in the order written.
  const std::vector<std::string>& written() const { return written_; }

 private:
  void finish_files();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  OutputTuning tuning_;
  std::vector<std::string> written_;
};

}  // namespace bandsim::field
