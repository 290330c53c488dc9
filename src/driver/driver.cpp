#include "bandsim/driver/driver.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/conditioning/deck_check.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/driver/pool.hpp"
#include "ensemble_run.hpp"

namespace bandsim {

namespace {

// Threads a classic run uses by default: its pieces (15 lines, rows of nodes)
// gain little beyond this.
constexpr int32_t kClassicThreads = 4;

}  // namespace

void prepare_run(RunState& s, InputFile& in) {
  s.dirs = SETLINES();
  s.deck = READIN(in, s.warnings);
  check_deck(s.deck, in.name(), s.warnings);
  if (s.exports_asked) export_warnings(s.deck, in.name(), s.warnings);
  if (s.plots_asked) plot_warnings(s.deck, in.name(), s.warnings);
  if (s.warn_out != nullptr) s.warnings.print_new(s.warn_out);
  s.locs = line_locations(s.deck, s.dirs);
  s.real.SEED = s.deck.SEED0;
  s.singular = false;
  if (s.deck.ICOND != 0) {
    form_system(s.deck, s.sys);
    // Known before the first page: the report will end at its message.
    if (s.sys.PIVPRD == 0.0f) {
      note_singular(s.deck, in.name(), s.warnings);
      if (s.warn_out != nullptr) s.warnings.print_new(s.warn_out);
    }
  }
}

void run_phases(RunState& s, InputFile& in, ScratchFile& scratch, Report& r, const StageObserver& observer,
                ParallelFor* par) {
  prepare_run(s, in);
  const RunContext ctx{s.deck, s.dirs, s.locs, s.deck.ICOND != 0 ? &s.sys : nullptr, nullptr, par};
  const RealisationIo io{&r, &scratch, &observer};
  s.singular = !run_realisation(ctx, s.real, io, nullptr);
  if (s.singular) {
    r.end();
    return;
  }
  CHECKVEC(s.dirs, r);
  PRTOPT(s.deck, r);
  r.end();
}

int program_main(int argc, const char* const* argv) {
  // A file-size limit must show as a failed write, not kill the run; the
  // report goes out as bytes (binary standard output on Windows).
  platform::prepare_process();
  const CommandLine cl = parse_command_line(argc, argv);
  switch (cl.command) {
    case Command::Help:
      std::fputs(help_text(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case Command::Version:
      std::printf("%s\n", VERSION_TEXT);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case Command::UsageError:
      std::fprintf(stderr, "bandsim: %s\n%s\n", cl.error.c_str(), usage_line());
      return 2;
    case Command::Run:
      break;
  }
  const Options& opt = cl.options;
  const bool collect = !opt.export_dir.empty() || !opt.plots_dir.empty();
  // The scratch file outlives the try block: a run that ends before it has
  // written to it removes it (it created it, and it holds nothing).
  std::optional<ScratchFile> scratch_file;
  const auto fail = [&scratch_file](const char* prefix, const char* what, int status) {
    if (scratch_file) scratch_file->remove_if_unwritten();
    std::fflush(stdout);
    std::fprintf(stderr, "bandsim: %s%s\n", prefix, what);
    return status;
  };
  try {
    // Without INPUT the name is asked for, as in a run without arguments.
    const std::string name = obtain_input_name(opt.has_input ? &opt.input : nullptr, stdin, stdout);
    InputFile in(name);
    ScratchFile& scratch = scratch_file.emplace(opt.scratch);
    if (opt.ensemble) return run_ensemble(EnsembleJob{opt, name}, in, scratch);
    auto state = std::make_unique<RunState>();
    state->exports_asked = !opt.export_dir.empty();
    state->plots_asked = !opt.plots_dir.empty();

    // The exports and pictures: directories made before the run, fields
    // collected into fixed storage while the report is written, files
    // written after the report has ended.
    std::unique_ptr<FieldCollection> fields;
    StageObserver observer;
    if (collect) {
      if (!opt.export_dir.empty()) make_output_dir(opt.export_dir);
      if (!opt.plots_dir.empty()) make_output_dir(opt.plots_dir);
      fields = std::make_unique<FieldCollection>();
      observer = [f = fields.get()](const Deck& d, const Realisation& real, const StageView& v) {
        f->record(d, real.Z, v);
      };
    }

    // The threads of the run, started before it: the run allocates nothing.
    const int32_t threads = opt.threads > 0 ? opt.threads : std::min(platform::processor_count(), kClassicThreads);
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads);

    Report report(stdout, opt.plain ? ReportStyle::Plain : ReportStyle::Printer);
    try {
      run_phases(*state, in, scratch, report, observer, pool.get());
      report.flush();
    } catch (...) {
      // Keep what was written before the failure.
      try {
        report.flush();
      } catch (...) {
      }
      throw;
    }
    if (collect) {
      if (!opt.export_dir.empty()) write_exports(state->deck, *fields, opt.export_dir);
      if (!opt.plots_dir.empty()) {
        write_plots(state->deck, state->singular, *fields, ModelFunctions{&spherical, &ANISDIST},
                    RunSummary{name, options_text(opt), state->warnings.items()}, opt.plots_dir);
      }
    }
    return 0;
  } catch (const UsageFailure& f) {
    return fail("", f.what(), 2);
  } catch (const Failure& f) {
    return fail("", f.what(), 1);
  } catch (const std::exception& e) {
    return fail("internal error: ", e.what(), 1);
  }
}

}  // namespace bandsim
