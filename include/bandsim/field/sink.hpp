// Where the realisations of a field-engine run go: the run's outputs
// (ensemble.nc, GeoTIFF, summaries, pictures) implement a sink; the
// simulate command hands it the realisations in order, one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "bandsim/field/run.hpp"

namespace bandsim::field {

class RealisationSink {
 public:
  virtual ~RealisationSink() = default;
  // Once, before the first realisation. The realisations to come are
  // run.simulation.first .. first + realisations - 1; run outlives the sink's
  // use. Files are written under temporary names until finish().
  virtual void begin(const FieldRun& run) = 0;
  // Realisation k (1-based), in increasing order of k with none missing:
  // nvar x rows x columns doubles laid out [variable][row][column], row 0 the
  // south row (FieldGrid::y_of), column 0 the west column. values is valid
  // only during the call.
  virtual void add(int64_t k, const double* values) = 0;
  // After the last realisation: the summaries, then every file under its
  // final name.
  virtual void finish() = 0;
  // The run stops (an error, or a stopping signal once the current add has
  // returned): remove what was written, leave no partial file under a final
  // name. Called from ordinary code (not from a signal handler), at most once,
  // and instead of finish().
  virtual void abandon() noexcept = 0;
};

// The outputs that run.output asks for (implemented beside the output files
// in src/field/).
std::unique_ptr<RealisationSink> make_output_sink(const FieldRun& run);

}  // namespace bandsim::field
