// bandsim merge PART... --output DIR: one run's outputs from the parts of a
// split ensemble of either engine; see partial_classic.hpp for the classic
// engine's parts and field/merge.hpp for the field engine's.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/ensemble/accumulate.hpp"
#include "bandsim/ensemble/files.hpp"
#include "bandsim/ensemble/model_curve.hpp"
#include "bandsim/ensemble/streams.hpp"
#include "bandsim/ensemble/summary_pages.hpp"
#include "bandsim/field/merge.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/output/partial.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/platform/threads.hpp"
#include "bandsim/random/random.hpp"
#include "ensemble_run.hpp"
#include "partial_classic.hpp"

namespace bandsim {

namespace {

// Joins the partial results of a split ensemble into one output directory, and also holds the
// writing side of the classic engine's parts. classic_run_of and save_outcome turn a run and its
// realisations into bytes; ClassicMerge reads those bytes back, prepares the run again from the
// stored input and options, and feeds the stored realisations to one accumulator. merge_main reads
// the arguments, hands each part to its engine's merger, lets that write into a temporary folder,
// and renames the folder when all has succeeded. Writer and reader share a layout without tags, so
// their order must change together.
constexpr const char* kUsage = "usage: bandsim merge PART... --output DIR";

// Thrown and caught inside merge_main's reading of the arguments, where it gives exit status 2. It
// does not derive from std::exception, which keeps it apart from the failures of the merge itself,
// reported with status 1.
struct UsageError {
  std::string what;
};

}  // namespace

// Forms the bytes from which ClassicMerge::write remakes the run, and a hash over them. The
// directories go in only as flags for given or not given, and the threads are left out, so tasks
// that differ just in these still have equal bytes and hashes.
ClassicRun classic_run_of(const Options& opt, const std::string& input_name, const std::string& input_bytes) {
  ClassicRun r;
  ByteWriter w(r.bytes);
  w.str(input_bytes);
  w.str(input_name);
  w.u32(opt.plain ? 1 : 0);
  w.u32(opt.export_dir.empty() ? 0 : 1);
  w.u32(opt.plots_dir.empty() ? 0 : 1);
  w.u64(opt.ensemble_values.size());
  for (const auto& [name, value] : opt.ensemble_values) {
    w.str(name);
    w.str(value);
  }
  // ClassicMerge::write stops reading before these two numbers and gets the range from the option
  // values above. They still count in the hash, so runs with different ranges hash differently.
  w.i32(opt.request.first);
  w.i32(opt.request.count);
  // The hash is chained: first a label of 19 characters, then the run's bytes, then the number of
  // slices. That number is hashed but not stored in the bytes, so the same run split into 4 and
  // into 5 gives two hashes, while the tasks of one split agree.
  uint64_t h = fnv1a64("bandsim classic run", 19);
  h = fnv1a64(r.bytes.data(), r.bytes.size(), h);
  std::vector<unsigned char> n;
  ByteWriter(n).u64(static_cast<uint64_t>(opt.slice.count));
  r.hash = fnv1a64(n.data(), n.size(), h);
  return r;
}

// Appends one realisation as bare numbers: its number, then for each variable the grid, column by
// column, and the variogram results. Nothing records the sizes, so load_outcome needs a deck with
// the same NVAR, NCOL and NROW.
void save_outcome(const Deck& d, const RealisationOutcome& r, std::vector<unsigned char>& out) {
  ByteWriter w(out);
  w.i32(r.number);
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    for (int32_t col = 1; col <= d.NCOL; ++col)
      for (int32_t row = 1; row <= d.NROW; ++row) w.f32(r.fields.zgrid(row, col, k));
    const VarioResult& g = r.vario[static_cast<std::size_t>(k - 1)];
    w.f32(g.FMEAN);
    w.f32(g.FVAR);
    w.i32(g.gamma.LAGINC);
    for (const float x : g.gamma.GAM) w.f32(x);
    for (const int32_t x : g.gamma.NP) w.i32(x);
  }
}

namespace {

// Mirrors save_outcome value for value. A field added, dropped or moved in one of them shifts
// every later value of the part, so both must change at once.
void load_outcome(const Deck& d, ByteReader& r, RealisationOutcome& o) {
  o.number = r.i32();
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    for (int32_t col = 1; col <= d.NCOL; ++col)
      for (int32_t row = 1; row <= d.NROW; ++row) o.fields.zgrid(row, col, k) = r.f32();
    VarioResult& g = o.vario[static_cast<std::size_t>(k - 1)];
    g.FMEAN = r.f32();
    g.FVAR = r.f32();
    g.gamma.LAGINC = r.i32();
    for (float& x : g.gamma.GAM) x = r.f32();
    for (int32_t& x : g.gamma.NP) x = r.i32();
  }
}

