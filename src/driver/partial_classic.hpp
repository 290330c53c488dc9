// The partial summary of a task of a split classic ensemble (--slice I/N)
// and its merge (bandsim merge).
//
// The payload: what remakes the run (the input file's bytes and name, the
// options that change an output, the whole ensemble's first realisation
// and count), then the report bytes of the task's realisations that one run
// of the whole ensemble prints (every one with --reports all, else the
// first of task 0), then every realisation of the task as the ensemble
// takes it in: its number, its last stage's fields and the values of its
// variogram page. Classic grids are small (at most 50 x 50 nodes), so the
// merge takes the realisations in, task by task and in realisation order,
// through the very accumulator of one run (whose per-node summaries are
// Welford's ordered update) and its summaries, pages, files and pictures
// are that run's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

// What remakes the run, and the run hash over it and the number of tasks.
struct ClassicRun {
  std::vector<unsigned char> bytes;
  uint64_t hash = 0;
};
ClassicRun classic_run_of(const Options& opt, const std::string& input_name, const std::string& input_bytes);

// Appends realisation r (of deck d) to out.
void save_outcome(const Deck& d, const RealisationOutcome& r, std::vector<unsigned char>& out);

}  // namespace bandsim
