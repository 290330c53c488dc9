// The merge of a split field-engine run; see merge.hpp.
#include "bandsim/field/merge.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "points_output.hpp"

namespace bandsim::field {

namespace {

// A task's points.csv as its partial summary describes it.
struct PointsRows {
  std::string path;
  uint64_t size = 0;
  // The fnv1a64_words checksum of the whole file, header line included.
  uint64_t hash = 0;
};

// The bytes of a task's points.csv, refused unless they are those it wrote.
std::string points_bytes(const PointsRows& p) {
  // Binary mode, so that no newline translation changes the bytes that are counted and hashed
  // below.
  std::ifstream in(p.path, std::ios::binary);
  if (!in) throw Failure("its points' rows '" + p.path + "' cannot be read: " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw Failure("its points' rows '" + p.path + "' cannot be read");
  // The size is compared before the checksum, so a file cut short is reported with its two byte
  // counts and not merely as damaged.
  if (bytes.size() != p.size)
    throw Failure("its points' rows '" + p.path + "' hold " + std::to_string(bytes.size()) + " bytes, not " +
                  std::to_string(p.size));
  if (fnv1a64_words(bytes.data(), bytes.size()) != p.hash)
    throw Failure("its points' rows '" + p.path + "' are damaged: their checksum does not match the partial summary");
  return bytes;
}

// Reads the rows of the tasks' points.csv, in task order, and gives them
// to the PointsOutput of the whole run as a single run gives its
// realisations: the numbers are the shortest texts of their doubles, so
// they read back as the same doubles and are written again as the same
// bytes, and the summaries are those of one run.
class PointsMerge {
 public:
  // Only a reference is kept, so the run must outlive this object. The calls go locate once, then
  // take for each task in order, then finish; take needs the points, header and output that locate
  // sets up.
  explicit PointsMerge(const FieldRun& run) : run_(run) {}

  // The header and the points (from task 0's first realisation).
  void locate(const std::string& bytes, const std::string& path, int64_t first) {
    // For variables a and b this is "point,x,y,realisation,a,b" and a newline; the names and their
    // order must match the run's exactly.
    std::string header = "point,x,y,realisation";
    for (const FieldVariable& v : run_.variables) header += "," + v.name;
    header += '\n';
    if (bytes.compare(0, header.size(), header) != 0) throw Failure("'" + path + "' has another header line");
    std::size_t at = header.size();
    int64_t line = 2;
    while (at < bytes.size()) {
      // Without a values pointer the row's value columns are still parsed and counted, but not
      // kept.
      const Row r = row(bytes, at, path, line);
      // The first realisation's rows name each point once, so the points end where another
      // realisation begins.
      if (r.realisation != first) break;
      // Points are numbered from 1 without gaps: with two already held, the next row must be point
      // 3.
      if (r.point != static_cast<int64_t>(points_.x.size()) + 1)
        throw Failure("'" + path + "' line " + std::to_string(line) + ": point " + std::to_string(r.point) +
                      " out of order");
      points_.x.push_back(r.x);
      points_.y.push_back(r.y);
      points_.line.push_back(line);
      at = r.end;
      ++line;
    }
    if (points_.x.empty()) throw Failure("'" + path + "' has no row of realisation " + std::to_string(first));
    header_ = header;
    // Made only now because PointsOutput is given the points, which must be complete by then.
    output_ = std::make_unique<PointsOutput>(run_, points_);
    output_->begin();
  }

  // A task's rows: its realisations first .. first + size - 1, each at every point.
  void take(const std::string& bytes, const std::string& path, int64_t first, int64_t size) {
    const std::size_t np = points_.x.size();
    const std::size_t nv = run_.variables.size();
    // One realisation, variable after variable: variable v at point p is values[v * np + p]. The
    // buffer is filled anew for each realisation.
    std::vector<double> values(nv * np);
    if (bytes.compare(0, header_.size(), header_) != 0) throw Failure("'" + path + "' has another header line");
    std::size_t at = header_.size();
    int64_t line = 2;
    for (int64_t k = first; k < first + size; ++k) {
      for (std::size_t p = 0; p < np; ++p, ++line) {
        if (at >= bytes.size())
          throw Failure("'" + path + "' ends at line " + std::to_string(line) + ", before realisation " +
                        std::to_string(k) + " at point " + std::to_string(p + 1));
        // The row writes from values + p in steps of np. With 3 points, the row of p = 2 puts
        // variable 0 at index 2 and variable 1 at index 5.
        const Row r = row(bytes, at, path, line, values.data() + p, np);
        // The coordinates are compared bit by bit with those of the first task, so there is no
        // tolerance, and 0.0 and -0.0 count as different.
        if (r.realisation != k || r.point != static_cast<int64_t>(p) + 1 ||
            std::memcmp(&r.x, &points_.x[p], sizeof r.x) != 0 || std::memcmp(&r.y, &points_.y[p], sizeof r.y) != 0)
          throw Failure("'" + path + "' line " + std::to_string(line) + ": not point " + std::to_string(p + 1) +
                        " of realisation " + std::to_string(k));
        at = r.end;
      }
      output_->add(k, values.data());
    }
    // After the last expected row the file must be used up; an extra row means that the task's
    // range and its file disagree.
    if (at != bytes.size()) throw Failure("'" + path + "' has rows beyond its realisations");
  }

  void finish() { output_->finish(); }

 private:
  struct Row {
    int64_t point = 0;
    int64_t realisation = 0;
    double x = 0.0;
    double y = 0.0;
    std::size_t end = 0;  // after its newline
  };

  // The row at bytes[at]; its values into values[v * stride] when given.
  Row row(const std::string& bytes, std::size_t at, const std::string& path, int64_t line, double* values = nullptr,
          std::size_t stride = 0) const {
    // A last line without its newline is refused, as it may have been cut in the middle of a
    // number.
    const std::size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) throw Failure("'" + path + "' line " + std::to_string(line) + " has no end");
    const char* p = bytes.data() + at;
    const char* const end = bytes.data() + nl;
    const auto bad = [&]() {
      return Failure("'" + path + "' line " + std::to_string(line) + " is not a row of points.csv");
    };
    // Parses one field at p and moves p past the comma; returns true when the field ended the
    // line. After a trailing comma p equals end and false is returned, so the next call finds no
    // number and throws.
    const auto field = [&](auto& v) {
      const auto r = std::from_chars(p, end, v);
      if (r.ec != std::errc() || (r.ptr != end && *r.ptr != ',')) throw bad();
      p = r.ptr == end ? end : r.ptr + 1;
      return r.ptr == end;
    };
    Row r;
    // The calls run left to right and stop at the first that returns true, which means that the
    // line ended before its realisation column.
    if (field(r.point) || field(r.x) || field(r.y)) throw bad();
    bool last = field(r.realisation);
    for (std::size_t v = 0; v < run_.variables.size(); ++v) {
      // The previous field ended the line although a variable is still due.
      if (last) throw bad();
      double x = 0.0;
      last = field(x);
      if (values != nullptr) values[v * stride] = x;
    }
    // Fields remain after the last variable, so the row has too many columns.
    if (!last) throw bad();
    r.end = nl + 1;
    return r;
  }

  const FieldRun& run_;
  Points points_;
  std::string header_;
  std::unique_ptr<PointsOutput> output_;
};

}  // namespace

// What take gathers and write uses up. run stays null until the first part is taken, and the sizes
// of the other members follow from that run and the part's count.
struct FieldMerge::Impl {
  std::unique_ptr<FieldRun> run;
  Crs crs;
  // Moved out by write, so a FieldMerge can be written only once.
  std::vector<NodeSummaries> nodes;                  // per variable, merged so far
  std::vector<std::vector<unsigned char>> pictures;  // per task: what its pictures gathered
  std::vector<PointsRows> points;                    // per task: its points.csv, when the run has points
  // Nodes of the grid, the length of one variable's field.
  std::size_t nn = 0;

