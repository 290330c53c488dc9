// An ensemble run: many realisations of one deck, computed in parallel and
// written in order, then their summaries.
//
// Realisation k + 1 begins with the generator state realisation k ends
// with. A realisation makes the same number of draws whatever its seed (15
// x NRAND per variable, plus one per node of each variable with spatial
// noise), so the beginning seed of realisation k is 16807^((k - 1) D) x
// SEED0 mod (2^31 - 1) and any realisation can be computed without the ones
// before it. Workers take realisations in order, each into a slot of a
// bounded ring; the main thread takes the slots in order and writes the
// reports, the realisation files and the summaries, so every output is the
// same for any number of threads.
#include "bandsim/driver/pool.hpp"
#include "ensemble_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bandsim/ensemble/accumulate.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/ensemble/files.hpp"
#include "bandsim/ensemble/summary_pages.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/models/classic.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/transform/transform.hpp"

namespace bandsim {

namespace {

// ---- signals ------------------------------------------------------------------

// A stopping signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes the files
// still being written and ends the process at once; every file under its
// final name was renamed there whole. The scratch file is written only
// after the last realisation: stopped before that, the run removes it too,
// if it is still the empty file the run created.
extern "C" void stop_on_signal(int sig) {
  remove_part_files();
  remove_unwritten_file();
  platform::exit_now(128 + sig);
}

void catch_stop_signals() { platform::catch_stop_signals(stop_on_signal); }

// ---- the sequence of realisations ------------------------------------------------

// Draws of one realisation of the deck: the white noise of every line of
// every variable, and the spatial noise.
uint64_t draws_per_realisation(const Deck& d) {
  uint64_t n = 0;
  for (int32_t K = 1; K <= d.NVAR; ++K) {
    n += static_cast<uint64_t>(NLINES) * static_cast<uint64_t>(line_constants(d, K).NRAND);
    n += static_cast<uint64_t>(noise_draws(d, K));
  }
  return n;
}

// ---- progress -------------------------------------------------------------------

// One line on a terminal's standard error, redrawn at most ten times a
// second and cleared at the end; nothing when standard error is not a
// terminal.
class Progress {
 public:
  explicit Progress(int32_t total) : total_(total), on_(platform::stderr_is_terminal()) {
    start_ = std::chrono::steady_clock::now();
  }
  ~Progress() { clear(); }

  void update(int32_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double rate = secs > 0.0 ? done / secs : 0.0;
    char buf[160];
    int n = 0;
    if (rate > 0.0) {
      const double left = (total_ - done) / rate;
      n = std::snprintf(buf, sizeof buf, "\rbandsim: %d of %d realisations, %.1f per second, %.0f s left ", done,
                        total_, rate, left);
    } else {
      n = std::snprintf(buf, sizeof buf, "\rbandsim: %d of %d realisations ", done, total_);
    }
    if (n > 0) {
      width_ = std::max(width_, n);
      std::fwrite(buf, 1, static_cast<std::size_t>(n), stderr);
      std::fflush(stderr);
      shown_ = true;
    }
  }

