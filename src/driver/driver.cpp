#include "bandsim/driver/driver.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/conditioning/deck_check.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"
#include "ensemble_run.hpp"

namespace bandsim {

namespace {

// Threads a classic run uses by default: its pieces (15 lines, rows of nodes)
// gain little beyond this.
constexpr int32_t kClassicThreads = 4;

}  // namespace

PreparedRun::PreparedRun(InputFile& in) : deck(READIN(in, warnings)) {}

PreparedRun prepare_run(InputFile& in, std::span<const OutputCheck> outputs, std::FILE* warn_out) {
  PreparedRun run(in);
  check_deck(run.deck, in.name(), run.warnings);
  for (const OutputCheck check : outputs) check(run.deck, in.name(), run.warnings);
  if (warn_out != nullptr) run.warnings.print_new(warn_out);
  run.dirs = SETLINES();
  run.locs = line_locations(run.deck, run.dirs);
  if (run.deck.conditioned()) {
    form_system(run.deck, run.system.emplace());
    // Known before the first page: the report will end at its message.
    if (run.system->singular()) {
      note_singular(run.deck, in.name(), run.warnings);
      if (warn_out != nullptr) run.warnings.print_new(warn_out);
    }
  }
  return run;
}

OutputChecks output_checks(const Options& opt) {
  OutputChecks c;
  if (!opt.export_dir.empty()) c.check[c.count++] = &export_warnings;
  if (!opt.plots_dir.empty()) c.check[c.count++] = &plot_warnings;
  return c;
}

void run_phases(const PreparedRun& run, Realisation& real, ScratchFile& scratch, Report& r,
                const StageObserver& observer, ParallelFor* par) {
  real.SEED = run.deck.SEED0;
  const RealisationIo io{&r, &scratch, &observer};
  if (!run_realisation(run.context(par), real, io, nullptr)) {
    r.end();
    return;
  }
  CHECKVEC(run.dirs, r);
  PRTOPT(run.deck, r);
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
      std::printf("%s\n", version_text().c_str());
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case Command::ThreadsAvailable:
      // The default --threads and what set it, for batch scripts and their
      // logs: "2 (SLURM_CPUS_PER_TASK=2)".
      try {
        const platform::ThreadChoice t = platform::available_threads();
        std::printf("%d (%s)\n", static_cast<int>(t.count), t.reason.c_str());
      } catch (const Failure& f) {
        std::fprintf(stderr, "bandsim: %s\n", f.what());
        return 1;
      }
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
    // The default threads, decided first: a BANDSIM_THREADS of the wrong
    // form is refused before anything is asked, opened or made.
    const int32_t available = opt.threads > 0 ? opt.threads : platform::available_threads().count;
    // Without INPUT the name is asked for, as in a run without arguments.
    const std::string name = obtain_input_name(opt.has_input ? &opt.input : nullptr, stdin, stdout);
    InputFile in(name);
    ScratchFile& scratch = scratch_file.emplace(opt.scratch);
    if (opt.ensemble) return run_ensemble(EnsembleJob{opt, name}, in, scratch);
    auto real = std::make_unique<Realisation>();
    std::unique_ptr<const PreparedRun> run;

    // The exports and pictures: directories made before the run, fields
    // collected into fixed storage while the report is written, files
    // written after the report has ended.
    std::unique_ptr<FieldCollection> fields;
    StageObserver observer;
    if (collect) {
      if (!opt.export_dir.empty()) make_output_dir(opt.export_dir);
      if (!opt.plots_dir.empty()) make_output_dir(opt.plots_dir);
      fields = std::make_unique<FieldCollection>();
      observer = [f = fields.get()](const Deck& d, const Realisation& r, const StageView& v) { f->record(d, r.Z, v); };
    }

    // The threads of the run, started before it: the run allocates nothing.
    const int32_t threads = opt.threads > 0 ? opt.threads : std::min(available, kClassicThreads);
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads);

    Report report(stdout, opt.plain ? ReportStyle::Plain : ReportStyle::Printer);
    try {
      run = std::make_unique<const PreparedRun>(prepare_run(in, output_checks(opt).span()));
      run_phases(*run, *real, scratch, report, observer, pool.get());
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
      if (!opt.export_dir.empty()) write_exports(run->deck, *fields, opt.export_dir);
      if (!opt.plots_dir.empty()) {
        write_plots(run->deck, run->singular(), *fields,

                    RunSummary{name, options_text(opt), run->warnings.items()}, opt.plots_dir);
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
