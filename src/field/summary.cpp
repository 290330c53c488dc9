// The summaries of a field-engine ensemble; see summary.hpp.
#include "bandsim/field/summary.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/output/cleanup.hpp"

namespace bandsim::field {

namespace {

// Runs f(begin, end) over [0, n) split into `threads` contiguous parts.
template <class F>
void split(std::size_t n, int threads, F f) {
  const auto t = static_cast<std::size_t>(std::max(1, threads));
  // Small ranges run on the calling thread, where starting threads would cost more than it gains.
  if (t <= 1 || n < 4096) {
    f(std::size_t{0}, n);
    return;
  }
  std::vector<std::thread> pool;
  // Rounded up so that at most t parts cover everything: n = 10000 with t = 3 gives 3334, 3334 and
  // 3332. f must not throw, since an exception leaving a thread ends the program.
  const std::size_t part = (n + t - 1) / t;
  for (std::size_t b = 0; b < n; b += part) pool.emplace_back(f, b, std::min(n, b + part));
  for (std::thread& th : pool) th.join();
}

std::vector<double> thresholds_of(const FieldRun& run, std::size_t var) {
  const auto it = run.output.thresholds.find(run.variables[var].name);
  return it == run.output.thresholds.end() ? std::vector<double>{} : it->second;
}

}  // namespace

// Tries growing precision until the text parses back to the same double, so 0.1 gives "0.1".
// Seventeen digits are enough for every finite double.
std::string number_text(double v) {
  char buf[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// The position of a name here is the index emit passes to put, so both must keep the same order.
// With two quantiles and one threshold the mean is 0, the variance 1, the quantiles 2 and 3, and
// the threshold 4.
std::vector<SummaryName> summary_names(const FieldRun& run, std::size_t var) {
  const std::string& name = run.variables[var].name;
  std::vector<SummaryName> out;
  out.push_back({"mean", "mean of " + name + " over the realisations"});
  out.push_back({"variance", "variance of " + name + " over the realisations (divided by N)"});
  for (const double p : run.output.quantiles) {
    const std::string t = number_text(p);
    out.push_back({nc_name("q" + t), "quantile " + t + " of " + name + " over the realisations (type 7)"});
  }
  for (const double t : thresholds_of(run, var)) {
    const std::string s = number_text(t);
    out.push_back({nc_name("p>" + s), "probability that " + name + " is above " + s});
  }
  return out;
}

// The larger of one realisation held as doubles and 64 MiB. A million nodes with three variables
// take 24 MB, so the result is 64 MiB.
std::size_t default_memory(const FieldRun& run) {
  const auto field = static_cast<std::size_t>(run.grid.nodes()) * run.variables.size() * sizeof(double);
  return std::max<std::size_t>(field, std::size_t{64} << 20);
}

// Decides how quantiles get their values: from realisations kept in memory if they fit the budget,
// otherwise from a scratch file that add fills and quantile_band reads back. Without quantiles
// neither is needed.
FieldSummaries::FieldSummaries(const FieldRun& run, const SummaryOptions& options) : run_(run), options_(options) {
  nn_ = static_cast<std::size_t>(run.grid.nodes());
  nq_ = run.output.quantiles.size();
  const auto nv = run.variables.size();
  const auto N = static_cast<std::size_t>(std::max<int64_t>(run.simulation.realisations, 1));
  const std::size_t budget = options_.memory > 0 ? options_.memory : default_memory(run);
  // Counted as floats. One variable on a million nodes over 100 realisations needs 400 MB, which
  // is beyond a 64 MiB budget and so goes to the scratch file.
  const bool keep = nq_ > 0 && nv * nn_ * N * sizeof(float) <= budget;
  tiled_ = nq_ > 0 && !keep;
  nodes_.reserve(nv);
  for (std::size_t v = 0; v < nv; ++v)
    nodes_.emplace_back(SummaryArithmetic::exact, nn_, thresholds_of(run, v), keep ? N : 0);
  if (tiled_) {
    if (options_.scratch.empty()) throw Failure("the quantiles need a scratch file, and none was named");
    register_part_file(options_.scratch.c_str());
    // Set before the stream is opened, so that remove_scratch also undoes the registration when
    // opening fails.
    scratch_made_ = true;
    scratch_ = std::make_unique<std::ofstream>(options_.scratch, std::ios::binary | std::ios::trunc);
    if (!*scratch_) {
      // Saved first because the cleanup can change errno. The cleanup is called by hand since a
      // constructor that throws does not run its own destructor.
      const int err = errno;
      remove_scratch();
      throw Failure("cannot write the scratch file '" + options_.scratch + "': " + std::strerror(err));
    }
  }
}

// Takes over summaries that were accumulated elsewhere, with the files that hold their
// realisations. Nothing is written here, so no scratch file is made and quantile_band reads from
// the stored files instead.
FieldSummaries::FieldSummaries(const FieldRun& run, const SummaryOptions& options, std::vector<NodeSummaries> merged,
                               std::vector<Stored> stored)
    : run_(run), options_(options), nodes_(std::move(merged)), stored_(std::move(stored)) {
  nn_ = static_cast<std::size_t>(run.grid.nodes());
  nq_ = run.output.quantiles.size();
  // The ensemble counts as full from the start, so a later add is refused.
  added_ = run.simulation.realisations;
  int64_t held = 0;
  for (const Stored& s : stored_) held += s.realisations;
  if (nodes_.size() != run.variables.size()) throw Failure("the merged summaries are not of the run's variables");
  for (const NodeSummaries& s : nodes_)
    if (s.arithmetic() != SummaryArithmetic::exact || s.nodes() != nn_ || static_cast<int64_t>(s.added()) != added_)
      throw Failure("the merged summaries are not of the run's nodes and realisations");
  // Mean, variance and thresholds come from the merged nodes alone, but a quantile needs each
  // single value, so the files must hold as many realisations as were merged.
  if (nq_ > 0 && held != added_)
    throw Failure("the quantiles need every realisation: " + std::to_string(held) + " of " + std::to_string(added_) +
                  " were kept");
  tiled_ = nq_ > 0;
}

FieldSummaries::~FieldSummaries() { remove_scratch(); }

void FieldSummaries::remove_scratch() noexcept {
  // The stream is closed before the removal, as some platforms refuse to delete an open file. The
  // flag makes a second call do nothing.
  scratch_.reset();
  if (scratch_made_) {
    std::remove(options_.scratch.c_str());
    unregister_part_file(options_.scratch.c_str());
    scratch_made_ = false;
  }
}

// Takes one realisation laid out as [variable][node]. Must not follow emit when a scratch file is
// in use, because emit closes the stream.
void FieldSummaries::add(const double* values) {
  if (added_ >= run_.simulation.realisations)
    throw Failure("more realisations than the run's " + std::to_string(run_.simulation.realisations));
  const std::size_t nv = nodes_.size();
  // Threads divide the nodes, not the variables, so no two of them update the same node. The step
  // to the next realisation waits until all have joined.
  split(nn_, options_.threads, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = 0; v < nv; ++v) {
      NodeSummaries& s = nodes_[v];
      const double* x = values + v * nn_;
      for (std::size_t i = b; i < e; ++i) s.take_exact(i, x[i]);
    }
  });
  for (NodeSummaries& s : nodes_) s.next();
  if (tiled_) {
    // Converted in pieces of at most 2^20 floats, or 4 MiB, so a large field needs no second full
    // copy.
    std::vector<float> buf(std::min<std::size_t>(nn_ * nv, std::size_t{1} << 20));
    for (std::size_t at = 0; at < nn_ * nv; at += buf.size()) {
      const std::size_t n = std::min(buf.size(), nn_ * nv - at);
      for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<float>(values[at + i]);
      scratch_->write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n * sizeof(float)));
    }
    // Forces buffered data out so that a full disk shows up in this call, before the realisation
    // is counted.
    scratch_->flush();
    if (!*scratch_) throw Failure("cannot write the scratch file '" + options_.scratch + "': " + std::strerror(errno));
  }
  ++added_;
}