// The classic engine's merge: the run remade from the first part's bytes,
// every part's realisations taken in, in task order, by one accumulator.
class ClassicMerge {
 public:
  // Keeps the payload under its task's index, so parts may arrive in any order. The first one to
  // arrive also supplies the run's bytes and, through its header's count, the number of places.
  void take(PartialFile& p) {
    ByteReader r(p.payload.data(), p.payload.size());
    const auto [rb, rn] = r.blob();
    if (run_.empty()) {
      // run_ gets its own copy, because the blob points into the payload, which is moved away
      // below and freed during the write.
      run_.assign(rb, rb + rn);
      payloads_.resize(static_cast<std::size_t>(p.header.count));
    }
    payloads_[static_cast<std::size_t>(p.header.index)] = std::move(p.payload);
  }

  void write(const std::vector<PartialFile>& parts, const std::string& tmp, const std::string& dir) {
    ByteReader rr(run_.data(), run_.size());
    const std::string input = rr.str();
    const std::string name = rr.str();
    const bool plain = rr.u32() != 0;
    const bool has_export = rr.u32() != 0;
    const bool has_plots = rr.u32() != 0;
    // The command line of the whole run, writing into dir.
    std::vector<std::string> args{"bandsim"};
    if (plain) args.emplace_back("--plain");
    const uint64_t nv = rr.u64();
    for (uint64_t i = 0; i < nv; ++i) {
      const std::string n = rr.str();
      const std::string v = rr.str();
      // The joined form NAME=VALUE lets a value that begins with "--" through, which the parser
      // refuses as a separate argument.
      args.push_back(n + "=" + v);
    }
    // The options name the final directory, since options_text(opt) goes into the outputs, while
    // the files themselves are written to tmp until the rename.
    if (has_export) args.push_back("--export=" + dir);
    if (has_plots) args.push_back("--plots=" + dir);
    // After "--" an input name that begins with a dash is still read as a name.
    args.emplace_back("--");
    args.push_back(name);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const CommandLine cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
    if (cl.command != Command::Run) throw Failure("the parts' options no longer read: " + cl.error);
    const Options& opt = cl.options;
    const EnsembleRequest& req = opt.request;

    InputFile in(name, input);
    const auto state = std::make_unique<const PreparedRun>(prepare_run(in, output_checks(opt).span(), nullptr));
    const Deck& d = state->deck;
    const RunSummary info{name, options_text(opt), state->warnings.items()};
    const int32_t threads = platform::available_threads().count;
    const std::unique_ptr<WorkerPool> phases = phase_pool(threads);
    const std::unique_ptr<WeightTable> weights = node_weights(d, *state->system, phases.get());
    const RunContext ctx{d, state->dirs, state->locs, state->context().sys, weights.get()};

    // The first realisation's fields for the exports and pictures.
    const bool collect = has_export || has_plots;
    auto fields = std::make_unique<FieldCollection>();
    if (collect) {
      const StageObserver observer = [f = fields.get()](const Deck& dd, const Realisation& real, const StageView& v) {
        f->record(dd, real.Z, v);
      };
      auto real = std::make_unique<Realisation>();
      // The parts hold each realisation's grids and variograms but not the stage views that the
      // exports and pictures record. So the first realisation is computed once more, from the seed
      // that belongs to its number.
      real->SEED = realisation_seed(d.SEED0, realisation_draws(realisation_draws_of(d)), req.first);
      LastStage last;
      run_realisation(ctx, *real, RealisationIo{nullptr, nullptr, &observer}, &last);
    }

    EnsembleAccumulator acc(d, req);
    std::unique_ptr<EnsembleStreams> streams;
    if (has_export) streams = std::make_unique<EnsembleStreams>(tmp, d, req, name, options_text(opt));
    const std::string report_path = (std::filesystem::path(tmp) / "report.lst").string();
    std::FILE* report = std::fopen(report_path.c_str(), "wb");
    if (report == nullptr) throw Failure("cannot write '" + report_path + "': " + std::strerror(errno));
    struct Closer {
      std::FILE*& f;
      ~Closer() {
        if (f != nullptr) std::fclose(f);
      }
    } closer{report};
    auto outcome = std::make_unique<RealisationOutcome>();
    std::string text;
    // Accumulator, report and streams take the realisations in the order of the parts, which is
    // that of the tasks, as a run in one piece would.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::vector<unsigned char>& b = payloads_[i];
      ByteReader r(b.data(), b.size());
      // Steps over the run's bytes, which were already taken from the first part.
      r.blob();
      const std::string reports = r.str();
      if (std::fwrite(reports.data(), 1, reports.size(), report) != reports.size())
        throw Failure("cannot write '" + report_path + "': " + std::strerror(errno));
      const uint64_t n = r.u64();
      if (n != parts[i].header.size)
        throw Failure("part '" + parts[i].path + "' holds " + std::to_string(n) + " realisations, not " +
                      std::to_string(parts[i].header.size));
      for (uint64_t j = 0; j < n; ++j) {
        load_outcome(d, r, *outcome);
        acc.add(*outcome);
        if (streams) {
          streams->format(*outcome, text);
          streams->append(*outcome, text);
        }
      }
      if (!r.done()) throw Failure("part '" + parts[i].path + "' is longer than its realisations");
      // Swapping with an empty vector gives the memory back at once, where clear() would keep the
      // capacity. The payloads thus shrink as the merge goes on.
      std::vector<unsigned char>().swap(payloads_[i]);
    }
    EnsembleSummary summary = acc.finish(phases.get());
    fill_model(d, summary);
    {
      Report r(report, opt.plain ? ReportStyle::Plain : ReportStyle::Printer);
      ENSPAGES(d, summary, r);
      r.end();
    }
    const bool bad = std::fflush(report) != 0 || std::ferror(report);
    const int closed = std::fclose(report);
    // Tells the closer above that the file is closed; otherwise it would close it a second time on
    // leaving.
    report = nullptr;
    if (bad || closed != 0) throw Failure("cannot write '" + report_path + "': " + std::strerror(errno));
    if (has_export) {
      write_exports(d, *fields, tmp);
      write_ensemble_exports(d, summary, tmp);
      streams->commit(summary);
    }
    if (has_plots) write_plots(d, false, *fields, info, tmp, &summary);
  }

 private:
  std::vector<unsigned char> run_;
  std::vector<std::vector<unsigned char>> payloads_;  // per task
};

}  // namespace

