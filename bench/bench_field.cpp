// The field engine's time per realisation, without any output:
//   bandsim_bench_field MODEL COLUMNS ROWS THREADS [REALISATIONS] [LINES]
// MODEL: "one" (one variable, spherical, range 20 cells) or "three" (three
// variables, a spherical of range 20 and an exponential of range 40 x 20
// cells at azimuth 30, each with a full sill matrix). Prints the median and
// the best seconds per realisation over REALISATIONS (default 10), after
// one unmeasured realisation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bandsim_bench_field one|three COLUMNS ROWS THREADS [REALISATIONS] [LINES]\n");
    return 2;
  }
  using namespace bandsim;
  const std::string model = argv[1];
  field::FieldRun run;
  run.grid.columns = std::atoll(argv[2]);
  run.grid.rows = std::atoll(argv[3]);
  const int threads = std::atoi(argv[4]);
  const int reps = argc > 5 ? std::atoi(argv[5]) : 10;
  run.simulation.lines = argc > 6 ? std::atoll(argv[6]) : 0;
  run.simulation.seed = 2026;
  if (model == "one") {
    run.variables = {{"v", "", 0.0}};
    run.model.nvar = 1;
    run.model.structures.push_back({models::Shape::spherical, {20.0, 20.0, 0.0}, 0.5, {1.0}});
  } else {
    run.variables = {{"a", "", 0.0}, {"b", "", 0.0}, {"c", "", 0.0}};
    run.model.nvar = 3;
    run.model.structures.push_back(
        {models::Shape::spherical, {20.0, 20.0, 0.0}, 0.5, {0.6, 0.3, 0.2, 0.3, 0.5, 0.1, 0.2, 0.1, 0.4}});
    run.model.structures.push_back(
        {models::Shape::exponential, {40.0, 20.0, 30.0}, 0.5, {0.4, 0.2, 0.1, 0.2, 0.5, 0.2, 0.1, 0.2, 0.6}});
  }
  const field::FieldEngine engine(run);
  std::unique_ptr<WorkerPool> pool;
  if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
  std::vector<double> out(engine.values_per_realisation());
  engine.realise(1, out.data(), pool.get());
  std::vector<double> t;
  for (int k = 2; k < 2 + reps; ++k) {
    const auto a = std::chrono::steady_clock::now();
    engine.realise(k, out.data(), pool.get());
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  std::printf("%s %lldx%lld threads %d lines %lld: %.4f s per realisation (median of %d; best %.4f)\n", model.c_str(),
              static_cast<long long>(run.grid.columns), static_cast<long long>(run.grid.rows), threads,
              static_cast<long long>(engine.lines_per_structure()[0]), t[t.size() / 2], reps, t.front());
  return 0;
}