// Fills out[i][j] with quantile i at node j of the band. In the tiled case it first loads the band
// for all realisations, then works node by node; otherwise the values come from the summaries in
// memory.
void FieldSummaries::quantile_band(std::size_t var, int64_t row0, int64_t nrows, std::vector<std::vector<float>>& out) {
  const auto nc = static_cast<std::size_t>(run_.grid.columns);
  const std::size_t tile_nodes = static_cast<std::size_t>(nrows) * nc;
  const auto n = static_cast<std::size_t>(added_);
  const std::size_t first = static_cast<std::size_t>(row0) * nc;
  const std::vector<double>& p = run_.output.quantiles;
  for (auto& q : out) q.resize(tile_nodes);
  if (tiled_) {
    // Every realisation's rows of the tile, [realisation][node], from the
    // scratch file or from the stored realisations of a merge; the
    // realisations are shared out among the threads, each reading its own.
    tile_.resize(n * tile_nodes);
    const std::size_t nv = nodes_.size();
    const std::vector<Stored> one{{options_.scratch, added_}};
    const std::vector<Stored>& from = stored_.empty() ? one : stored_;
    std::vector<std::size_t> file_of(n);  // realisation k: its file, and its place there
    std::vector<std::size_t> local(n);
    // Numbers the realisations through all files in turn. Files with 3 and 2 of them give file_of
    // 0, 0, 0, 1, 1 and local 0, 1, 2, 0, 1.
    for (std::size_t f = 0, k = 0; f < from.size(); ++f)
      for (int64_t j = 0; j < from[f].realisations && k < n; ++j, ++k) {
        file_of[k] = f;
        local[k] = static_cast<std::size_t>(j);
      }
    std::atomic<bool> failed{false};
    std::string failed_path;
    std::mutex m;
    const int readers =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options_.threads)), 8));
    const std::size_t per = (n + static_cast<std::size_t>(readers) - 1) / static_cast<std::size_t>(readers);
    const auto read_range = [&](std::size_t b, std::size_t e) {
      std::ifstream in;
      // No file has this index, so the first pass opens one; later passes reopen only when the
      // file changes.
      std::size_t open = static_cast<std::size_t>(-1);
      for (std::size_t k = b; k < e; ++k) {
        if (file_of[k] != open) {
          in = std::ifstream(from[file_of[k]].path, std::ios::binary);
          open = file_of[k];
        }
        // The files are laid out as [realisation][variable][node]. With 2 variables of 100 nodes,
        // local 3, var 1 and first 20, the place is ((3 * 2 + 1) * 100 + 20) * 4 = byte 2880.
        const auto at = static_cast<std::streamoff>(((local[k] * nv + var) * nn_ + first) * sizeof(float));
        in.seekg(at);
        in.read(reinterpret_cast<char*>(tile_.data() + k * tile_nodes),
                static_cast<std::streamsize>(tile_nodes * sizeof(float)));
        if (!in) {
          const std::lock_guard<std::mutex> lock(m);
          // Only the first failure records its path. The throw waits until the readers have
          // joined, since an exception must not leave a thread.
          if (!failed.exchange(true)) failed_path = from[file_of[k]].path;
          return;
        }
      }
    };
    if (readers <= 1 || n < 16) {
      read_range(0, n);
    } else {
      std::vector<std::thread> pool;
      for (std::size_t b = 0; b < n; b += per) pool.emplace_back(read_range, b, std::min(n, b + per));
      for (std::thread& t : pool) t.join();
    }
    if (failed)
      throw Failure(
          (stored_.empty() ? "cannot read back the scratch file '" : "cannot read back the realisations in '") +
          failed_path + "'");
  }
  const NodeSummaries& s = nodes_[var];
  split(tile_nodes, options_.threads, [&](std::size_t b, std::size_t e) {
    // Each part has its own work arrays; the parts share only out, where they write separate
    // nodes.
    std::vector<float> sorted(n);
    std::vector<double> q(nq_);
    for (std::size_t j = b; j < e; ++j) {
      if (tiled_) {
        // Gathers one node across the realisations, which lie tile_nodes apart in the tile.
        for (std::size_t k = 0; k < n; ++k) sorted[k] = tile_[k * tile_nodes + j];
        quantiles_type7(sorted.data(), n, p, q.data());
      } else {
        s.quantiles(first + j, p, sorted.data(), q.data());
      }
      for (std::size_t i = 0; i < nq_; ++i) out[i][j] = static_cast<float>(q[i]);
    }
  });
}

