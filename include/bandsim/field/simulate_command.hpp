// `bandsim simulate RUN.toml [--realisations N] [--first K] [--threads T]
// [--output DIR]`: the field engine's command, and its loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bandsim/core/parallel.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/sink.hpp"

namespace bandsim::field {

// Threads for a run (threads >= 2): the caller's pool (the program passes its
// WorkerPool).
using PoolMaker = std::function<std::unique_ptr<ParallelFor>(int threads)>;

// The command; argv[0] is "simulate". Returns the exit status: 0, 1 for a run
// that cannot be made (one line on stderr), 2 for a usage error, 128 + the
// signal for a run stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE.
int simulate_main(int argc, const char* const* argv, const PoolMaker& make_pool);

// What a conditioned run adds to the loop (src/field/condition.hpp and
// points_output.hpp): the kriging of each realisation's residuals, and the
// values at the run's points.
class Conditioning;
class PointsOutput;

// The loop: realisations run.simulation.first .. first + realisations - 1
// computed (all threads of par on one realisation at a time, the next one
// computed while the sink takes the last: two buffers) and handed to the
// sink in order. stop, when set non-zero (a signal number), ends the run
// after the sink's current add: the sink is abandoned and stop's value
// returned. Returns 0 when finished. An exception from the engine or the sink
// abandons the sink and is rethrown. progress (may be empty) is told the
// realisations done.
//
// A conditioned run (run.data set) conditions each realisation with
// conditioning (prepared: its weights computed) and hands the values at
// the points to points (when the run has points). Without them the loop
// makes its own, and the samples' warnings are not reported.
int run_simulation(const FieldRun& run, RealisationSink& sink, ParallelFor* par, const std::atomic<int>* stop,
                   const std::function<void(int64_t done)>& progress = {}, Conditioning* conditioning = nullptr,
                   PointsOutput* points = nullptr);

// The memory a run needs (bytes): two realisations in flight, the engine's
// tables, and the summaries' accumulators; and for a conditioned run,
// conditioning bytes (Conditioning::bytes(): the kriging weights and the
// buffers of the conditioning).
double memory_estimate(const FieldRun& run, double conditioning = 0.0);

}  // namespace bandsim::field
