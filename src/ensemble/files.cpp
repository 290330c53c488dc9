// The export files of an ensemble: realisations.gslib, streamed one
// realisation at a time, and the summary files.
//
// Values are written with 9 significant digits (%.9g), enough for every
// float to read back exactly; coordinates with the shortest fixed-point text
// that reads back as the same float, as in the per-run exports.
#include "bandsim/ensemble/files.hpp"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/ensemble/catalogue.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/output/outfile.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// a followed by b (built by appending: GCC 12 warns falsely about
// overlapping copies in "literal" + std::string).
std::string joined(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

const char* stage_word(bool conditioned) { return conditioned ? "conditioned" : "transformed"; }

// The title line of a GSLIB file: the grid definition of the per-stage
// files, then the realisations it covers.
std::string gslib_title(const Deck& d, const std::string& what, int32_t first, int32_t count) {
  // The last number is formed as first + (count - 1), since first + count could overflow when the
  // last realisation is the largest int32_t. With first = 5 and count = 10 the title ends in
  // 5..14.
  return gslib_grid_title(d, what) + " realisations " + std::to_string(first) + ".." +
         std::to_string(first + (count - 1)) + "\n";
}

[[noreturn]] void cannot_write(const std::string& file, int err, const std::string& why = {}) {
  // A failed call may leave errno at 0, whose text would read like a success, so a general
  // input/output error is reported instead.
  if (err == 0) err = EIO;
  throw Failure("cannot write '" + file + "': " + (why.empty() ? std::string(std::strerror(err)) : why));
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (const char c : s) {
    // A quote inside a quoted field is written twice: the text a"b becomes "a""b".
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The summary maps of one variable, in file order: the mean, the variance,
// then the catalogue's columns this variable has a map in.
struct SummaryMap {
  std::string column;  // summary.csv / summary.gslib name without the variable
  std::string file;    // .asc stem without the variable
  const NodeMap* map = nullptr;
};

// The entries point into s, which must outlive the list. The mean and variance are dereferenced
// without a test because the catalogue gives both to each variable from 1 to nvar; a quantile or
// threshold column may be missing for a variable and is then left out.
std::vector<SummaryMap> maps_of(const EnsembleSummary& s, const EnsembleCatalogue& c, int32_t k) {
  std::vector<SummaryMap> out;
  out.push_back({"mean", "mean", &map_of(s, *c.find(k, "mean"))});
  out.push_back({"variance", "variance", &map_of(s, *c.find(k, "variance"))});
  for (const std::string& col : c.quantile_columns) {
    const SummaryMapEntry* e = c.find(k, col);
    if (e != nullptr) out.push_back({col, joined("q", safe_name_text(e->text)), &map_of(s, *e)});
  }
  for (const std::string& col : c.threshold_columns) {
    const SummaryMapEntry* e = c.find(k, col);
    if (e != nullptr) out.push_back({col, joined("pgt", safe_name_text(e->text)), &map_of(s, *e)});
  }
  return out;
}

std::string csv_text(const Deck& d, const EnsembleSummary& s, const EnsembleCatalogue& c) {
  std::string out = "variable,row,column,east,north,mean,variance";
  for (const std::string& col : c.quantile_columns) out += joined(",", csv_field(col));
  for (const std::string& col : c.threshold_columns) out += joined(",", csv_field(col));
  out += '\n';
  // A guess at the length of a row, used only to reserve memory; longer rows still fit, at the
  // cost of a reallocation.
  const std::size_t width = 64 + 16 * (c.quantile_columns.size() + c.threshold_columns.size());
  out.reserve(out.size() + static_cast<std::size_t>(s.nvar * d.NROW * d.NCOL) * width);
  for (int32_t k = 1; k <= s.nvar; ++k) {
    // Every column, empty where the variable has no map in it.
    std::vector<const NodeMap*> maps;
    for (const auto* cols : {&c.quantile_columns, &c.threshold_columns}) {
      for (const std::string& col : *cols) {
        const SummaryMapEntry* e = c.find(k, col);
        maps.push_back(e != nullptr ? &map_of(s, *e) : nullptr);
      }
    }
    const NodeMap& mean = map_of(s, *c.find(k, "mean"));
    const NodeMap& variance = map_of(s, *c.find(k, "variance"));
    const std::string head = std::to_string(k) + ",";
    for (int32_t r = 1; r <= d.NROW; ++r) {
      const std::string north = coord_text(node_north(d, r));
      for (int32_t col = 1; col <= d.NCOL; ++col) {
        out += head;
        append_csv_node(out, d, r, col, north);
        out += value_text(mean.z(r, col));
        out += ',';
        out += value_text(variance.z(r, col));
        for (const NodeMap* m : maps) {
          out += ',';
          if (m != nullptr) out += value_text(m->z(r, col));
        }
        out += '\n';
      }
    }
  }
  return out;
}

std::string summary_gslib_text(const Deck& d, const EnsembleSummary& s, const EnsembleCatalogue& c) {
  std::vector<SlabView> maps;
  std::string names;
  for (int32_t k = 1; k <= s.nvar; ++k) {
    for (const SummaryMap& m : maps_of(s, c, k)) {
      // The view and its name are added in the same step, because the order of the names in the
      // header is what tells a reader which value of a row belongs to which map.
      maps.push_back(m.map->view_of(d.NROW, d.NCOL));
      names += m.column + "_var" + std::to_string(k) + "\n";
    }
  }
  std::string out = gslib_title(d, std::string(stage_word(s.conditioned)) + " summary", s.first, s.count);
  out += std::to_string(maps.size()) + "\n" + names;
  append_gslib_rows(out, d, maps);
  return out;
}

}  // namespace

// ---- realisations.gslib ----

RealisationFileWriter::RealisationFileWriter(const std::string& dir, const Deck& d, int32_t first, int32_t count)
    : d_(d), first_(first), count_(count) {
  assert(d.fits_tables());
  target_ = platform::join_path(dir, "realisations.gslib");
  part_ = target_ + ".part";
  // Refused before anything is registered or created, so an existing file of that name stays as it
  // is.
  if (count < 1) cannot_write(target_, 0, "an ensemble needs at least one realisation");
  // On the list before the file exists, so that a signal never leaves it.
  register_part_file(part_.c_str());
  registered_ = true;
  errno = 0;
  fd_ = platform::create_or_truncate(part_);
  // A constructor that throws does not run its destructor, so fail has to do the clearing up
  // itself through abort.
  if (fd_ < 0) fail(errno);
  // The buffer needs its size before the first put, which would otherwise find no room, drain
  // nothing and loop for ever.
  buf_.resize(kBufferBytes);
  std::string head = gslib_title(d, std::string(stage_word(d.conditioned())) + " field", first, count);
  head += std::to_string(d.NVAR) + "\n";
  for (int32_t k = 1; k <= d.NVAR; ++k) head += "var" + std::to_string(k) + "\n";
  put(head.data(), head.size());
}

RealisationFileWriter::~RealisationFileWriter() {
  // A writer that goes away without a commit, for instance when an exception passes through,
  // removes what it has written.
  if (!done_) abort();
}

void RealisationFileWriter::put(const char* s, std::size_t n) {
  while (n > 0) {
    // Drains only when the buffer is full and more bytes are waiting, so the last bytes of the
    // file stay in memory until commit drains them.
    if (used_ == buf_.size()) drain();
    const std::size_t room = buf_.size() - used_;
    const std::size_t k = n < room ? n : room;
    std::memcpy(buf_.data() + used_, s, k);
    used_ += k;
    s += k;
    n -= k;
  }
}

void RealisationFileWriter::drain() {
  std::size_t at = 0;
  while (at < used_) {
    errno = 0;
    // One call may write less than it was given, so the loop goes on from the first byte not yet
    // written. An interrupted call (EINTR) is simply repeated.
    const long long w = platform::write_some(fd_, buf_.data() + at, used_ - at);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // No progress and no error would repeat for ever, so it counts as a failure.
    if (w == 0) fail(EIO);
    at += static_cast<std::size_t>(w);
  }
  used_ = 0;
}

void RealisationFileWriter::fail(int err) {
  // err was passed by value, so the calls in abort cannot change the error reported. cannot_write
  // always throws, and callers such as drain rely on fail not returning.
  abort();
  cannot_write(target_, err);
}

// Writes one line per node with the variables side by side, from row NROW down to row 1. It uses
// nothing of the writer's state, so the text can be formed apart from the file and handed to
// append_formatted later, in realisation order.
void RealisationFileWriter::format(const Deck& d, const RealisationOutcome& r, std::string& out) {
  out.clear();
  char buf[32];
  for (int32_t row = d.NROW; row >= 1; --row) {
    for (int32_t col = 1; col <= d.NCOL; ++col) {
      for (int32_t k = 1; k <= d.NVAR; ++k) {
        if (k > 1) out.push_back(' ');
        out.append(buf, value_chars(r.fields.zgrid(row, col, k), buf));
      }
      out.push_back('\n');
    }
  }
}

void RealisationFileWriter::append(const RealisationOutcome& r) {
  std::string text;
  format(d_, r, text);
  append_formatted(r.number, text);
}

void RealisationFileWriter::append_formatted(int32_t number, std::string_view text) {
  if (done_) throw Failure("cannot write '" + target_ + "': the file is already closed");
  const int64_t expected = static_cast<int64_t>(first_) + appended_;
  // Realisations carry no number of their own in the file, so their order is all that identifies
  // them. One that is out of turn or too many therefore ends the whole file instead of being
  // skipped.
  if (appended_ >= count_ || number != expected) {
    abort();
    cannot_write(target_, 0,
                 appended_ >= count_ ? "realisation " + std::to_string(number) + " is one more than the " +
                                           std::to_string(count_) + " announced"
                                     : "realisation " + std::to_string(number) + " arrived where realisation " +
                                           std::to_string(expected) + " was due");
  }
  put(text.data(), text.size());
  ++appended_;
}

void RealisationFileWriter::commit() {
  if (done_) throw Failure("cannot write '" + target_ + "': the file is already closed");
  if (appended_ != count_) {
    const int32_t got = appended_;
    abort();
    cannot_write(target_, 0, std::to_string(got) + " of the " + std::to_string(count_) + " realisations were written");
  }
  drain();
  errno = 0;
  const int rc = platform::close_file(fd_);
  // Cleared before the result is looked at, so that abort, reached through fail, does not close
  // the same descriptor a second time.
  fd_ = -1;
  if (rc != 0) fail(errno);
  errno = 0;
  // The file gets its final name only when it is complete and closed. The part file stays
  // registered until this has worked, since abort removes files only while registered_ is set.
  if (platform::replace_file(part_, target_) != 0) fail(errno);
  unregister_part_file(part_.c_str());
  registered_ = false;
  done_ = true;
}

// May be called repeatedly: fd_ and registered_ are reset as each step is done, so a later call
// finds nothing left to do. The file is closed before it is removed because Windows does not
// normally delete an open file.
void RealisationFileWriter::abort() noexcept {
  if (fd_ >= 0) {
    platform::close_file(fd_);
    fd_ = -1;
  }
  if (registered_) {
    platform::remove_file(part_.c_str());
    // An older file of that name is not this run's output.
    platform::remove_file(target_.c_str());
    unregister_part_file(part_.c_str());
    registered_ = false;
  }
  done_ = true;
}

// ---- the summary files ----

std::vector<std::string> write_ensemble_exports(const Deck& d, const EnsembleSummary& s, const std::string& dir) {
  check_summary(d, s);
  const EnsembleCatalogue c = ensemble_catalogue(s.request, s.nvar);
  std::vector<std::string> written;
  write_output_file(dir, "summary.csv", csv_text(d, s, c));
  written.push_back("summary.csv");
  write_output_file(dir, "summary.gslib", summary_gslib_text(d, s, c));
  written.push_back("summary.gslib");
  // The .asc grids are added only when the cells are square; otherwise the two summary files are
  // the whole output.
  if (square_cells(d)) {
    std::vector<std::string> names;
    for (int32_t k = 1; k <= s.nvar; ++k) {
      for (const SummaryMap& m : maps_of(s, c, k)) {
        const std::string name = m.file + "_var" + std::to_string(k) + ".asc";
        // The columns of a variable are distinct, but safe_name_text can turn two different texts
        // into the same stem. The name is compared before the write, which would otherwise replace
        // the earlier map.
        for (const auto& n : names) {
          if (n == name)
            throw Failure("cannot write '" + platform::join_path(dir, name) + "': two summaries would share that name");
        }
        names.push_back(name);
        write_output_file(dir, name, asc_grid_text(d, m.map->view_of(d.NROW, d.NCOL), name));
        written.push_back(name);
      }
    }
  }
  return written;
}

}  // namespace bandsim
