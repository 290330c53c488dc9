// The run driver: the phases of a run in their order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/deck.hpp"
#include "bandsim/core/parallel.hpp"
#include "bandsim/core/stage.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/vario.hpp"
#include "bandsim/tbands/tbands.hpp"

namespace bandsim {

class InputFile;

// The mutable state of one realisation: the generator, the fields and the
// line processes of the current pass. A thread owns one.
struct Realisation {
  double SEED = 0.0;
  ZGrid Z{};
  LineSet lines{};
};

struct Realisation;
// Called after the map and variogram pages of every field, with the
// realisation as it stands then.
using StageObserver = std::function<void(const Deck&, const Realisation&, const StageView&)>;

// What a realisation reads and never changes: the deck, the line directions
// and, in a conditioned run, the co-kriging system and, for an ensemble, the
// weights of every node formed from it once.
struct RunContext {
  const Deck& deck;
  const LineDirections& dirs;
  const LineLocations& locs;
  const CokrigingSystem* sys = nullptr;
  const WeightTable* weights = nullptr;
  // Threads for the independent pieces of one realisation (lines, nodes);
  // null: all in this thread. The fields are the same either way.
  ParallelFor* par = nullptr;
};

// Where a realisation's report and line processes go. Without a report
// only what the next stage needs is computed; without a scratch file the
// lines stay in memory.
struct RealisationIo {
  Report* report = nullptr;
  ScratchFile* scratch = nullptr;
  const StageObserver* observer = nullptr;
};

// The last stage of a realisation (conditioned in a conditioned run,
// transformed otherwise) with its variogram page's values per variable.
struct LastStage {
  std::array<VarioResult, MAXVAR> vario{};
};

// Runs one realisation from real.SEED: the passes, the transformations and,
// in a conditioned run, the conditioning; with a report, every page of the
// classic report up to (not including) the closing pages. Returns false when
// the co-kriging system is singular (its message printed, the fields left
// unconditioned).
bool run_realisation(const RunContext& ctx, Realisation& real, const RealisationIo& io, LastStage* last);

// The draws a realisation of d makes, by variable (the same for every seed):
// NLINES lines of NRAND white-noise values, then the spatial noise.
std::vector<VariableDraws> realisation_draws_of(const Deck& d);

// The classic pass of variable K: the lines through the scratch file, the
// random-number page, the projection, the location line and the run summary
// (which shows SEED0, the seed the realisation began with).
void classic_pass(const Deck& d, const LineLocations& locs, Realisation& real, ScratchFile& scratch, Report& r,
                  int32_t K, double SEED0, ParallelFor* par = nullptr);

// What an output asks of a deck before the run: the warnings about its own
// limits (export_warnings, plot_warnings), added to w.
using OutputCheck = void (*)(const Deck& d, std::string_view file, Warnings& w);

// What every realisation of a run reads and never changes, formed once
// from the input file by prepare_run: the deck as the reader made it, the
// line directions and locations, a conditioned run's co-kriging system and
// what the user should know. The results of a realisation live apart, in
// its Realisation.
class PreparedRun {
 public:
  // What the user should know about the deck and the run, in the order found.
  Warnings warnings{};
  const Deck deck;
  LineDirections dirs{};
  LineLocations locs{};
  // A conditioned run's system, inverted; none in an unconditioned run.
  std::optional<CokrigingSystem> system{};

  // A conditioned run whose co-kriging matrix cannot be inverted: its report
  // ends after the unconditional fields.
  bool singular() const { return system.has_value() && system->singular(); }
  // What run_realisation reads.
  RunContext context(ParallelFor* par = nullptr) const {
    return RunContext{deck, dirs, locs, system.has_value() ? &*system : nullptr, nullptr, par};
  }

 private:
  explicit PreparedRun(InputFile& in);  // reads the deck (READIN)
  friend PreparedRun prepare_run(InputFile& in, std::span<const OutputCheck> outputs, std::FILE* warn_out);
};

// Reads the deck and checks it, once, at the boundary: the reader refuses
// what the run cannot simulate, check_deck and the checks of the outputs
// asked for warn. Prints the warnings to warn_out (none when null), then
// forms what every realisation shares; a singular co-kriging system adds its
// warning then, printed before the report.
PreparedRun prepare_run(InputFile& in, std::span<const OutputCheck> outputs = {}, std::FILE* warn_out = stderr);

// The classic run of a prepared deck: the realisation from SEED0 into real,
// one pass per variable, conditioning, closing pages and the end of the
// report (after the singular matrix's message when run.singular()). Throws
// Failure when the run cannot go on (output written so far stays). With
// par, the independent pieces of the run are shared out among its threads
// (started before: the run allocates nothing); the bytes are the same.
void run_phases(const PreparedRun& run, Realisation& real, ScratchFile& scratch, Report& r,
                const StageObserver& observer = {}, ParallelFor* par = nullptr);

// The whole program: start-up, phases, diagnostics. Returns the exit status.
int program_main(int argc, const char* const* argv);

// `bandsim merge PART... --output DIR` (argv[0] is "merge"): the outputs of
// one run of a whole ensemble from the parts its tasks (--slice I/N of
// either engine) left. Returns the exit status: 0, 1 when a part is refused
// or a file cannot be written (one line naming it; nothing written), 2 for
// a usage error.
int merge_main(int argc, const char* const* argv);

}  // namespace bandsim
