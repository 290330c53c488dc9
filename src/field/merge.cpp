// The merge of a split field-engine run; see merge.hpp.
#include "bandsim/field/merge.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/field/output.hpp"
#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/pictures.hpp"
#include "bandsim/field/runfile.hpp"
#include "bandsim/field/summary.hpp"
#include "bandsim/platform/threads.hpp"
#include "bandsim/stats/node_summaries.hpp"

namespace bandsim::field {

struct FieldMerge::Impl {
  std::unique_ptr<FieldRun> run;
  Crs crs;
  std::vector<NodeSummaries> nodes;                  // per variable, merged so far
  std::vector<std::vector<unsigned char>> pictures;  // per task: what its pictures gathered
  std::size_t nn = 0;

  std::vector<double> thresholds(std::size_t v) const {
    const auto it = run->output.thresholds.find(run->variables[v].name);
    return it == run->output.thresholds.end() ? std::vector<double>{} : it->second;
  }
};

FieldMerge::FieldMerge() : impl_(std::make_unique<Impl>()) {}
FieldMerge::~FieldMerge() = default;

void FieldMerge::take(PartialFile& part) {
  Impl& m = *impl_;
  try {
    ByteReader r(part.payload.data(), part.payload.size());
    const auto [rp, rn] = r.blob();
    if (!m.run) {
      ByteReader run_bytes(rp, rn);
      const std::string text = run_bytes.str();
      const std::string path = run_bytes.str();
      const int64_t first = run_bytes.i64();
      const int64_t realisations = run_bytes.i64();
      try {
        m.run = std::make_unique<FieldRun>(parse_run_file(text, path));
      } catch (const RunFileError& e) {
        throw Failure(std::string("its run file no longer reads: ") + e.what());
      }
      m.run->simulation.first = first;
      m.run->simulation.realisations = realisations;
      m.crs = crs_of(m.run->grid.crs);
      m.nn = static_cast<std::size_t>(m.run->grid.nodes());
      for (std::size_t v = 0; v < m.run->variables.size(); ++v)
        m.nodes.emplace_back(SummaryArithmetic::exact, m.nn, m.thresholds(v), 0);
      m.pictures.resize(part.header.count);
    }
    const FieldRun& run = *m.run;
    if (r.u64() != run.variables.size()) throw Failure("its summaries are of another number of variables");
    for (std::size_t v = 0; v < run.variables.size(); ++v) {
      const auto [p, n] = r.blob();
      const int threads = std::min(8, static_cast<int>(platform::available_threads().count));
      if (m.nodes[v].merge_saved(p, n, threads) != part.header.size)
        throw Failure("its summaries hold another number of realisations");
    }
    const auto [pp, pn] = r.blob();
    m.pictures[part.header.index].assign(pp, pp + pn);
    if (!r.done()) throw Failure("longer than its content");
    if (slice_keeps_realisations(run)) {
      const std::filesystem::path f = std::filesystem::path(part.dir) / kStoredRealisations;
      const uint64_t want = part.header.size * run.variables.size() * m.nn * sizeof(float);
      std::error_code ec;
      const uintmax_t have = std::filesystem::file_size(f, ec);
      if (ec) throw Failure("its realisations '" + f.string() + "' cannot be read: " + ec.message());
      if (have != want)
        throw Failure("its realisations '" + f.string() + "' hold " + std::to_string(have) + " bytes, not " +
                      std::to_string(want));
    }
  } catch (const Failure& e) {
    const std::string what = e.what();
    if (what.rfind("part '", 0) == 0) throw;
    throw Failure("part '" + part.path + "': " + what);
  }
}

void FieldMerge::write(const std::vector<PartialFile>& parts, const std::string& dir, int threads) {
  Impl& m = *impl_;
  FieldRun& run = *m.run;
  run.output.dir = dir;
  const std::size_t nv = run.variables.size();
  const bool stored = slice_keeps_realisations(run);
  std::vector<FieldSummaries::Stored> files;
  if (stored) {
    for (const PartialFile& p : parts)
      files.push_back(
          {(std::filesystem::path(p.dir) / kStoredRealisations).string(), static_cast<int64_t>(p.header.size)});
  }
  SummaryOptions so;
  so.threads = threads > 0 ? threads : static_cast<int>(platform::available_threads().count);
  auto summaries = std::make_unique<FieldSummaries>(run, so, std::move(m.nodes), files);
  std::unique_ptr<FieldPictures> pictures;
  if (run.output.plots) {
    pictures = std::make_unique<FieldPictures>(run, m.crs);
    for (const std::vector<unsigned char>& b : m.pictures) {
      FieldPictures part(run, m.crs);
      part.restore(b.data(), b.size());
      pictures->absorb(part);
    }
  }
  std::vector<std::vector<unsigned char>>().swap(m.pictures);

  OutputSink sink;
  sink.begin_merged(run, std::move(summaries), std::move(pictures));
  try {
    // The realisations into ensemble.nc and the realisations' GeoTIFFs, one
    // at a time in order.
    const bool chosen = std::any_of(run.output.geotiff.begin(), run.output.geotiff.end(),
                                    [](const std::string& g) { return g.rfind("realisation:", 0) == 0; });
    if (run.output.netcdf || chosen) {
      std::vector<float> buf(nv * m.nn);
      int64_t k = run.simulation.first;
      for (const FieldSummaries::Stored& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        for (int64_t j = 0; j < f.realisations; ++j, ++k) {
          in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size() * sizeof(float)));
          if (!in) throw Failure("cannot read the realisations in '" + f.path + "'");
          sink.add_stored(k, buf.data());
        }
      }
    }
    sink.finish();
  } catch (...) {
    sink.abandon();
    throw;
  }
}

}  // namespace bandsim::field