// Returns 0 for a finished merge or the help, 1 for a failure and 2 for a usage error. If --output
// is repeated, the last one counts.
int merge_main(int argc, const char* const* argv) {
  std::vector<std::string> parts;
  std::string output;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        std::printf("%s\n(merges the parts of an ensemble split with --slice I/N: README, \"Splitting an ensemble\")\n",
                    kUsage);
        return std::fflush(stdout) == 0 ? 0 : 1;
      }
      if (a == "--output") {
        if (i + 1 >= argc || argv[i + 1][0] == '\0') throw UsageError{"--output needs a directory"};
        output = argv[++i];
      } else if (a.rfind("--output=", 0) == 0) {
        output = a.substr(9);
        if (output.empty()) throw UsageError{"--output needs a directory"};
      } else if (a.rfind("--", 0) == 0) {
        throw UsageError{"unknown option " + a};
      } else {
        parts.push_back(a);
      }
    }
    if (parts.empty()) throw UsageError{"no parts to merge"};
    if (output.empty()) throw UsageError{"--output DIR is needed"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "bandsim merge: %s\n%s\n", e.what.c_str(), kUsage);
    return 2;
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  // Set only once the folder has been created here, so the clean-up after a failure removes
  // nothing that was there before.
  std::optional<fs::path> tmp;
  try {
    // DIR is new or empty; everything is written into a folder beside it
    // and renamed to DIR once complete.
    if (fs::exists(output, ec) && !(fs::is_directory(output, ec) && fs::is_empty(output, ec)))
      throw Failure(output + ": exists and is not an empty directory; the merge writes a new one");

    std::unique_ptr<ClassicMerge> classic;
    std::unique_ptr<field::FieldMerge> field;
    const std::vector<PartialFile> headers = read_parts(parts, [&](PartialFile& p) {
      if (p.header.engine == PartialEngine::Classic) {
        if (!classic) classic = std::make_unique<ClassicMerge>();
        classic->take(p);
      } else {
        if (!field) field = std::make_unique<field::FieldMerge>();
        field->take(p);
      }
    });

    fs::path out = fs::path(output).lexically_normal();
    if (out.filename().empty()) out = out.parent_path();  // "DIR/"
    const fs::path parent = out.has_parent_path() ? out.parent_path() : fs::path(".");
    fs::create_directories(parent, ec);
    const std::string stem = out.filename().empty() ? std::string("merge") : out.filename().string();
    // create_directory gives false for a name that exists, and the next number is tried: for "out"
    // first .out.merge-0, then .out.merge-1.
    for (int n = 0; n < 1000 && !tmp; ++n) {
      const fs::path t = parent / ("." + stem + ".merge-" + std::to_string(n));
      if (fs::create_directory(t, ec)) tmp = t;
    }
    if (!tmp) throw Failure("cannot make a folder beside '" + output + "' to merge into: " + ec.message());
    if (classic) {
      classic->write(headers, tmp->string(), output);
    } else {
      field->write(headers, tmp->string(), 0);
    }
    // The target can only be an empty directory here, and it has to go first because not every
    // platform renames onto an existing one. remove() does not delete a directory with files in
    // it.
    if (fs::exists(out, ec)) fs::remove(out, ec);
    fs::rename(*tmp, out, ec);
    if (ec) throw Failure("cannot rename the merged folder to '" + output + "': " + ec.message());
    return 0;
  } catch (const std::exception& e) {
    if (tmp) fs::remove_all(*tmp, ec);
    std::fprintf(stderr, "bandsim merge: %s\n", e.what());
    return 1;
  }
}

}  // namespace bandsim