// Hands the summaries to put band by band, and within a band variable by variable. The buffer
// passed to put is reused, so its contents hold only during the call.
void FieldSummaries::emit(int64_t max_rows, int64_t align, const Put& put) {
  if (added_ == 0) throw Failure("an ensemble without realisations has no summary");
  if (scratch_) {
    // Closing writes out what is still buffered, before quantile_band opens the file through
    // streams of its own. The file itself stays until remove_scratch.
    scratch_->close();
    if (!*scratch_) throw Failure("cannot write the scratch file '" + options_.scratch + "'");
    scratch_.reset();
  }
  const auto nc = static_cast<std::size_t>(run_.grid.columns);
  const int64_t rows = run_.grid.rows;
  int64_t band = std::max<int64_t>(1, max_rows);
  if (tiled_) {
    int64_t fit = tile_rows_;
    if (fit <= 0) {
      const std::size_t budget = options_.memory > 0 ? options_.memory : default_memory(run_);
      // Rows whose values for all realisations fit the budget. 64 MiB with 1000 realisations and
      // 1000 columns gives 67108864 / 4000000 = 16 rows, which an align of 5 lowers to 15.
      fit = static_cast<int64_t>(budget / (static_cast<std::size_t>(added_) * nc * sizeof(float)));
      if (align > 1 && fit >= align) fit -= fit % align;
    }
    // At least one row is taken even if it exceeds the budget, and never more than the caller's
    // max_rows.
    band = std::clamp<int64_t>(fit, 1, band);
  }
  std::vector<float> buf;
  std::vector<std::vector<float>> q(nq_);
  for (int64_t row0 = 0; row0 < rows; row0 += band) {
    const int64_t nrows = std::min(band, rows - row0);
    const std::size_t count = static_cast<std::size_t>(nrows) * nc;
    const std::size_t first = static_cast<std::size_t>(row0) * nc;
    buf.resize(count);
    for (std::size_t v = 0; v < nodes_.size(); ++v) {
      const NodeSummaries& s = nodes_[v];
      std::size_t at = 0;
      // Each node alone: the nodes shared out among the threads.
      split(count, options_.threads, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) buf[i] = static_cast<float>(s.mean(first + i));
      });
      put(v, at++, row0, nrows, buf.data());
      split(count, options_.threads, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) buf[i] = static_cast<float>(s.variance(first + i));
      });
      put(v, at++, row0, nrows, buf.data());
      if (nq_ > 0) {
        quantile_band(v, row0, nrows, q);
        for (std::size_t i = 0; i < nq_; ++i) put(v, at++, row0, nrows, q[i].data());
      }
      for (std::size_t t = 0; t < s.thresholds().size(); ++t) {
        for (std::size_t i = 0; i < count; ++i) buf[i] = static_cast<float>(s.exceedance(t, first + i));
        put(v, at++, row0, nrows, buf.data());
      }
    }
  }
  // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
  std::vector<float>().swap(tile_);
}

}  // namespace bandsim::field