  void clear() {
    if (!on_ || !shown_) return;
    std::string blank(static_cast<std::size_t>(width_) + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  int32_t total_;
  bool on_;
  bool shown_ = false;
  int width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// ---- writing -----------------------------------------------------------------------

void write_stdout(const std::string& bytes) {
  if (bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    const int e = errno != 0 ? errno : EIO;
    throw Failure(std::string("standard output: write failed: ") + std::strerror(e));
  }
}

// A field as NetCDF takes it: rows from north, x fastest.
void to_rows(const SlabView& f, std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(f.NROW) * static_cast<std::size_t>(f.NCOL));
  for (int32_t r = 1; r <= f.NROW; ++r)
    for (int32_t c = 1; c <= f.NCOL; ++c) out[static_cast<std::size_t>((r - 1) * f.NCOL + (c - 1))] = f.z(r, c);
}

// The summaries of variable k that ensemble.nc holds, with the map of each.
struct NcSummaryMap {
  NcSummaryVar var;
  int32_t k = 0;
  enum { Mean, Variance, Quantile, Exceed } what = Mean;
  std::size_t index = 0;
};

std::vector<NcSummaryMap> nc_summaries(const Deck& d, const EnsembleRequest& req) {
  std::vector<NcSummaryMap> out;
  std::vector<std::string> names;
  const auto add = [&](int32_t k, const std::string& text, const std::string& long_name, decltype(NcSummaryMap::what) w,
                       std::size_t index) {
    const std::string name = nc_name("var" + std::to_string(k) + "_" + text);
    if (std::find(names.begin(), names.end(), name) != names.end()) return;  // the same text given twice
    names.push_back(name);
    out.push_back(NcSummaryMap{NcSummaryVar{name, long_name}, k, w, index});
  };
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    const std::string of = " of variable " + std::to_string(k);
    add(k, "mean", "mean over the realisations (E-type)" + of, NcSummaryMap::Mean, 0);
    add(k, "variance", "variance over the realisations (divided by N)" + of, NcSummaryMap::Variance, 0);
    for (std::size_t q = 0; q < req.quantiles.size(); ++q) {
      add(k, "q" + req.quantile_text[q], "quantile " + req.quantile_text[q] + " over the realisations" + of,
          NcSummaryMap::Quantile, q);
    }
    std::size_t applying = 0;
    for (std::size_t t = 0; t < req.thresholds.size(); ++t) {
      const EnsembleRequest::Threshold& th = req.thresholds[t];
      if (th.var != 0 && th.var != k) continue;
      add(k, "p>" + th.text, "probability that the value exceeds " + th.text + of, NcSummaryMap::Exceed, applying);
      ++applying;
    }
  }
  return out;
}

const NodeMap& summary_map(const EnsembleSummary& s, const NcSummaryMap& m) {
  const VariableSummary& v = s.vars[static_cast<std::size_t>(m.k - 1)];
  switch (m.what) {
    case NcSummaryMap::Mean:
      return v.mean;
    case NcSummaryMap::Variance:
      return v.variance;
    case NcSummaryMap::Quantile:
      return v.quantile[m.index];
    case NcSummaryMap::Exceed:
      break;
  }
  return v.exceed[m.index];
}

NcLayout nc_layout(const Deck& d, const EnsembleRequest& req, const std::vector<NcSummaryMap>& sums,
                   const std::string& input, const std::string& options) {
  NcLayout l;
  l.nreal = req.count;
  l.ny = d.NROW;
  l.nx = d.NCOL;
  for (int32_t c = 1; c <= d.NCOL; ++c) l.x.push_back(node_east(d, c));
  for (int32_t r = 1; r <= d.NROW; ++r) l.y.push_back(node_north(d, r));
  for (int32_t j = 0; j < req.count; ++j) l.realization.push_back(req.first + j);
  const char* stage = d.ICOND != 0 ? "conditioned" : "transformed";
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    l.var_names.push_back("var" + std::to_string(k));
    l.var_long_names.push_back(std::string(stage) + " field of variable " + std::to_string(k));
  }
  for (const NcSummaryMap& m : sums) l.summaries.push_back(m.var);
  const auto text = [&l](const char* name, const std::string& value) { l.global.push_back({name, value, false, 0}); };
  const auto number = [&l](const char* name, double value) { l.global.push_back({name, "", true, value}); };
  text("input_file", input);
  text("options", options);
  text("stage", stage);
  text("transformation", d.ITRANS == 1 ? "Hermite" : "linear");
  number("nrow", d.NROW);
  number("ncol", d.NCOL);
  number("dx", d.DX);
  number("dy", d.DY);
  number("xmin", d.XMIN);
  number("ymax", d.YMAX);
  number("seed", d.SEED0);
  number("first_realization", req.first);
  number("realizations", req.count);
  number("conditioning_data", d.NDATA);
  return l;
}

// The model's variogram at the lag classes of a conditioned variable.
void fill_model(const Deck& d, EnsembleSummary& s) {
  if (d.ICOND == 0) return;
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    v.has_model = true;
    for (int32_t L = 1; L <= NLAG; ++L) {
      const float h = static_cast<float>(L * v.LAGINC) * d.DX;
      v.gam_model[static_cast<std::size_t>(L - 1)] =
          models::model_variogram(d.VMODEL[static_cast<std::size_t>(k - 1)], h);
    }
  }
}

// ---- the ring of realisations ---------------------------------------------------

struct Slot {
  int32_t j = -1;
  bool ready = false;
  std::string report;
  RealisationOutcome outcome{};
  std::string gslib;
  std::exception_ptr error;
};

// Realisation j goes through three hands in order: a worker fills slot
// j % S, the main thread prints its report and adds it to the summaries,
// the file thread (when there are files) appends it to the files; then the
// slot is free for realisation j + S.
struct Ring {
  std::mutex m;
  std::condition_variable ready;   // a slot was filled
  std::condition_variable summed;  // the main thread is done with a slot
  std::condition_variable space;   // a slot was freed
  int32_t next = 0;                // the next realisation to claim
  int32_t accumulated = 0;         // realisations the main thread is done with
  int32_t consumed = 0;            // realisations whose slots are free again
  bool stop = false;
  std::exception_ptr file_error;  // what stopped the file thread
  std::vector<std::unique_ptr<Slot>> slots;
};

}  // namespace