  // The thresholds of variable v, or an empty list when the output section names none for it.
  std::vector<double> thresholds(std::size_t v) const {
    const auto it = run->output.thresholds.find(run->variables[v].name);
    return it == run->output.thresholds.end() ? std::vector<double>{} : it->second;
  }
};

FieldMerge::FieldMerge() : impl_(std::make_unique<Impl>()) {}
FieldMerge::~FieldMerge() = default;

// Checks a part and folds its summaries into the merge. The reads must keep the payload's order:
// the run, the number of variables, one summary per variable, the pictures, the points flag and,
// when that is set, the size and checksum of the rows.
void FieldMerge::take(PartialFile& part) {
  Impl& m = *impl_;
  try {
    ByteReader r(part.payload.data(), part.payload.size());
    // Read from each part to step past it, but parsed only while no run is held.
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
        // Turned into a Failure so that the handler at the end can add the part's name.
        throw Failure(std::string("its run file no longer reads: ") + e.what());
      }
      // The payload's range replaces the one parsed from the run file; write numbers the
      // realisations of all parts from this first one.
      m.run->simulation.first = first;
      m.run->simulation.realisations = realisations;
      m.crs = crs_of(m.run->grid.crs);
      m.nn = static_cast<std::size_t>(m.run->grid.nodes());
      for (std::size_t v = 0; v < m.run->variables.size(); ++v)
        m.nodes.emplace_back(SummaryArithmetic::exact, m.nn, m.thresholds(v), 0);
      // Sized for all tasks at once, so each part can be stored at its own index.
      m.pictures.resize(part.header.count);
    }
    const FieldRun& run = *m.run;
    if (r.u64() != run.variables.size()) throw Failure("its summaries are of another number of variables");
    for (std::size_t v = 0; v < run.variables.size(); ++v) {
      const auto [p, n] = r.blob();
      const int threads = std::min(8, static_cast<int>(platform::available_threads().count));
      // merge_saved adds this part to the summaries merged so far, and the count it returns must
      // be the number of realisations in the part's header.
      if (m.nodes[v].merge_saved(p, n, threads) != part.header.size)
        throw Failure("its summaries hold another number of realisations");
    }
    const auto [pp, pn] = r.blob();
    m.pictures[part.header.index].assign(pp, pp + pn);
    const bool points = r.u64() != 0;
    if (points != (run.data.has_value() && run.points.has_value()))
      throw Failure("its points' rows do not match its run file");
    if (points) {
      m.points.resize(part.header.count);
      PointsRows& p = m.points[part.header.index];
      p.path = (std::filesystem::path(part.dir) / kPointsRows).string();
      p.size = r.u64();
      p.hash = r.u64();
      // Called for its checks alone; the bytes are dropped, and write reads the file again when it
      // needs the rows.
      points_bytes(p);
    }
    // Bytes left over mean that the payload was not laid out as it was read here.
    if (!r.done()) throw Failure("longer than its content");
    if (slice_keeps_realisations(run)) {
      const std::filesystem::path f = std::filesystem::path(part.dir) / kStoredRealisations;
      // One float per realisation, variable and node: 10 realisations of 2 variables on 1000 nodes
      // take 10 * 2 * 1000 * 4 = 80000 bytes.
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
    // A message that already begins with a part's name goes on unchanged, so that the name is not
    // put in front twice.
    if (what.rfind("part '", 0) == 0) throw;
    throw Failure("part '" + part.path + "': " + what);
  }
}

