// An ensemble run: many realisations of one deck, then their summaries.
//
// Realisation k begins at realisation_seed (random.hpp), so any of them can
// be computed without the ones before it. Workers compute the realisations
// into the slots of an ordered ring (ordered_ring.hpp); this thread takes
// them in order, prints their reports and sums them, and a thread of its
// own appends them to the files that grow with the ensemble, so every
// output is the same for any number of threads.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/ensemble/accumulate.hpp"
#include "bandsim/ensemble/files.hpp"
#include "bandsim/ensemble/model_curve.hpp"
#include "bandsim/ensemble/ordered_ring.hpp"
#include "bandsim/ensemble/progress.hpp"
#include "bandsim/ensemble/stop.hpp"
#include "bandsim/ensemble/streams.hpp"
#include "bandsim/ensemble/summary_pages.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/output/outfile.hpp"
#include "bandsim/output/partial.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/platform/threads.hpp"
#include "bandsim/random/random.hpp"
#include "ensemble_run.hpp"
#include "partial_classic.hpp"

namespace bandsim {

namespace {

[[noreturn]] void stdout_failed() {
  throw Failure(std::string("standard output: write failed: ") + std::strerror(errno != 0 ? errno : EIO));
}

void write_stdout(const std::string& bytes) {
  if (bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) stdout_failed();
}

void check_memory(const Deck& d, const EnsembleRequest& req) {
  const std::size_t need = ensemble_memory_bytes(d, req);
  if (need <= kMemoryBound) return;
  throw UsageFailure("the quantiles of " + std::to_string(req.count) + " realisations of this deck need " +
                     std::to_string(need >> 20) + " MiB, more than the " + std::to_string(kMemoryBound >> 20) +
                     " MiB allowed: run fewer realisations at a time (--realisations with --first, one piece "
                     "after another or on several machines)");
}

// Where the realisations go as they are taken: the report, the summaries,
// the growing files, and the first realisation's fields for the exports
// and pictures.
struct Sinks {
  ReportStyle style;
  bool all_reports = false;
  const StageObserver* observer = nullptr;  // the first realisation's fields
  EnsembleAccumulator& acc;
  EnsembleStreams* streams = nullptr;
  // A task of a split ensemble: its realisations as the merge takes them
  // in, and the reports one run of the whole ensemble prints (the first
  // realisation's when whole_first_report).
  std::vector<unsigned char>* part = nullptr;
  std::string* part_reports = nullptr;
  bool whole_first_report = false;
  const Deck* deck = nullptr;
  int32_t part_realisations = 0;
};

// One realisation on its way through the ring.
struct Slot {
  Realisation real;
  std::string report;
  RealisationOutcome outcome;
  std::string gslib;
};

// Runs the N realisations of the request through the sinks and returns the
// lines of the last one's last pass.
std::unique_ptr<LineSet> run_realisations(const RunContext& ctx, const LineDirections& dirs, const EnsembleRequest& req,
                                          int32_t threads, Sinks& out) {
  const Deck& d = ctx.deck;
  const uint64_t draws = realisation_draws(realisation_draws_of(d));
  const int32_t N = req.count;
  const int32_t workers = std::clamp(threads, 1, N);
  const OrderedRing ring(N, workers, OrderedRing::default_slots(N, workers));
  std::vector<std::unique_ptr<Slot>> slots;
  for (int32_t s = 0; s < ring.slots(); ++s) slots.push_back(std::make_unique<Slot>());
  auto last_lines = std::make_unique<LineSet>();

  const auto make = [&](int32_t j, int32_t s) {
    Slot& slot = *slots[static_cast<std::size_t>(s)];
    slot.real.SEED = realisation_seed(d.SEED0, draws, static_cast<int64_t>(req.first) + j);
    const bool with_report = j == 0 || out.all_reports;
    std::optional<Report> rep;
    if (with_report) rep.emplace(out.style);
    const RealisationIo io{with_report ? &*rep : nullptr, nullptr, j == 0 ? out.observer : nullptr};
    LastStage last;
    run_realisation(ctx, slot.real, io, &last);
    slot.report.clear();
    if (with_report) {
      CHECKVEC(dirs, *rep);
      PRTOPT(d, *rep);
      rep->end();
      slot.report = rep->bytes();
    }
    slot.outcome.number = req.first + j;
    slot.outcome.fields = slot.real.Z;
    slot.outcome.vario = last.vario;
    if (out.streams != nullptr) out.streams->format(slot.outcome, slot.gslib);
    if (j == N - 1) *last_lines = slot.real.lines;
  };
  Progress progress(N);
  std::vector<OrderedRing::Take> stages;
  stages.push_back([&](int32_t j, int32_t s) {
    const Slot& slot = *slots[static_cast<std::size_t>(s)];
    write_stdout(slot.report);
    out.acc.add(slot.outcome);
    if (out.part != nullptr) {
      save_outcome(*out.deck, slot.outcome, *out.part);
      ++out.part_realisations;
      if (out.all_reports || (j == 0 && out.whole_first_report)) *out.part_reports += slot.report;
    }
    note_realisations_done(j + 1);
    progress.update(j + 1);
  });
  if (out.streams != nullptr) {
    stages.push_back([&](int32_t, int32_t s) {
      const Slot& slot = *slots[static_cast<std::size_t>(s)];
      out.streams->append(slot.outcome, slot.gslib);
    });
  }
  ring.run(make, stages, [&](int32_t j) { progress.update(j); });
  progress.clear();
  return last_lines;
}

// The bytes of the input file, read once more from its start.
std::string input_bytes(InputFile& in) {
  std::FILE* f = in.stream();
  std::string bytes;
  if (f == nullptr || std::fseek(f, 0, SEEK_SET) != 0)
    throw UsageFailure(in.name() + ": --slice needs an input file it can read again (not a pipe)");
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  if (std::ferror(f)) throw Failure(in.name() + ": cannot read again: " + std::strerror(errno != 0 ? errno : EIO));
  return bytes;
}

}  // namespace

int run_ensemble(const EnsembleJob& job, InputFile& in, ScratchFile& scratch) {
  const Options& opt = job.options;
  // A task of a split ensemble runs its block of the realisations.
  EnsembleRequest req = opt.request;
  if (opt.slice.given()) {
    const SliceBlock b = slice_block(opt.slice.index, opt.slice.count, req.count);
    req.first = opt.request.first + static_cast<int32_t>(b.offset);
    req.count = static_cast<int32_t>(b.size);
  }
  const ReportStyle style = opt.plain ? ReportStyle::Plain : ReportStyle::Printer;
  catch_ensemble_stops(req.count);

  // Prepare: the deck, what every realisation shares, the checks.
  const auto state = std::make_unique<const PreparedRun>(prepare_run(in, output_checks(opt).span()));
  const Deck& d = state->deck;
  check_memory(d, req);
  const RunSummary info{job.input_name, options_text(opt), state->warnings.items()};

  // Open the outputs: the directories, the first realisation's fields.
  if (!opt.export_dir.empty()) make_output_dir(opt.export_dir);
  if (!opt.plots_dir.empty()) make_output_dir(opt.plots_dir);
  auto fields = std::make_unique<FieldCollection>();
  const StageObserver observer = [f = fields.get()](const Deck& dd, const Realisation& real, const StageView& v) {
    f->record(dd, real.Z, v);
  };
  const bool collect = !opt.export_dir.empty() || !opt.plots_dir.empty();
  const RunContext first_ctx = state->context();

  // A task keeps the input's bytes for the merge.
  ClassicRun part_run;
  if (opt.slice.given()) part_run = classic_run_of(opt, job.input_name, input_bytes(in));

  // A singular system ends the run after the first realisation's report,
  // as a classic run of its seed ends: there is no ensemble.
  if (state->singular()) {
    if (opt.slice.given())
      throw UsageFailure(job.input_name +
                         ": the co-kriging matrix is singular, so the run is one report and no "
                         "ensemble: it cannot be split with --slice");
    auto real0 = std::make_unique<Realisation>();
    real0->SEED = realisation_seed(d.SEED0, realisation_draws(realisation_draws_of(d)), req.first);
    Report r(stdout, style);
    RealisationIo io{&r, &scratch, collect ? &observer : nullptr};
    run_realisation(first_ctx, *real0, io, nullptr);
    r.end();
    if (!opt.export_dir.empty()) write_exports(d, *fields, opt.export_dir);
    if (!opt.plots_dir.empty()) {
      write_plots(d, true, *fields, info, opt.plots_dir);
    }
    return 0;
  }

  EnsembleAccumulator acc(d, req);
  // The threads of the phases before and after the realisations (the
  // weights of the nodes, the summaries), which share out independent
  // pieces; the realisations themselves run on workers of their own.
  const int32_t threads = opt.threads > 0 ? opt.threads : platform::available_threads().count;
  const std::unique_ptr<WorkerPool> phases = phase_pool(threads);
  const std::unique_ptr<WeightTable> weights = node_weights(d, *state->system, phases.get());
  const RunContext ctx{d, state->dirs, state->locs, first_ctx.sys, weights.get()};
  std::unique_ptr<EnsembleStreams> streams;
  if (!opt.export_dir.empty()) {
    streams = std::make_unique<EnsembleStreams>(opt.export_dir, d, req, job.input_name, options_text(opt));
  }

  // Run the realisations.
  Sinks sinks{style, opt.all_reports, collect ? &observer : nullptr, acc, streams.get()};
  std::vector<unsigned char> part_realisations;
  std::string part_reports;
  if (opt.slice.given()) {
    sinks.part = &part_realisations;
    sinks.part_reports = &part_reports;
    sinks.whole_first_report = opt.slice.index == 0;
    sinks.deck = &d;
  }
  const std::unique_ptr<LineSet> last_lines = run_realisations(ctx, state->dirs, req, threads, sinks);
  // The scratch file as the classic run of the last realisation leaves it:
  // the lines of its last pass.
  scratch.rewind();
  for (int32_t L = 1; L <= NLINES; ++L) scratch.write_record(last_lines->line(L), d.NGMAX);

  // Summarise.
  EnsembleSummary summary = acc.finish(phases.get());
  fill_model(d, summary);
  {
    Report r(stdout, style);
    ENSPAGES(d, summary, r);
    r.end();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) stdout_failed();

  // Write the files.
  if (!opt.export_dir.empty()) {
    write_exports(d, *fields, opt.export_dir);
    write_ensemble_exports(d, summary, opt.export_dir);
    streams->commit(summary);
  }
  if (!opt.plots_dir.empty()) {
    write_plots(d, false, *fields, info, opt.plots_dir, &summary);
  }
  // A task's partial summary, the last file it writes.
  if (opt.slice.given()) {
    std::vector<unsigned char> payload;
    ByteWriter w(payload);
    w.blob(part_run.bytes);
    w.str(part_reports);
    w.u64(static_cast<uint64_t>(sinks.part_realisations));
    w.bytes(part_realisations.data(), part_realisations.size());
    PartialHeader h;
    h.engine = PartialEngine::Classic;
    h.run_hash = part_run.hash;
    h.index = static_cast<uint64_t>(opt.slice.index);
    h.count = static_cast<uint64_t>(opt.slice.count);
    h.first = static_cast<uint64_t>(req.first);
    h.size = static_cast<uint64_t>(req.count);
    write_partial_file(opt.export_dir.empty() ? opt.plots_dir : opt.export_dir, h, payload);
  }
  return 0;
}

std::unique_ptr<WorkerPool> phase_pool(int32_t threads) {
  if (threads > 1) return std::make_unique<WorkerPool>(threads);
  return nullptr;
}

std::unique_ptr<WeightTable> node_weights(const Deck& d, const CokrigingSystem& s, WorkerPool* phases) {
  if (!d.conditioned()) return nullptr;
  auto weights = std::make_unique<WeightTable>();
  form_weights(d, s, *weights, phases);
  return weights;
}

}  // namespace bandsim
