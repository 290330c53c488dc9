// Fuzz target of the CSV reader of samples and points: any bytes are
// samples, points or one RunFileError, never a crash, a hang or another
// exception; what is read holds what the conditioning relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bandsim/field/runfile.hpp"
#include "bandsim/field/samples.hpp"

namespace {

// Two variables, cu (column c) and au (column a), declustering weights w:
// the first byte's lowest bit drops the weights, the next drops au's column.
bandsim::field::FieldRun run_for(unsigned flags) {
  bandsim::field::FieldRun run;
  run.path = "fuzz/run.toml";
  run.variables = {{"cu", "", 0.0}, {"au", "", 0.0}};
  bandsim::field::FieldData d;
  d.file = "s.csv";
  d.x = "x";
  d.y = "y";
  d.columns = {{"cu", "c"}};
  if ((flags & 2) == 0) d.columns.emplace_back("au", "a");
  if ((flags & 1) == 0) d.weights = "w";
  run.data = d;
  run.points = bandsim::field::FieldPoints{"p.csv", "x", "y"};
  return run;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bandsim::field::FieldRun run = run_for(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    std::vector<std::string> warnings;
    const bandsim::field::Samples s = bandsim::field::parse_samples(text, "s.csv", run, warnings);
    const std::size_t n = s.data.samples();
    check(n > 0 && s.data.y.size() == n && s.line.size() == n && s.data.values.size() == 2);
    check(s.weights.size() == (run.data->weights.empty() ? 0 : n));
    std::set<std::pair<double, double>> places;
    for (std::size_t i = 0; i < n; ++i) {
      check(std::isfinite(s.data.x[i]) && std::isfinite(s.data.y[i]));
      check(places.insert({s.data.x[i] + 0.0, s.data.y[i] + 0.0}).second);  // one sample per place
      check(i == 0 || s.line[i] > s.line[i - 1]);
      bool any = false;
      for (const std::vector<double>& v : s.data.values) {
        check(v.size() == n && (std::isnan(v[i]) || std::isfinite(v[i])));
        any = any || !std::isnan(v[i]);
      }
      check(any);
      if (!s.weights.empty()) check(std::isfinite(s.weights[i]) && s.weights[i] >= 0.0);
    }
    if (run.data->columns.size() == 1)
      for (double v : s.data.values[1]) check(std::isnan(v));
  } catch (const bandsim::field::RunFileError& e) {
    check(std::string_view(e.what()).find('\n') == std::string_view::npos);
  }
  try {
    const bandsim::field::Points p = bandsim::field::parse_points(text, "p.csv", run);
    check(!p.x.empty() && p.x.size() == p.y.size() && p.x.size() == p.line.size());
    for (std::size_t i = 0; i < p.x.size(); ++i) check(std::isfinite(p.x[i]) && std::isfinite(p.y[i]));
  } catch (const bandsim::field::RunFileError& e) {
    check(std::string_view(e.what()).find('\n') == std::string_view::npos);
  }
  return 0;
}
