/*
 * Runs the simulate command: it turns the command line and a run file into a FieldRun, checks that
 * against the machine's memory and hands the realisations to a sink in order. simulate_main sets
 * up conditioning, pool, points and sink, then calls run_simulation, where a producer thread fills
 * slots of buffers and the calling thread empties them. A mutex guards the record of which slots
 * are full, and the signal handler shares only g_stop with the rest. A split run must be recorded
 * by slice_output_of before its range is narrowed to one block.
 */
#include "bandsim/field/simulate_command.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/field/kriging_setup.hpp"
#include "bandsim/field/output.hpp"
#include "bandsim/field/runfile.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"
#include "bandsim/stats/node_summaries.hpp"
#include "command_line.hpp"
#include "condition.hpp"
#include "points_output.hpp"

namespace bandsim::field {

namespace {

constexpr const char* kUsage =
    "usage: bandsim simulate RUN.toml [--realisations N] [--first K | --slice I/N] [--threads T] [--output DIR]";

// ---- signals ------------------------------------------------------------------

// The first stopping signal asks the run to stop (it abandons its sink once
// the current hand-over has returned); a second one ends the process at once.
std::atomic<int> g_stop{0};

extern "C" void stop_simulation(int sig) {
  // exchange returns the value before this signal: 0 for the first, which is only stored, and
  // non-zero for the second. A second SIGINT (2) therefore exits with 130.
  if (g_stop.exchange(sig) != 0) platform::exit_now(128 + sig);
}

// ---- progress -------------------------------------------------------------------

// One line on a terminal's standard error, redrawn at most ten times a second
// and cleared at the end; nothing when standard error is not a terminal.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), on_(platform::stderr_is_terminal()) {}
  ~Progress() { clear(); }
  void update(int64_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once because shown_ is still false, and the last realisation is
    // drawn however soon it follows the one before.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    // A rate of 0 selects the shorter text below, which avoids dividing by it. With 20 of 100 done
    // after 10 s the rate is 2.00 and 80 / 2 gives 40 s left.
    const double rate = secs > 0.0 ? static_cast<double>(done) / secs : 0.0;
    char buf[160];
    const int n = rate > 0.0 ? std::snprintf(buf, sizeof buf,
                                             "\rbandsim: %lld of %lld realisations, %.2f per second, %.0f s left ",
                                             static_cast<long long>(done), static_cast<long long>(total_), rate,
                                             static_cast<double>(total_ - done) / rate)
                             : std::snprintf(buf, sizeof buf, "\rbandsim: %lld of %lld realisations ",
                                             static_cast<long long>(done), static_cast<long long>(total_));
    if (n > 0) {
      // Keeps the widest line so far, so that clear blanks out what longer lines left behind.
      width_ = std::max(width_, n);
      // snprintf returns the length the full text would have had, so the count is capped at the
      // 159 characters that buf can hold.
      std::fwrite(buf, 1, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)), stderr);
      std::fflush(stderr);
      shown_ = true;
    }
  }
  void clear() {
    if (!on_ || !shown_) return;
    const std::string blank(static_cast<std::size_t>(width_), ' ');
    std::fprintf(stderr, "\r%s\r", blank.c_str());
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  int64_t total_;
  bool on_;
  bool shown_ = false;
  int width_ = 0;
  // The clock starts at construction, so work done before the object exists does not lower the
  // rate.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// ---- the command line -------------------------------------------------------------

struct Args {
  std::string run;
  int64_t realisations = 0;  // 0: the run file's
  int64_t first = 0;
  int threads = -1;
  std::string output;
  Slice slice;
};

Args parse_args(int argc, const char* const* argv) {
  Args a;
  // The callback handles the options of this command and returns false for one it does not know;
  // run and output are filled by read_arguments itself.
  read_arguments(argc, argv, a.run, a.output, [&](const std::string& arg, const std::function<std::string()>& take) {
    if (arg == "--realisations" || arg == "--realizations") {
      // The lower bound of 1 keeps 0 free to mean "not given".
      a.realisations = count_of(arg, take(), 1, INT32_MAX);
    } else if (arg == "--first") {
      a.first = count_of(arg, take(), 1, INT32_MAX);
    } else if (arg == "--slice") {
      const std::string why = parse_slice(take(), a.slice);
      if (!why.empty()) throw UsageError{"--slice " + why};
    } else if (arg == "--threads") {
      a.threads = static_cast<int>(count_of(arg, take(), 0, 4096));
    } else {
      return false;
    }
    return true;
  });
  if (a.slice.given() && a.first > 0)
    throw UsageError{"--slice chooses the first realisation of its task itself: give --first or --slice, not both"};
  return a;
}

// The run file's bytes (the run was read from it a moment ago).
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw RunFileError(path + ": cannot be read again");
  return text;
}

}  // namespace

