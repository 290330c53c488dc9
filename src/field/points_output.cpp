// The values of a conditioned run at its points; see points_output.hpp.
#include "points_output.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bandsim/core/failure.hpp"
#include "bandsim/field/summary.hpp"
#include "bandsim/output/cleanup.hpp"

namespace bandsim::field {

namespace {

// The shortest text that reads back as v.
void put_number(std::string& s, double v) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 bytes are enough and the error code in r is not checked.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

void put_integer(std::string& s, int64_t v) {
  // The longest int64_t, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Thresholds are looked up by the variable's name; one without an entry gets an empty list and so
// no exceedance columns.
std::vector<double> thresholds_of(const FieldRun& run, std::size_t var) {
  const auto it = run.output.thresholds.find(run.variables[var].name);
  return it == run.output.thresholds.end() ? std::vector<double>{} : it->second;
}

}  // namespace

PointsOutput::PointsOutput(const FieldRun& run, const Points& points) : run_(run), points_(points) {}

// Leaving without a completed finish(), for instance when an exception unwinds, deletes whatever
// was written.
PointsOutput::~PointsOutput() {
  if (!finished_) abandon();
}

std::string PointsOutput::file(const std::string& name) const {
  return (std::filesystem::path(run_.output.dir.empty() ? "." : run_.output.dir) / name).string();
}

void PointsOutput::begin() {
  const auto n = static_cast<std::size_t>(std::max<int64_t>(run_.simulation.realisations, 1));
  // One summary per variable, in the order of run_.variables; add() and finish() index them by
  // that order.
  summaries_.clear();
  for (std::size_t v = 0; v < run_.variables.size(); ++v)
    summaries_.emplace_back(SummaryArithmetic::exact, points_.x.size(), thresholds_of(run_, v),
                            run_.output.quantiles.empty() ? 0 : n);
  // The error code is ignored here because a directory that could not be made shows up as a failed
  // fopen below.
  std::error_code ec;
  std::filesystem::create_directories(file(""), ec);
  const std::string part = file("points.csv.part");
  // A failed registration does not stop the run; the name still goes into made_, so abandon() can
  // remove the file.
  try {
    register_part_file(part.c_str());
  } catch (const Failure&) {
  }
  made_.push_back(part);
  f_ = std::fopen(part.c_str(), "wb");
  if (f_ == nullptr) throw Failure("cannot write '" + file("points.csv") + "': " + std::strerror(errno));
  line_ = "point,x,y,realisation";
  for (const FieldVariable& v : run_.variables) line_ += "," + v.name;
  line_ += '\n';
  if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size())
    throw Failure("cannot write '" + file("points.csv") + "': " + std::strerror(errno));
}

// Writes one row per point for realisation k and feeds the same values to the summaries. Needs
// begin() first and is refused after finish().
void PointsOutput::add(int64_t k, const double* values) {
  if (f_ == nullptr) throw Failure("the points' output is not open");
  const std::size_t np = points_.x.size();
  const std::size_t nv = run_.variables.size();
  line_.clear();
  for (std::size_t p = 0; p < np; ++p) {
    put_integer(line_, static_cast<int64_t>(p + 1));
    line_ += ',';
    put_number(line_, points_.x[p]);
    line_ += ',';
    put_number(line_, points_.y[p]);
    line_ += ',';
    put_integer(line_, k);
    for (std::size_t v = 0; v < nv; ++v) {
      line_ += ',';
      // values holds all points of the first variable, then all of the second: with np = 3,
      // variable 1 at point 2 is values[5].
      put_number(line_, values[v * np + p]);
      summaries_[v].take_exact(p, values[v * np + p]);
    }
    line_ += '\n';
  }
  // Each summary advances once per realisation, after all its points are taken, so their added()
  // counts stay equal.
  for (NodeSummaries& s : summaries_) s.next();
  if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size())
    throw Failure("cannot write '" + file("points.csv") + "': " + std::strerror(errno));
}

void PointsOutput::finish() {
  if (f_ == nullptr) throw Failure("the points' output is not open");
  std::FILE* f = f_;
  // Cleared before fclose, since a stream may not be closed twice even when closing fails, and
  // abandon() closes f_ if it is set.
  f_ = nullptr;
  if (std::fclose(f) != 0) throw Failure("cannot write '" + file("points.csv") + "': " + std::strerror(errno));
  // The first summary's count stands for all of them. A run without variables also stops here.
  if (summaries_.empty() || summaries_[0].added() == 0) throw Failure("the points have no realisation to summarise");

  const std::size_t np = points_.x.size();
  const std::vector<double>& q = run_.output.quantiles;
  std::string text = "point,x,y";
  for (std::size_t v = 0; v < run_.variables.size(); ++v)
    for (const SummaryName& s : summary_names(run_, v)) text += "," + run_.variables[v].name + "_" + s.suffix;
  text += '\n';
  // Working space for quantiles(), one float per realisation.
  std::vector<float> scratch(summaries_[0].added());
  std::vector<double> qv(q.size());
  for (std::size_t p = 0; p < np; ++p) {
    put_integer(text, static_cast<int64_t>(p + 1));
    text += ',';
    put_number(text, points_.x[p]);
    text += ',';
    put_number(text, points_.y[p]);
    // The values must follow the order of the header's summary names: mean, variance, quantiles,
    // then exceedances.
    for (const NodeSummaries& s : summaries_) {
      text += ',';
      put_number(text, s.mean(p));
      text += ',';
      put_number(text, s.variance(p));
      if (!q.empty()) {
        s.quantiles(p, q, scratch.data(), qv.data());
        for (const double x : qv) {
          text += ',';
          put_number(text, x);
        }
      }
      for (std::size_t t = 0; t < s.thresholds().size(); ++t) {
        text += ',';
        put_number(text, s.exceedance(t, p));
      }
    }
    text += '\n';
  }
  const std::string part = file("points_summary.csv.part");
  try {
    register_part_file(part.c_str());
  } catch (const Failure&) {
  }
  made_.push_back(part);
  std::FILE* g = std::fopen(part.c_str(), "wb");
  const bool ok = g != nullptr && std::fwrite(text.data(), 1, text.size(), g) == text.size();
  // Closed before ok is tested, so a short write does not leak the stream.
  if (g != nullptr && std::fclose(g) != 0) throw Failure("cannot write '" + file("points_summary.csv") + "'");
  if (!ok) throw Failure("cannot write '" + file("points_summary.csv") + "': " + std::strerror(errno));
  // Renaming starts only once both files are complete. Each entry in made_ then takes its final
  // name, so if the second rename fails, abandon() also removes the first file and no lone result
  // remains.
  for (std::string& name : made_) {
    // Drops the five characters of ".part": points.csv.part becomes points.csv.
    const std::string final_name = name.substr(0, name.size() - 5);
    std::error_code ec;
    std::filesystem::rename(name, final_name, ec);
    if (ec) throw Failure("cannot write '" + final_name + "': " + ec.message());
    unregister_part_file(name.c_str());
    name = final_name;
  }
  finished_ = true;
}

// Can be repeated, as f_ and made_ are reset. After finish() made_ holds the final names, so a
// call then would delete the results; the destructor checks finished_ for this reason.
void PointsOutput::abandon() noexcept {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  for (const std::string& name : made_) {
    std::remove(name.c_str());
    unregister_part_file(name.c_str());
  }
  made_.clear();
}

}  // namespace bandsim::field
