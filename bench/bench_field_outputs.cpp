// The outputs of a field-engine run fed ROWS x COLUMNS x N realisations of
// one variable (a cheap stand-in for the engine's fields), with every
// summary, ensemble.nc and the pictures; prints the seconds of add() and
// finish() and the peak memory of this process (the NetCDF writer's own is
// its VmHWM in /proc while it runs: the children's ru_maxrss counts the
// memory of this process at the moment the writer was started):
//   bandsim_bench_field_outputs DIR ROWS COLUMNS N [memory-bytes [nonc|noplots]]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bandsim/field/output.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DIR ROWS COLUMNS N [memory-bytes]\n", argv[0]);
    return 2;
  }
  using namespace bandsim::field;
  FieldRun run;
  run.path = "bench";
  run.grid.rows = std::atoll(argv[2]);
  run.grid.columns = std::atoll(argv[3]);
  run.grid.cell_x = run.grid.cell_y = 10.0;
  run.grid.origin_x = 500000.0;
  run.grid.origin_y = 4100000.0;
  run.grid.crs = "EPSG:32631";
  run.variables = {{"cu", "%", 0.0}};
  run.model.nvar = 1;
  bandsim::models::Structure s;
  s.geometry = {200.0, 200.0, 0.0};
  s.sill = {1.0};
  run.model.structures = {s};
  run.simulation.realisations = std::atoll(argv[4]);
  run.output.dir = argv[1];
  run.output.thresholds = {{"cu", {0.0, 1.0}}};
  run.output.geotiff = {"mean", "variance"};
  OutputTuning t;
  if (argc > 5) t.memory = std::strtoull(argv[5], nullptr, 10);
  // A sixth argument leaves out ensemble.nc ("nonc") or the pictures ("noplots").
  if (argc > 6 && std::string(argv[6]) == "nonc") run.output.netcdf = false;
  if (argc > 6 && std::string(argv[6]) == "noplots") run.output.plots = false;
  OutputSink sink(t);
  sink.begin(run);
  const auto nn = static_cast<std::size_t>(run.grid.nodes());
  std::vector<double> z(nn);
  double add_s = 0;
  uint64_t x = 88172645463325252ull;
  for (int64_t k = 1; k <= run.simulation.realisations; ++k) {
    for (std::size_t i = 0; i < nn; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      z[i] = static_cast<double>(x >> 11) * 0x1.0p-53 * 3.4641 - 1.7320;
    }
    const auto a = std::chrono::steady_clock::now();
    sink.add(k, z.data());
    add_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  }
  const auto f = std::chrono::steady_clock::now();
  sink.finish();
  const double finish_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - f).count();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double field_mb = static_cast<double>(nn) * 8.0 / 1048576.0;
  std::printf("grid %lld x %lld, %lld realisations: add %.3f s per realisation, finish %.2f s\n",
              static_cast<long long>(run.grid.rows), static_cast<long long>(run.grid.columns),
              static_cast<long long>(run.simulation.realisations),
              add_s / static_cast<double>(run.simulation.realisations), finish_s);
  std::printf("peak memory: this process %.0f MB (one field in double %.0f MB)\n",
              static_cast<double>(self.ru_maxrss) / 1024.0, field_mb);
  return 0;
}