// Describes the whole run for one task of a split. Call it while run.simulation still holds the
// full range, since whole_first and whole_realisations are copied from there.
SliceOutput slice_output_of(const FieldRun& run, const std::string& text, const Slice& slice) {
  SliceOutput o;
  o.index = slice.index;
  o.count = slice.count;
  o.whole_first = run.simulation.first;
  o.whole_realisations = run.simulation.realisations;
  ByteWriter w(o.run_payload);
  w.str(text);
  w.str(run.path);
  w.i64(o.whole_first);
  w.i64(o.whole_realisations);
  // The run: its file and name, the realisations and the split, and the
  // files it reads (threads and the output folder change no output).
  uint64_t h = fnv1a64("bandsim field run", 17);
  h = fnv1a64(o.run_payload.data(), o.run_payload.size(), h);
  const int64_t n = slice.count;
  // The payload does not hold the split count, so it is hashed separately. The task's index stays
  // out, so tasks of the same split get equal hashes.
  h = fnv1a64(&n, sizeof n, h);
  // Contents are hashed, not just names, so an edited data or points file changes run_hash. Names
  // are resolved against the run file's folder, and a file the run does not use is skipped.
  for (const std::string* f : {run.data ? &run.data->file : nullptr, run.points ? &run.points->file : nullptr}) {
    if (f == nullptr) continue;
    const std::filesystem::path at = std::filesystem::path(run.path).parent_path() / *f;
    std::ifstream in(at, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    h = fnv1a64(bytes.data(), bytes.size(), h);
  }
  o.run_hash = h;
  return o;
}

// Estimates the bytes a run needs; conditioning is the size of its conditioning, or 0 for an
// unconditional run. The sums are in double, so a huge grid gives a large number instead of an
// integer overflow.
double memory_estimate(const FieldRun& run, double conditioning) {
  const double nodes = static_cast<double>(run.grid.columns) * static_cast<double>(run.grid.rows);
  const double nvar = static_cast<double>(run.variables.size());
  // One realisation: 8 bytes per node and variable, so 1000 x 1000 nodes with one variable take
  // 8,000,000 bytes.
  const double field = nvar * nodes * 8.0;
  // The tables: per factor of each structure, its lines over the rows and
  // columns (padded), a cosine and a sine each.
  const double lines = static_cast<double>(run.simulation.lines > 0 ? run.simulation.lines : kDefaultLines);
  const double sides = static_cast<double>(run.grid.columns + run.grid.rows + 96);
  // With one variable, 100 lines, one structure and a 1000 x 1000 grid this is (100 + 32) * 2 *
  // 2096 * 8 = 4,426,752 bytes.
  const double tables = nvar * (lines + 32.0 * static_cast<double>(run.model.structures.size())) * 2.0 * sides * 8.0;
  // The summaries: the exact sums of the values and of their squares
  // (NodeSummaries::node_bytes of the exact arithmetic per node and variable), and a count per
  // threshold.
  std::size_t thresholds = 0;
  for (const auto& [name, t] : run.output.thresholds) thresholds += t.size();
  const double summaries = (static_cast<double>(NodeSummaries::node_bytes(SummaryArithmetic::exact)) * nvar +
                            4.0 * static_cast<double>(thresholds)) *
                           nodes;
  // Two realisations' buffers; a conditioned run's producer fills a batch
  // of them while the sink takes the batch before.
  const double buffers = conditioning > 0.0 ? 2.0 * static_cast<double>(Conditioning::kBatch) : 2.0;
  return buffers * field + tables + summaries + conditioning;
}

// Returns 0 when the output is finished, or the signal number when stopped; an error abandons the
// output and is rethrown. par, stop, conditioning and points may be null and progress may be
// empty. A conditioning passed in is used as it is, so the caller must already have called prepare
// on it.
int run_simulation(const FieldRun& run, RealisationSink& sink, ParallelFor* par, const std::atomic<int>* stop,
                   const std::function<void(int64_t)>& progress, Conditioning* conditioning, PointsOutput* points) {
  const FieldEngine engine(run);
  const int64_t first = run.simulation.first;
  const int64_t count = run.simulation.realisations;
  const std::size_t n = engine.values_per_realisation();

  // A conditioned run without the command's conditioning makes its own.
  std::unique_ptr<Conditioning> own;
  std::unique_ptr<PointsOutput> own_points;
  if (run.data && conditioning == nullptr) {
    std::vector<std::string> warnings;
    own = std::make_unique<Conditioning>(run, warnings);
    own->prepare(par);
    conditioning = own.get();
  }
  if (conditioning != nullptr && conditioning->points() > 0 && points == nullptr) {
    own_points = std::make_unique<PointsOutput>(run, conditioning->point_locations());
    points = own_points.get();
  }
  // From here a non-null points means there are points to write, so the later steps test only that
  // pointer.
  if (conditioning == nullptr || conditioning->points() == 0) points = nullptr;
  const std::size_t np = points != nullptr ? conditioning->points() * run.variables.size() : 0;

  // Two batches of buffers: the producer fills one while the sink takes
  // the other. A conditioned run conditions a batch of realisations at
  // once (Conditioning::kBatch); an unconditional one goes one at a time.
  const int batch = conditioning != nullptr ? static_cast<int>(Conditioning::kBatch) : 1;
  // Realisation i of the run uses slot i % kSlots. With a batch of 4 there are 8 slots:
  // realisations 4 to 7 use slots 4 to 7, and 8 starts again at slot 0.
  const int kSlots = 2 * batch;
  // The buffers start empty and are sized on first use, so a run shorter than the slots does not
  // allocate them all.
  std::vector<std::vector<double>> slot(kSlots);
  std::vector<std::vector<double>> point_slot(kSlots);
  std::vector<int64_t> ready(kSlots, -1);  // the realisation a slot holds, or -1
  // Guards ready, quit and error, but not the buffers: a slot belongs to the producer while ready
  // is -1 and to the calling thread while it holds a number.
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  std::exception_ptr error;

  const auto stopped = [&]() { return stop != nullptr && stop->load() != 0; };
  std::thread producer([&]() {
    try {
      std::vector<double*> fields(static_cast<std::size_t>(batch)), at_points(static_cast<std::size_t>(batch));
      for (int64_t i0 = 0; i0 < count; i0 += batch) {
        // The last batch may be short: 10 realisations in batches of 4 end with b = 2. As i0 is a
        // multiple of batch, s0 + b never passes kSlots.
        const int b = static_cast<int>(std::min<int64_t>(batch, count - i0));
        const int s0 = static_cast<int>(i0 % kSlots);  // the batch's slots: s0 .. s0 + b - 1
        {
          std::unique_lock<std::mutex> lock(m);
          // Waits until every slot of the batch has been emptied. quit is tested first, so that a
          // stopped run does not wait for slots nobody will empty.
          cv.wait(lock, [&]() {
            if (quit) return true;
            for (int j = 0; j < b; ++j)
              if (ready[static_cast<std::size_t>(s0 + j)] >= 0) return false;
            return true;
          });
          if (quit) return;
        }
        for (int j = 0; j < b; ++j) {
          std::vector<double>& buf = slot[static_cast<std::size_t>(s0 + j)];
          if (buf.size() != n) buf.assign(n, 0.0);
          std::vector<double>& pbuf = point_slot[static_cast<std::size_t>(s0 + j)];
          if (pbuf.size() != np) pbuf.assign(np, 0.0);
          // The long computation runs without the lock, so the calling thread can empty the other
          // batch meanwhile.
          engine.realise(first + i0 + j, buf.data(), par);
          fields[static_cast<std::size_t>(j)] = buf.data();
          at_points[static_cast<std::size_t>(j)] = pbuf.data();
        }
        if (conditioning != nullptr)
          conditioning->condition(engine, first + i0, static_cast<std::size_t>(b), fields.data(), at_points.data(),
                                  par);
        {
          const std::lock_guard<std::mutex> lock(m);
          // Marks the whole batch full only after conditioning. Taking the lock also makes the
          // buffer contents visible to the thread that reads ready.
          for (int j = 0; j < b; ++j) ready[static_cast<std::size_t>(s0 + j)] = first + i0 + j;
        }
        cv.notify_all();
      }
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is stored and rethrown
      // on the calling thread.
      const std::lock_guard<std::mutex> lock(m);
      if (!error) error = std::current_exception();
      quit = true;
      cv.notify_all();
    }
  });
  // The producer looks at quit only between batches, so join may wait for the batch in hand. It
  // must be joined before the buffers and the engine it refers to go out of scope.
  const auto end_producer = [&]() {
    {
      const std::lock_guard<std::mutex> lock(m);
      quit = true;
    }
    cv.notify_all();
    producer.join();
  };

  int status = 0;
  try {
    sink.begin(run);
    if (points != nullptr) points->begin();
    for (int64_t i = 0; i < count && status == 0; ++i) {
      const int s = static_cast<int>(i % kSlots);
      {
        std::unique_lock<std::mutex> lock(m);
        // The signal handler only sets the atomic and wakes nobody, so the wait ends every 50 ms
        // to look at stop.
        while (!quit && ready[static_cast<std::size_t>(s)] != first + i && !stopped())
          cv.wait_for(lock, std::chrono::milliseconds(50));
        // A failure of the producer takes precedence even when this slot is already full.
        if (error) std::rethrow_exception(error);
      }
      if (stopped()) {
        status = stop->load();
        break;
      }
      sink.add(first + i, slot[static_cast<std::size_t>(s)].data());
      if (points != nullptr) points->add(first + i, point_slot[static_cast<std::size_t>(s)].data());
      {
        const std::lock_guard<std::mutex> lock(m);
        // Frees the slot only after both add calls have returned, because the producer may
        // overwrite its buffers from then on.
        ready[static_cast<std::size_t>(s)] = -1;
      }
      cv.notify_all();
      if (progress) progress(i + 1);
      // A stop that arrives during the last realisation still counts: the output is abandoned
      // although every realisation was handed over.
      if (stopped()) status = stop->load();
    }
    end_producer();
    if (status == 0) {
      {
        const std::lock_guard<std::mutex> lock(m);
        if (error) std::rethrow_exception(error);
      }
      // If this throws, the sink is not yet finished and the handler below abandons both.
      if (points != nullptr) points->finish();
      sink.finish();
    } else {
      sink.abandon();
      if (points != nullptr) points->abandon();
    }
  } catch (...) {
    // The exception may come before or after end_producer ran, and joining twice would throw.
    // abandon can be reached from any stage, even when begin itself failed.
    if (producer.joinable()) end_producer();
    sink.abandon();
    if (points != nullptr) points->abandon();
    throw;
  }
  return status;
}

// Returns 0 on success, 1 for an error in the run, 2 for wrong usage and 128 plus the signal
// number when stopped.
int simulate_main(int argc, const char* const* argv, const PoolMaker& make_pool) {
  if (const std::optional<int> status = answer_help(argc, argv, kUsage)) return *status;
  Args args;
  try {
    args = parse_args(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "bandsim simulate: %s\n%s\n", e.what.c_str(), kUsage);
    return 2;
  }
  try {
    FieldRun run = read_run_file(args.run);
    if (args.realisations > 0) run.simulation.realisations = args.realisations;
    if (args.first > 0) run.simulation.first = args.first;
    if (args.threads >= 0) run.simulation.threads = args.threads;
    if (!args.output.empty()) run.output.dir = args.output;
    // Written as a subtraction so that the test cannot overflow, as adding a large first and the
    // count could.
    if (run.simulation.first - 1 > INT64_MAX / 2 - run.simulation.realisations)
      throw RunFileError(run.path + ": --first and --realisations reach beyond the last realisation");

    // A conditioned run: the samples, their normal scores and the points.
    std::unique_ptr<Conditioning> conditioning;
    // Built before the memory check, which needs its size; the costly prepare comes only after the
    // check has passed.
    if (run.data) {
      std::vector<std::string> warnings;
      conditioning = std::make_unique<Conditioning>(run, warnings);
      for (const std::string& w : warnings) std::fprintf(stderr, "%s%s\n", kWarningPrefix, w.c_str());
      std::fflush(stderr);
    }

    // Refused before anything starts when the machine cannot hold it.
    const double need = memory_estimate(run, conditioning ? static_cast<double>(conditioning->bytes()) : 0.0);
    // A value of 0 or less switches both memory checks off.
    const double have = machine_memory();
    if (have > 0.0 && need > have && conditioning) {
      const kriging::Neighbourhood& h = run.kriging.neighbourhood;
      const std::size_t samples = conditioning->samples().data.samples();
      // With 40 neighbours asked for but only 25 samples, the message says "all 25 samples".
      const std::string each = h.unique || static_cast<std::size_t>(h.neighbours) >= samples
                                   ? "all " + std::to_string(samples) + " samples"
                                   : std::to_string(h.neighbours) + " neighbours";
      throw RunFileError(
          run.path + ": the kriging weights of " + std::to_string(run.grid.nodes()) + " nodes" +
          (conditioning->points() > 0 ? " and " + std::to_string(conditioning->points()) + " points" : std::string()) +
          ", " + each + " each, take about " + gigabytes(static_cast<double>(conditioning->table_bytes())) +
          "; the whole run needs about " + gigabytes(need) + " and this machine has " + gigabytes(have) +
          ": ask for fewer neighbours ([kriging] neighbours)");
    }
    if (have > 0.0 && need > have)
      throw RunFileError(run.path + ": a grid of " + std::to_string(run.grid.columns) + " x " +
                         std::to_string(run.grid.rows) + " nodes with " + std::to_string(run.variables.size()) +
                         " variable(s) needs about " + gigabytes(need) + " of memory; this machine has " +
                         gigabytes(have));

    // A task of a split run: its block of the realisations, and what the
    // merge needs to remake the whole run.
    std::unique_ptr<SliceOutput> slice;
    if (args.slice.given()) {
      const std::string why = slice_fits(args.slice, run.simulation.realisations);
      if (!why.empty()) {
        std::fprintf(stderr, "bandsim simulate: %s\n%s\n", why.c_str(), kUsage);
        return 2;
      }
      slice = std::make_unique<SliceOutput>(slice_output_of(run, read_text(args.run), args.slice));
      const SliceBlock b = slice_block(args.slice.index, args.slice.count, run.simulation.realisations);
      // A block with offset 25 and size 25 in a run that starts at 1 covers realisations 26 to 50.
      run.simulation.first = slice->whole_first + b.offset;
      run.simulation.realisations = b.size;
    }

    const int threads = run.simulation.threads > 0 ? run.simulation.threads : platform::available_threads().count;
    std::unique_ptr<ParallelFor> pool;
    // With one thread the pool stays null, and prepare and run_simulation are given a null
    // pointer.
    if (threads > 1 && make_pool) pool = make_pool(threads);
    platform::catch_stop_signals(stop_simulation);
    // The kriging weights, once for every realisation.
    if (conditioning) conditioning->prepare(pool.get());
    // A signal during prepare is seen only here, before a sink exists, so there is nothing to
    // abandon.
    if (const int sig = g_stop.load(); sig != 0) {
      std::fprintf(stderr, "bandsim: stopped by %s; no output was kept\n", signal_name(sig));
      return 128 + sig;
    }
    std::unique_ptr<PointsOutput> points;
    if (conditioning && conditioning->points() > 0)
      points = std::make_unique<PointsOutput>(run, conditioning->point_locations());
    std::unique_ptr<RealisationSink> sink;
    if (slice) {
      OutputTuning tuning;
      // The sink is lent this pointer; slice is declared before sink and therefore outlives it.
      tuning.slice = slice.get();
      sink = std::make_unique<OutputSink>(tuning);
    } else {
      sink = make_output_sink(run);
    }
    Progress progress(run.simulation.realisations);
    const int sig = run_simulation(
        run, *sink, pool.get(), &g_stop, [&progress](int64_t done) { progress.update(done); }, conditioning.get(),
        points.get());
    // Clears the line before a message is printed over it. When run_simulation throws, the
    // destructor does this before the handler prints.
    progress.clear();
    if (sig != 0) {
      std::fprintf(stderr, "bandsim: stopped by %s; no output was kept\n", signal_name(sig));
      return 128 + sig;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bandsim: %s\n", e.what());
    return 1;
  }
}

}  // namespace bandsim::field
