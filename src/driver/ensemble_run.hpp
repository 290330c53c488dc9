// The ensemble run of the driver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"

namespace bandsim {

// A refusal of what the options ask for, found once the deck is read: the
// run ends with exit status 2, as for a usage error.
class UsageFailure : public Failure {
 public:
  using Failure::Failure;
};

// The checks of the outputs the options ask for (see OutputCheck).
struct OutputChecks {
  std::array<OutputCheck, 2> check{};
  std::size_t count = 0;
  std::span<const OutputCheck> span() const { return {check.data(), count}; }
};
OutputChecks output_checks(const Options& opt);

struct EnsembleJob {
  const Options& options;
  std::string input_name;
};

// Runs the ensemble the options ask for and writes every output. Returns the
// exit status; throws Failure (or UsageFailure) when the run cannot go on.
int run_ensemble(const EnsembleJob& job, InputFile& in, ScratchFile& scratch);

// The pool of the phases before and after the realisations (the weights of
// the nodes, the summaries), which share out independent pieces: THREADS
// workers, none for a single thread.
std::unique_ptr<WorkerPool> phase_pool(int32_t threads);

// The weights of the nodes of a conditioned deck, formed on PHASES (none: on
// this thread); null for a deck without conditioning.
std::unique_ptr<WeightTable> node_weights(const Deck& d, const CokrigingSystem& s, WorkerPool* phases);

}  // namespace bandsim
