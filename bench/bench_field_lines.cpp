// How many lines: the per-realisation error of the experimental variogram
// against the number of lines, beside the time per realisation.
//   bandsim_bench_field_lines [SIDE] [REALISATIONS]
// One variable, spherical of range 20 cells, SIDE x SIDE nodes (default
// 1000), on all processors. For each number of lines L it prints the mean
// squared difference between each realisation's experimental variogram
// (east and north, lags 1 to 30 cells) and the model, over REALISATIONS
// (default 40) realisations, and its ratio to that of the most lines: the
// part above 1 is what the lines add to the ergodic fluctuation that any
// exact method has on the same grid.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/platform/platform.hpp"

int main(int argc, char** argv) {
  using namespace bandsim;
  const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 40;
  field::FieldRun run;
  run.grid.columns = run.grid.rows = side;
  run.variables = {{"v", "", 0.0}};
  run.model.nvar = 1;
  run.model.structures.push_back({models::Shape::spherical, {20.0, 20.0, 0.0}, 0.5, {1.0}});
  run.simulation.seed = 7;
  WorkerPool pool(platform::processor_count());
  const int64_t counts[] = {8000, 100, 200, 300, 500, 1000};
  double reference = 0.0;
  std::printf("%8s %12s %8s %14s\n", "lines", "mse", "ratio", "s/real (all)");
  for (int64_t L : counts) {
    run.simulation.lines = L;
    const field::FieldEngine engine(run);
    std::vector<double> z(engine.values_per_realisation());
    double mse = 0.0;
    double secs = 0.0;
    for (int k = 1; k <= reps; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      engine.realise(k, z.data(), &pool);
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      for (int h = 1; h <= 30; ++h) {
        double ge = 0.0, gn = 0.0;
        for (int r = 0; r < side; ++r)
          for (int c = 0; c + h < side; ++c) {
            const double d = z[static_cast<std::size_t>(r * side + c + h)] - z[static_cast<std::size_t>(r * side + c)];
            ge += d * d;
          }
        for (int r = 0; r + h < side; ++r)
          for (int c = 0; c < side; ++c) {
            const double d =
                z[static_cast<std::size_t>((r + h) * side + c)] - z[static_cast<std::size_t>(r * side + c)];
            gn += d * d;
          }
        const double pairs = static_cast<double>(side) * (side - h);
        const double model = run.model.variogram(0, 0, h, 0);
        mse += (ge / (2 * pairs) - model) * (ge / (2 * pairs) - model) +
               (gn / (2 * pairs) - model) * (gn / (2 * pairs) - model);
      }
    }
    mse /= reps * 60.0;
    if (reference == 0.0) reference = mse;
    std::printf("%8lld %12.3e %8.3f %14.4f\n", static_cast<long long>(L), mse, mse / reference, secs / reps);
    std::fflush(stdout);
  }
  return 0;
}
