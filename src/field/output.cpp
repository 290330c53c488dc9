// The outputs of a field-engine run; see output.hpp.
#include "bandsim/field/output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/field/geotiff.hpp"
#include "bandsim/field/netcdf.hpp"
#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/pictures.hpp"
#include "bandsim/field/summary.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/output/partial.hpp"
#include "bandsim/platform/threads.hpp"

namespace bandsim::field {

// Turns the realisations of a field run into its files: summaries, ensemble.nc, GeoTIFFs, pictures
// and, for one task of a divided run, a stored block and a partial summary. open checks the
// requests and then creates the writers; add takes realisations in ascending order and hands them
// to the summaries, put_bands, the stored file and the pictures. A merge starts from finished
// summaries and replays stored floats through add_stored instead. finish_files emits the summaries
// and puts the files in place, while abandon drops unfinished ones. The methods share this state,
// and the run it points to must outlive the sink.
struct OutputSink::Impl {
  const FieldRun* run = nullptr;
  Crs crs;
  std::string dir;
  std::unique_ptr<FieldSummaries> summaries;
  std::unique_ptr<NetcdfSink> netcdf;
  std::vector<std::vector<std::string>> names;  // per variable: summary suffixes
  // With three summaries for variable 0 and two for variable 1 this holds 0 and 3, so
  // sum_offset[v] + s numbers a summary across all variables.
  std::vector<std::size_t> sum_offset;          // per variable: its first summary among all
  std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<GeoTiffWriter>> summary_tiffs;
  // A realisation's position in this list is its band index in the files of real_tiffs.
  std::vector<int64_t> chosen;                             // realisations written as GeoTIFF bands, ascending
  std::vector<std::unique_ptr<GeoTiffWriter>> real_tiffs;  // per variable
  std::unique_ptr<FieldPictures> pictures;
  std::vector<std::string> picture_parts;
  // Scratch space for narrowing doubles to floats, shared by add and put_bands. Each use resizes
  // and overwrites it, so nothing may be kept here between calls.
  std::vector<float> band;
  // The number of the realisation due next; add and add_stored refuse any other, which rules out
  // gaps, repeats and swaps.
  int64_t next = 0;
  bool open = false;
  bool merged = false;
  std::unique_ptr<std::ofstream> stored;  // a task's realisations, as floats
  std::string stored_part;