int run_ensemble(const EnsembleJob& job, InputFile& in, ScratchFile& scratch) {
  const Options& opt = job.options;
  catch_stop_signals();

  const auto state = std::make_unique<const PreparedRun>(prepare_run(in, output_checks(opt).span()));
  const Deck& d = state->deck;
  EnsembleRequest req = opt.request;
  const int32_t N = req.count;
  const int32_t K = req.first;
  const ReportStyle style = opt.plain ? ReportStyle::Plain : ReportStyle::Printer;

  const std::size_t need = ensemble_memory_bytes(d, req);
  if (need > kMemoryBound) {
    throw UsageFailure("the quantiles of " + std::to_string(N) + " realisations of this deck need " +
                       std::to_string(need >> 20) + " MiB, more than the " + std::to_string(kMemoryBound >> 20) +
                       " MiB allowed: run fewer realisations at a time (--realisations with --first, one piece "
                       "after another or on several machines)");
  }

  const uint64_t D = draws_per_realisation(d);
  const auto seed_of = [&](int32_t j) {
    return lehmer_jump(d.SEED0, (static_cast<uint64_t>(K) - 1u + static_cast<uint64_t>(j)) * D);
  };
  const RunContext base_ctx = state->context();
  const bool collect = !opt.export_dir.empty() || !opt.plots_dir.empty();
  if (!opt.export_dir.empty()) make_output_dir(opt.export_dir);
  if (!opt.plots_dir.empty()) make_output_dir(opt.plots_dir);
  auto fields = std::make_unique<FieldCollection>();
  const StageObserver observer = [f = fields.get()](const Deck& dd, const Realisation& real, const StageView& v) {
    f->record(dd, real.Z, v);
  };
  const RunSummary info{job.input_name, options_text(opt), state->warnings.items()};

  // A singular system ends the run after the first realisation's report,
  // as a classic run of its seed ends: there is no ensemble.
  if (state->singular()) {
    auto real0 = std::make_unique<Realisation>();
    real0->SEED = seed_of(0);
    Report r(stdout, style);
    RealisationIo io{&r, &scratch, collect ? &observer : nullptr};
    run_realisation(base_ctx, *real0, io, nullptr);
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
  const int32_t threads = opt.threads > 0 ? opt.threads : platform::processor_count();
  std::unique_ptr<WorkerPool> phases;
  if (threads > 1) phases = std::make_unique<WorkerPool>(threads);
  std::unique_ptr<WeightTable> weights;
  if (d.ICOND != 0) {
    weights = std::make_unique<WeightTable>();
    form_weights(d, *state->system, *weights, phases.get());
  }
  const RunContext ctx{d, state->dirs, state->locs, base_ctx.sys, weights.get()};

  // The files that grow with the ensemble, opened before it runs.
  std::unique_ptr<RealisationFileWriter> gslib;
  std::unique_ptr<NetcdfSink> nc;
  std::vector<NcSummaryMap> nc_sums;
  if (!opt.export_dir.empty()) {
    gslib = std::make_unique<RealisationFileWriter>(opt.export_dir, d, K, N);
    nc_sums = nc_summaries(d, req);
    nc = std::make_unique<NetcdfSink>(opt.export_dir + "/ensemble.nc",
                                      nc_layout(d, req, nc_sums, job.input_name, options_text(opt)));
  }

  const int32_t T = std::clamp(threads, 1, N);
  Ring ring;
  const int32_t S = std::min(N, 2 * T);
  for (int32_t i = 0; i < S; ++i) ring.slots.push_back(std::make_unique<Slot>());
  auto last_lines = std::make_unique<LineSet>();

  const auto work = [&] {
    platform::prepare_thread();
    auto real = std::make_unique<Realisation>();
    for (;;) {
      int32_t j = 0;
      {
        std::unique_lock<std::mutex> lock(ring.m);
        ring.space.wait(lock, [&] { return ring.stop || ring.next >= N || ring.next < ring.consumed + S; });
        if (ring.stop || ring.next >= N) return;
        j = ring.next++;
      }
      Slot& slot = *ring.slots[static_cast<std::size_t>(j % S)];
      try {
        real->SEED = seed_of(j);
        const bool with_report = j == 0 || opt.all_reports;
        std::optional<Report> rep;
        if (with_report) rep.emplace(style);
        const RealisationIo io{with_report ? &*rep : nullptr, nullptr, j == 0 && collect ? &observer : nullptr};
        LastStage last;
        run_realisation(ctx, *real, io, &last);
        if (with_report) {
          CHECKVEC(state->dirs, *rep);
          PRTOPT(d, *rep);
          rep->end();
          slot.report = rep->bytes();
        } else {
          slot.report.clear();
        }
        slot.outcome.number = K + j;
        slot.outcome.fields = real->Z;
        slot.outcome.vario = last.vario;
        if (gslib) RealisationFileWriter::format(d, slot.outcome, slot.gslib);
        if (j == N - 1) *last_lines = real->lines;
        slot.error = nullptr;
      } catch (...) {
        slot.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(ring.m);
        slot.j = j;
        slot.ready = true;
      }
      ring.ready.notify_all();
    }
  };

  // The file thread: realisations in order into realisations.gslib and
  // ensemble.nc, so that the main thread only prints and sums.
  const bool files = gslib != nullptr || nc != nullptr;
  const auto write_files = [&] {
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(d.NVAR));
    std::vector<const float*> ptrs(static_cast<std::size_t>(d.NVAR));
    try {
      for (int32_t j = 0; j < N; ++j) {
        {
          std::unique_lock<std::mutex> lock(ring.m);
          ring.summed.wait(lock, [&] { return ring.stop || ring.accumulated > j; });
          if (ring.stop) return;
        }
        const Slot& slot = *ring.slots[static_cast<std::size_t>(j % S)];
        if (gslib) gslib->append_formatted(K + j, slot.gslib);
        if (nc) {
          for (int32_t k = 1; k <= d.NVAR; ++k) {
            to_rows(slot.outcome.fields.slab(k, d.NROW, d.NCOL), rows[static_cast<std::size_t>(k - 1)]);
            ptrs[static_cast<std::size_t>(k - 1)] = rows[static_cast<std::size_t>(k - 1)].data();
          }
          nc->put_realisation(j, ptrs);
        }
        {
          std::lock_guard<std::mutex> lock(ring.m);
          ring.consumed = j + 1;
        }
        ring.space.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(ring.m);
        ring.file_error = std::current_exception();
        ring.stop = true;
      }
      ring.ready.notify_all();
      ring.space.notify_all();
    }
  };

  std::vector<std::thread> pool;
  std::thread file_thread;
  // Whatever ends the loop below, the workers and the file thread stop and
  // are joined first.
  struct Joiner {
    Ring& ring;
    std::vector<std::thread>& pool;
    std::thread& file_thread;
    void join() {
      {
        std::lock_guard<std::mutex> lock(ring.m);
        ring.stop = true;
      }
      ring.space.notify_all();
      ring.summed.notify_all();
      for (std::thread& t : pool) {
        if (t.joinable()) t.join();
      }
      if (file_thread.joinable()) file_thread.join();
    }
    ~Joiner() { join(); }
  } joiner{ring, pool, file_thread};
  for (int32_t t = 0; t < T; ++t) pool.emplace_back(work);
  if (files) file_thread = std::thread(write_files);

  Progress progress(N);
  for (int32_t j = 0; j < N; ++j) {
    Slot& slot = *ring.slots[static_cast<std::size_t>(j % S)];
    {
      std::unique_lock<std::mutex> lock(ring.m);
      const auto arrived = [&] { return (slot.ready && slot.j == j) || ring.file_error != nullptr; };
      while (!arrived()) {
        if (!ring.ready.wait_for(lock, std::chrono::milliseconds(100), arrived)) {
          lock.unlock();
          progress.update(j);
          lock.lock();
        }
      }
      if (ring.file_error) std::rethrow_exception(ring.file_error);
    }
    if (slot.error) std::rethrow_exception(slot.error);
    write_stdout(slot.report);
    acc.add(slot.outcome);
    {
      std::lock_guard<std::mutex> lock(ring.m);
      slot.ready = false;
      ring.accumulated = j + 1;
      if (!files) ring.consumed = j + 1;
    }
    if (files) {
      ring.summed.notify_one();
    } else {
      ring.space.notify_all();
    }
    progress.update(j + 1);
  }
  if (file_thread.joinable()) file_thread.join();
  if (ring.file_error) std::rethrow_exception(ring.file_error);
  progress.clear();

  // The scratch file as the classic run of the last realisation leaves it:
  // the lines of its last pass.
  scratch.rewind();
  for (int32_t L = 1; L <= NLINES; ++L) scratch.write_record(last_lines->line(L), d.NGMAX);

  EnsembleSummary summary = acc.finish(phases.get());
  fill_model(d, summary);
  {
    Report r(stdout, style);
    ENSPAGES(d, summary, r);
    r.end();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw Failure(std::string("standard output: write failed: ") + std::strerror(errno != 0 ? errno : EIO));
  }

  if (!opt.export_dir.empty()) {
    write_exports(d, *fields, opt.export_dir);
    write_ensemble_exports(d, summary, opt.export_dir);
    gslib->commit();
    std::vector<float> map;
    for (std::size_t i = 0; i < nc_sums.size(); ++i) {
      to_rows(summary_map(summary, nc_sums[i]).view_of(d.NROW, d.NCOL), map);
      nc->put_summary(static_cast<int32_t>(i), map.data());
    }
    nc->commit();
  }
  if (!opt.plots_dir.empty()) {
    write_plots(d, false, *fields, info, opt.plots_dir, &summary);
  }
  return 0;
}

}  // namespace bandsim
