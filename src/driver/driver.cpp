#include "bandsim/driver.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "bandsim/conditioning.hpp"
#include "bandsim/export.hpp"
#include "bandsim/failure.hpp"
#include "bandsim/input.hpp"
#include "bandsim/lines.hpp"
#include "bandsim/options.hpp"
#include "bandsim/pages.hpp"
#include "bandsim/pictures.hpp"
#include "bandsim/random.hpp"

namespace bandsim {

namespace {

void report_field(RunState& s, Report& r, const StageObserver& observer, Stage stage, int32_t slab,
                  int32_t var, int32_t var2, float& FMEAN, float& FVAR, bool map) {
  if (map) SIMMAP(s.t, r, slab);
  VARIO(s.t, r, FMEAN, FVAR, slab);
  if (observer) observer(s, StageView{stage, slab, var, var2, FMEAN, FVAR});
}

}  // namespace

void run_phases(RunState& s, InputFile& in, ScratchFile& scratch, Report& r,
                const StageObserver& observer) {
  Tables& t = s.t;
  SETLINES(t);
  READIN(t, in, s.NDATA, s.NTEST);
  t.NDATA = s.NDATA;
  t.NTEST = s.NTEST;
  t.SEED0 = t.SEED;
  t.NGMAX = compute_NGMAX(t);

  float FMEAN = 0.0f;
  float FVAR = 0.0f;
  const int32_t nvar = t.NVAR;
  for (int32_t IVAR = 1; IVAR <= nvar; ++IVAR) {
    TBPASS(t, r, scratch, IVAR, t.SEED0);
    report_field(s, r, observer, Stage::Raw, IVAR, IVAR, 0, FMEAN, FVAR, true);
    TRANSFORM(t, FMEAN, FVAR, IVAR);
    report_field(s, r, observer, Stage::Transformed, IVAR, IVAR, 0, FMEAN, FVAR, true);
  }

  if (t.ICOND != 0) {
    CONDSIM(t, r, s.blk, s.NDATA, s.PIVPRD);
    if (s.PIVPRD == 0.0f) {
      s.singular = true;
      r.end();
      return;
    }
    CONDOUT(t, r, s.NDATA);
    for (int32_t I = 1; I <= t.NVAR; ++I) {
      report_field(s, r, observer, Stage::Conditioned, I, I, 0, FMEAN, FVAR, true);
    }
    if (t.ITEST > 0) TESTOUT(t, r, s.NTEST);
    const int32_t sum = t.NVAR + 1;
    for (int32_t I = 1; I <= t.NVAR; ++I) {
      for (int32_t J = I + 1; J <= t.NVAR; ++J) {
        for (int32_t row = 1; row <= t.NROW; ++row) {
          for (int32_t col = 1; col <= t.NCOL; ++col) {
            t.zgrid(row, col, sum) = t.zgrid(row, col, I) + t.zgrid(row, col, J);
          }
        }
        report_field(s, r, observer, Stage::PairSum, sum, I, J, FMEAN, FVAR, false);
      }
    }
  }

  CHECKVEC(t, r);
  PRTOPT(t, r);
  r.end();
}

int program_main(int argc, const char* const* argv) {
  // A file-size limit must show as a failed write, not kill the run.
  std::signal(SIGXFSZ, SIG_IGN);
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
  try {
    // Without INPUT the name is asked for, as in a run without arguments.
    const char* const args[2] = {argc > 0 && argv[0] != nullptr ? argv[0] : "bandsim", opt.input.c_str()};
    const std::string name = obtain_input_name(opt.has_input ? 2 : 1, args, stdin, stdout);
    InputFile in(name);
    ScratchFile scratch("TEMP.DAT");
    auto state = std::make_unique<RunState>();

    // The exports and pictures: directories made before the run, fields
    // collected into fixed storage while the report is written, files
    // written after the report has ended.
    std::unique_ptr<FieldCollection> fields;
    StageObserver observer;
    if (collect) {
      if (!opt.export_dir.empty()) make_output_dir(opt.export_dir);
      if (!opt.plots_dir.empty()) make_output_dir(opt.plots_dir);
      fields = std::make_unique<FieldCollection>();
      observer = [f = fields.get()](const RunState& s, const StageView& v) { f->record(s, v); };
    }

    Report report(stdout, opt.plain ? ReportStyle::Plain : ReportStyle::Printer);
    try {
      run_phases(*state, in, scratch, report, observer);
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
      if (!opt.export_dir.empty()) write_exports(state->t, *fields, opt.export_dir);
      if (!opt.plots_dir.empty()) {
        write_plots(*state, *fields, ModelFunctions{&COVAR, &ANISDIST}, RunSummary{name, options_text(opt)},
                    opt.plots_dir);
      }
    }
    return 0;
  } catch (const Failure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "bandsim: %s\n", f.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "bandsim: internal error: %s\n", e.what());
    return 1;
  }
}

}  // namespace bandsim