  std::string file(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }
};

OutputSink::OutputSink(OutputTuning tuning) : impl_(std::make_unique<Impl>()), tuning_(tuning) {}

OutputSink::~OutputSink() {
  // A sink destroyed before finish succeeds drops its unfinished files. Both abandon and
  // finish_files clear open, so a completed run is left alone.
  if (impl_->open) abandon();
}

// True when the merge needs the single realisations again: quantiles, ensemble.nc and realisation
// bands cannot be made from the tasks' partial summaries alone. Searching backwards from position
// 0 tests just the start of an entry, so "realisation:7" matches.
bool slice_keeps_realisations(const FieldRun& run) {
  if (!run.output.quantiles.empty() || run.output.netcdf) return true;
  return std::any_of(run.output.geotiff.begin(), run.output.geotiff.end(),
                     [](const std::string& g) { return g.rfind("realisation:", 0) == 0; });
}

void OutputSink::begin(const FieldRun& run) { open(run, nullptr, nullptr); }

void OutputSink::begin_merged(const FieldRun& run, std::unique_ptr<FieldSummaries> summaries,
                              std::unique_ptr<FieldPictures> pictures) {
  // Stays set for the life of the sink: add_stored requires it, and finish_files skips its count
  // of realisations because of it.
  impl_->merged = true;
  open(run, std::move(summaries), std::move(pictures));
}

// Validates the requests before it touches the disk, so a bad one leaves no folder behind. The
// vectors of Impl are appended to and not cleared, so a sink serves one run. Null arguments mean
// that the summaries and pictures start empty here.
void OutputSink::open(const FieldRun& run, std::unique_ptr<FieldSummaries> merged_summaries,
                      std::unique_ptr<FieldPictures> merged_pictures) {
  Impl& m = *impl_;
  m.run = &run;
  m.crs = crs_of(run.grid.crs);
  m.dir = run.output.dir.empty() ? "." : run.output.dir;
  const std::size_t nv = run.variables.size();
  if (nv == 0 || run.grid.rows < 1 || run.grid.columns < 1 || run.simulation.realisations < 1)
    throw Failure("the run has no variable, no node or no realisation to write");
  for (const FieldVariable& v : run.variables) {
    // A name that nc_name would alter is refused rather than changed, so that file names and
    // NetCDF variables agree with the run's own names.
    if (v.name != nc_name(v.name))
      throw Failure("variable '" + v.name + "': outputs name their variables after it, so it must start with a " +
                    "letter and hold only letters, digits and '_' (for example '" + nc_name(v.name) + "')");
  }
  std::size_t offset = 0;
  for (std::size_t v = 0; v < nv; ++v) {
    m.sum_offset.push_back(offset);
    std::vector<std::string> suffixes;
    for (const SummaryName& s : summary_names(run, v)) suffixes.push_back(s.suffix);
    offset += suffixes.size();
    m.names.push_back(std::move(suffixes));
  }
  // What GeoTIFF is asked for: summaries by name, realisations by number.
  std::vector<std::pair<std::size_t, std::size_t>> tiffs;
  const SliceOutput* slice = tuning_.slice;
  // A task checks the realisations asked for against the whole run and
  // writes those of its own block.
  const int64_t first = slice != nullptr ? slice->whole_first : run.simulation.first;
  // Inclusive. With whole_first 1 and whole_realisations 100 this is 100, so a task that makes 26
  // to 50 accepts "realisation:60" in the loop below and drops it after the sort.
  const int64_t last =
      (slice != nullptr ? slice->whole_first + slice->whole_realisations : first + run.simulation.realisations) - 1;
  for (const std::string& entry : run.output.geotiff) {
    if (entry.rfind("realisation:", 0) == 0) {
      const std::string num = entry.substr(12);
      char* end = nullptr;
      const long long k = std::strtoll(num.c_str(), &end, 10);
      // The test for an empty number is needed because strtoll makes 0 of an empty text and leaves
      // end on its terminator. A number too large for long long comes back as the largest one,
      // which the range test refuses.
      if (num.empty() || *end != '\0' || k < first || k > last)
        throw Failure("geotiff '" + entry + "': the run makes realisations " + std::to_string(first) + " to " +
                      std::to_string(last));
      if (std::find(m.chosen.begin(), m.chosen.end(), k) == m.chosen.end()) m.chosen.push_back(k);
      continue;
    }
    const std::string want = nc_name(entry);
    // The kriging's map, written by `bandsim krige` (whose "variance" is
    // the kriging variance), is none of the simulation's.
    if (want == "estimate") continue;
    bool found = false;
    // One entry selects the summary for each variable that has it; an entry given twice adds
    // nothing the second time.
    for (std::size_t v = 0; v < nv; ++v) {
      for (std::size_t s = 0; s < m.names[v].size(); ++s) {
        if (m.names[v][s] != want) continue;
        found = true;
        if (std::find(tiffs.begin(), tiffs.end(), std::make_pair(v, s)) == tiffs.end()) tiffs.emplace_back(v, s);
      }
    }
    if (!found) {
      std::string valid = "realisation:K";
      for (const std::string& s : m.names[0]) valid += ", " + s;
      throw Failure("geotiff '" + entry + "' is not a summary of the run (" + valid + ")");
    }
  }
  // Sorting fixes the band order of the realisations' GeoTIFFs, whatever the order of the entries.
  std::sort(m.chosen.begin(), m.chosen.end());
  if (slice != nullptr) {
    const int64_t mine_last = run.simulation.first + run.simulation.realisations - 1;
    std::erase_if(m.chosen, [&](int64_t k) { return k < run.simulation.first || k > mine_last; });
  }

  std::error_code ec;
  // A folder that exists already is no error here.
  std::filesystem::create_directories(m.dir, ec);
  if (ec) throw Failure("cannot make the output folder '" + m.dir + "': " + ec.message());

  SummaryOptions so;
  so.scratch = m.file("realisations.scratch.part");
  so.memory = tuning_.memory;
  // The caller's tuning comes first, then the run's own setting, then the threads this process may
  // use.
  so.threads = tuning_.threads > 0          ? tuning_.threads
               : run.simulation.threads > 0 ? run.simulation.threads
                                            : static_cast<int>(platform::available_threads().count);
  // Set before the first writer is made: if anything below throws, the destructor then calls
  // abandon for the writers that exist by that time.
  m.open = true;
  m.summaries = merged_summaries ? std::move(merged_summaries) : std::make_unique<FieldSummaries>(run, so);
  if (tuning_.tile_rows > 0) m.summaries->set_tile_rows(tuning_.tile_rows);
  // The realisations are stored under a .part name, registered before it is created, and
  // finish_slice renames it once the task is complete.
  if (slice != nullptr && slice_keeps_realisations(run)) {
    m.stored_part = m.file(std::string(kStoredRealisations) + ".part");
    register_part_file(m.stored_part.c_str());
    m.stored = std::make_unique<std::ofstream>(m.stored_part, std::ios::binary | std::ios::trunc);
    if (!*m.stored) throw Failure("cannot write '" + m.file(kStoredRealisations) + "': " + std::strerror(errno));
  }
  if (run.output.netcdf) m.netcdf = std::make_unique<NetcdfSink>(m.file("ensemble.nc"), netcdf_layout(run, m.crs));
  for (const auto& [v, s] : tiffs) {
    const std::string name = run.variables[v].name + "_" + m.names[v][s];
    const SummaryName sn = summary_names(run, v)[s];
    // A probability has no unit, so its file gets an empty one; the other summaries take the unit
    // of their variable.
    const bool probability = sn.suffix.rfind("p_", 0) == 0;
    m.summary_tiffs[{v, s}] =
        std::make_unique<GeoTiffWriter>(m.file(name + ".tif"), run.grid, m.crs, std::vector<std::string>{sn.long_name},
                                        probability ? "" : run.variables[v].units);
  }
  // With no realisation chosen real_tiffs stays empty. That is sound because put_bands indexes it
  // just for a realisation found in chosen.
  if (!m.chosen.empty()) {
    for (std::size_t v = 0; v < nv; ++v) {
      std::vector<std::string> bands;
      for (const int64_t k : m.chosen) bands.push_back("realisation:" + std::to_string(k));
      m.real_tiffs.push_back(std::make_unique<GeoTiffWriter>(m.file(run.variables[v].name + "_realisations.tif"),
                                                             run.grid, m.crs, bands, run.variables[v].units));
    }
  }
  if (run.output.plots)
    m.pictures = merged_pictures ? std::move(merged_pictures) : std::make_unique<FieldPictures>(run, m.crs);
  m.next = run.simulation.first;
}

// Takes one realisation, laid out variable by variable with the nodes of a variable row after row.
// next advances at the very end, so a call that throws part way leaves the same realisation due.
void OutputSink::add(int64_t k, const double* values) {
  Impl& m = *impl_;
  if (!m.open) throw Failure("the outputs are not open");
  const FieldRun& run = *m.run;
  if (k != m.next)
    throw Failure("realisation " + std::to_string(k) + " arrived where realisation " + std::to_string(m.next) +
                  " was due");
  if (k >= run.simulation.first + run.simulation.realisations)
    throw Failure("realisation " + std::to_string(k) + " is beyond the run's last");
  m.summaries->add(values);
  put_bands(k, values, nullptr);
  if (m.stored) {
    // The stored file is a bare run of floats, all variables of one realisation after the other.
    // It is written in pieces of at most 1048576 values: 2500000 values go out as 1048576, 1048576
    // and 402848.
    const std::size_t n = static_cast<std::size_t>(run.grid.nodes()) * run.variables.size();
    m.band.resize(std::min<std::size_t>(n, std::size_t{1} << 20));
    for (std::size_t at = 0; at < n; at += m.band.size()) {
      const std::size_t c = std::min(m.band.size(), n - at);
      for (std::size_t i = 0; i < c; ++i) m.band[i] = static_cast<float>(values[at + i]);
      m.stored->write(reinterpret_cast<const char*>(m.band.data()), static_cast<std::streamsize>(c * sizeof(float)));
    }
    // One test after the loop is enough, since a stream that failed once stays failed through the
    // later writes.
    if (!*m.stored) throw Failure("cannot write '" + m.file(kStoredRealisations) + "': " + std::strerror(errno));
  }
  if (m.pictures) m.pictures->add(k, values);
  ++m.next;
}

// Replays one stored realisation in a merge. It feeds neither summaries nor pictures, because
// begin_merged received those already combined and adding the values would count them twice.
void OutputSink::add_stored(int64_t k, const float* values) {
  Impl& m = *impl_;
  if (!m.open || !m.merged) throw Failure("the outputs are not open for a merge");
  if (k != m.next)
    throw Failure("realisation " + std::to_string(k) + " arrived where realisation " + std::to_string(m.next) +
                  " was due");
  put_bands(k, nullptr, values);
  ++m.next;
}

// Realisation k into ensemble.nc and the realisations' GeoTIFFs, from the
// doubles of a run or the floats a task stored.
void OutputSink::put_bands(int64_t k, const double* values, const float* stored) {
  Impl& m = *impl_;
  const FieldRun& run = *m.run;
  const auto nc = static_cast<std::size_t>(run.grid.columns);
  const auto nn = static_cast<std::size_t>(run.grid.nodes());
  // Rows go out in bands of at most kChunkSide, which bounds the buffer to one band of one
  // variable.
  const int64_t band_rows = std::min(run.grid.rows, kChunkSide);
  const auto chosen = std::find(m.chosen.begin(), m.chosen.end(), k);
  // When no open file wants this realisation the narrowing to float is skipped as well.
  if (m.netcdf || chosen != m.chosen.end()) {
    for (std::size_t v = 0; v < run.variables.size(); ++v) {
      for (int64_t r0 = 0; r0 < run.grid.rows; r0 += band_rows) {
        const int64_t nr = std::min(band_rows, run.grid.rows - r0);
        const double* src = values != nullptr ? values + v * nn + static_cast<std::size_t>(r0) * nc : nullptr;
        const float* band = nullptr;
        if (stored != nullptr) {
          // Stored values are floats already, so the band points straight into the caller's array
          // instead of a copy.
          band = stored + v * nn + static_cast<std::size_t>(r0) * nc;
        } else {
          m.band.resize(static_cast<std::size_t>(nr) * nc);
          for (std::size_t i = 0; i < m.band.size(); ++i) m.band[i] = static_cast<float>(src[i]);
          band = m.band.data();
        }
        // The NetCDF counts realisations from 0 within this run: with a first of 101, realisation
        // 103 goes to index 2.
        if (m.netcdf)
          m.netcdf->put_band(static_cast<int32_t>(v), static_cast<int32_t>(k - run.simulation.first),
                             static_cast<int32_t>(r0), static_cast<int32_t>(nr), band);
        if (chosen != m.chosen.end())
          m.real_tiffs[v]->put_rows(static_cast<std::size_t>(chosen - m.chosen.begin()), r0, nr, band);
      }
    }
  }
}

void OutputSink::finish() {
  // Any failure while finishing drops the unfinished files before the error reaches the caller.
  try {
    finish_files();
  } catch (...) {
    abandon();
    throw;
  }
}

void OutputSink::finish_files() {
  Impl& m = *impl_;
  if (!m.open) throw Failure("the outputs are not open");
  const FieldRun& run = *m.run;
  // A merge is exempt: its summaries are complete on arrival, and a run that keeps no realisations
  // has none to replay.
  if (!m.merged && m.next != run.simulation.first + run.simulation.realisations)
    throw Failure("only " + std::to_string(m.next - run.simulation.first) + " of the " +
                  std::to_string(run.simulation.realisations) + " realisations arrived");
  const auto nvar = static_cast<int32_t>(run.variables.size());
  const int64_t chunk = std::min(run.grid.rows, kChunkSide);
  // Each band of a summary is computed once and handed to up to three takers. In the NetCDF the
  // realised variables come first, then the summaries: with 2 variables, 3 summaries for variable
  // 0, and summary 2 of variable 1, the index is 2 + 3 + 2 = 7. The -1 stands where a
  // realisation's index would go.
  m.summaries->emit(chunk, chunk, [&](std::size_t v, std::size_t s, int64_t row0, int64_t nrows, const float* x) {
    if (m.netcdf)
      m.netcdf->put_band(nvar + static_cast<int32_t>(m.sum_offset[v] + s), -1, static_cast<int32_t>(row0),
                         static_cast<int32_t>(nrows), x);
    const auto t = m.summary_tiffs.find({v, s});
    if (t != m.summary_tiffs.end()) t->second->put_rows(0, row0, nrows, x);
    if (m.pictures) m.pictures->put_summary(v, s, row0, nrows, x);
  });
  m.summaries->remove_scratch();
  std::vector<std::string> pictures;
  if (m.pictures) {
    // The pictures are written under .part names before any file is put in place, so a failure
    // here leaves no finished output. write removes its own parts when it throws; from here on
    // picture_parts lets abandon do so.
    pictures = m.pictures->write(m.dir);
    for (const std::string& p : pictures) m.picture_parts.push_back(m.file(p) + ".part");
  }
  for (auto& [key, t] : m.summary_tiffs) {
    t->finish();
    written_.push_back(t->path());
  }
  for (auto& t : m.real_tiffs) {
    t->finish();
    written_.push_back(t->path());
  }
  if (m.netcdf) {
    m.netcdf->commit();
    written_.push_back(m.file("ensemble.nc"));
  }
  // The pictures last, index.html the very last: it is there only when
  // everything it shows is.
  for (const std::string& p : pictures) {
    const std::string final_name = m.file(p);
    std::error_code ec;
    std::filesystem::rename(final_name + ".part", final_name, ec);
    if (ec) throw Failure("cannot write '" + final_name + "': " + ec.message());
    written_.push_back(final_name);
  }
  // The parts have all been renamed by now, so abandon must not look for them if finish_slice
  // fails.
  m.picture_parts.clear();
  if (tuning_.slice != nullptr) finish_slice();
  m.open = false;
}

// A task's stored realisations and its partial summary, the very last.
void OutputSink::finish_slice() {
  Impl& m = *impl_;
  const FieldRun& run = *m.run;
  const SliceOutput& slice = *tuning_.slice;
  if (m.stored) {
    // Closing flushes the last buffered bytes, so the stream is tested after it and before the
    // rename.
    m.stored->close();
    if (!*m.stored) throw Failure("cannot write '" + m.file(kStoredRealisations) + "'");
    m.stored.reset();
    const std::string final_name = m.file(kStoredRealisations);
    std::error_code ec;
    std::filesystem::rename(m.stored_part, final_name, ec);
    if (ec) throw Failure("cannot write '" + final_name + "': " + ec.message());
    unregister_part_file(m.stored_part.c_str());
    m.stored_part.clear();
    written_.push_back(final_name);
  }
  std::vector<unsigned char> payload;
  ByteWriter w(payload);
  // The reader of the partial file has to take the fields in this same order: run payload, number
  // of variables, one blob of nodes per variable, the pictures, then the points.
  w.blob(slice.run_payload);
  w.u64(run.variables.size());
  std::vector<unsigned char> b;
  for (std::size_t v = 0; v < run.variables.size(); ++v) {
    b.clear();
    m.summaries->nodes(v).save(b);
    w.blob(b);
  }
  // Written even without pictures, as an empty blob, so that the fields after it keep their place.
  b.clear();
  if (m.pictures) m.pictures->save(b);
  w.blob(b);
  // The points' rows (written before the sink finishes): their size and
  // checksum, so that the merge reads them only as they were written.
  const bool points = run.data.has_value() && run.points.has_value();
  w.u64(points ? 1 : 0);
  if (points) {
    const std::string path = m.file(kPointsRows);
    std::ifstream in(path, std::ios::binary);
    const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without end of file, which this
    // catches.
    if (!in && !in.eof()) throw Failure("cannot read '" + path + "' again");
    w.u64(rows.size());
    w.u64(fnv1a64_words(rows.data(), rows.size()));
  }
  PartialHeader h;
  h.engine = PartialEngine::Field;
  h.run_hash = slice.run_hash;
  h.index = static_cast<uint64_t>(slice.index);
  h.count = static_cast<uint64_t>(slice.count);
  // first and size describe the task's own block, not the whole run.
  h.first = static_cast<uint64_t>(run.simulation.first);
  h.size = static_cast<uint64_t>(run.simulation.realisations);
  write_partial_file(m.dir, h, payload);
  written_.push_back(m.file(kPartialName));
}

// Tests each writer before using it, because open may have thrown before making all of them.
// Results of remove are ignored: a part that was already renamed is simply not there.
void OutputSink::abandon() noexcept {
  Impl& m = *impl_;
  if (m.netcdf) m.netcdf->abort();
  for (auto& [key, t] : m.summary_tiffs) t->abandon();
  for (auto& t : m.real_tiffs) t->abandon();
  for (const std::string& p : m.picture_parts) std::remove(p.c_str());
  m.picture_parts.clear();
  if (m.summaries) m.summaries->remove_scratch();
  if (m.stored) {
    // Closes the stream before its file is removed, which some platforms require.
    m.stored.reset();
    std::remove(m.stored_part.c_str());
    unregister_part_file(m.stored_part.c_str());
  }
  m.open = false;
}

std::unique_ptr<RealisationSink> make_output_sink(const FieldRun&) { return std::make_unique<OutputSink>(); }

}  // namespace bandsim::field
