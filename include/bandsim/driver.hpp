// The run driver: the phases of a run in their order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "bandsim/kernels.hpp"
#include "bandsim/report.hpp"
#include "bandsim/scratch.hpp"
#include "bandsim/tables.hpp"

namespace bandsim {

// The fields the report shows, as the run reaches them.
enum class Stage { Raw, Transformed, Conditioned, PairSum };

struct StageView {
  Stage stage;
  int32_t slab;   // slab of ZGRID holding the field
  int32_t var;    // variable 1..NVAR (for PairSum: the first of the pair)
  int32_t var2;   // second variable of a pair sum, else 0
  float mean;     // as printed on the variogram page
  float variance;
};

// Everything one run keeps: the shared tables and the state of routines
// that persists between calls. Value-initialised = program start.
struct RunState {
  Tables t{};
  BlkinvState blk{};
  int32_t NDATA = 0;
  int32_t NTEST = 0;
  float PIVPRD = 0.0f;
  bool singular = false;
};

// Called after the map and variogram pages of every field.
using StageObserver = std::function<void(const RunState&, const StageView&)>;

// Runs the phases after start-up: line directions, input, one pass per
// variable, conditioning, closing pages and the end of the report.
// Throws Failure when the run cannot go on (output written so far stays).
class InputFile;
void run_phases(RunState& s, InputFile& in, ScratchFile& scratch, Report& r,
                const StageObserver& observer = {});

// The whole program: start-up, phases, diagnostics. Returns the exit status.
int program_main(int argc, const char* const* argv);

}  // namespace bandsim