// Needs the parts already taken, and in task order, because realisation numbers and points' rows
// are counted on from one part to the next. It uses up the merged summaries and pictures.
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
  // Zero or a negative number asks for all available threads.
  so.threads = threads > 0 ? threads : static_cast<int>(platform::available_threads().count);
  auto summaries = std::make_unique<FieldSummaries>(run, so, std::move(m.nodes), files);
  std::unique_ptr<FieldPictures> pictures;
  if (run.output.plots) {
    pictures = std::make_unique<FieldPictures>(run, m.crs);
    for (const std::vector<unsigned char>& b : m.pictures) {
      // Each task's pictures are restored into an object of their own and then absorbed, so only
      // one task's stand beside the total at a time.
      FieldPictures part(run, m.crs);
      part.restore(b.data(), b.size());
      pictures->absorb(part);
    }
  }
  // Swapping with an empty temporary frees the saved bytes before the output starts.
  std::vector<std::vector<unsigned char>>().swap(m.pictures);

  OutputSink sink;
  sink.begin_merged(run, std::move(summaries), std::move(pictures));
  try {
    // The realisations into ensemble.nc and the realisations' GeoTIFFs, one
    // at a time in order.
    const bool chosen = std::any_of(run.output.geotiff.begin(), run.output.geotiff.end(),
                                    [](const std::string& g) { return g.rfind("realisation:", 0) == 0; });
    if (run.output.netcdf || chosen) {
      // Holds one realisation, all variables, so memory does not grow with the number of
      // realisations.
      std::vector<float> buf(nv * m.nn);
      // k runs on across the files: from a first of 1, with 4 realisations in the first file, the
      // second file starts at 5.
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
    // The points' rows, task after task, and their summaries.
    if (!m.points.empty()) {
      PointsMerge points(run);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const PartialFile& part = parts[i];
        try {
          const std::string bytes = points_bytes(m.points[i]);
          const auto first = static_cast<int64_t>(part.header.first);
          // locate only looks at the first task's rows; take then reads the same bytes from the
          // header on, so that task's realisations are added like the others.
          if (i == 0) points.locate(bytes, m.points[i].path, first);
          points.take(bytes, m.points[i].path, first, static_cast<int64_t>(part.header.size));
        } catch (const Failure& e) {
          throw Failure("part '" + part.path + "': " + e.what());
        }
      }
      points.finish();
    }
    sink.finish();
  } catch (...) {
    // Whatever fails after begin_merged, the sink is abandoned first and the same exception then
    // goes on to the caller.
    sink.abandon();
    throw;
  }
}

}  // namespace bandsim::field
