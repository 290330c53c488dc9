// The engine's purity: realisation k is the same bytes for any number of
// threads, any micro-kernel, and any split of the realisations among runs;
// the simulate loop hands them over in order; points agree with the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/field/simulate_command.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim::field {
namespace {

using models::Shape;

// Three variables with a nugget and two anisotropic structures on a grid
// whose sides are no multiple of a tile.
FieldRun odd_run() {
  FieldRun run;
  run.grid.columns = 77;
  run.grid.rows = 53;
  run.grid.cell_x = 2.0;
  run.grid.cell_y = 3.0;
  run.grid.origin_x = 500000.0;
  run.grid.origin_y = 4100000.0;
  run.variables = {{"a", "", 1.0}, {"b", "", -2.0}, {"c", "", 0.5}};
  run.model.nvar = 3;
  run.model.structures = {{Shape::nugget, {}, 0.5, {0.1, 0.0, 0.0, 0.0, 0.2, 0.05, 0.0, 0.05, 0.1}},
                          {Shape::spherical, {40.0, 20.0, 30.0}, 0.5, {1.0, 0.5, 0.2, 0.5, 1.0, 0.3, 0.2, 0.3, 1.0}},
                          {Shape::matern, {15.0, 10.0, 100.0}, 2.0, {0.5, 0.1, 0.0, 0.1, 0.5, 0.0, 0.0, 0.0, 0.5}}};
  run.simulation.seed = 99;
  run.simulation.lines = 300;
  return run;
}

std::vector<double> realise(const FieldRun& run, int64_t k, int threads) {
  const FieldEngine engine(run);
  std::unique_ptr<WorkerPool> pool;
  if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
  std::vector<double> out(engine.values_per_realisation());
  engine.realise(k, out.data(), pool.get());
  return out;
}

bool same_bytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FieldEngine, SameBytesForAnyThreadsAndKernel) {
  const FieldRun run = odd_run();
  const std::vector<double> one = realise(run, 3, 1);
  for (int t : {2, 7, static_cast<int>(platform::processor_count())})
    EXPECT_TRUE(same_bytes(one, realise(run, 3, t))) << t << " threads";
  // Every micro-kernel this processor has gives the same bytes.
  for (const char* k : {"portable", "avx2", "avx512"}) {
    ::setenv("BANDSIM_FIELD_KERNEL", k, 1);
    const std::vector<double> other = realise(run, 3, 3);
    ::unsetenv("BANDSIM_FIELD_KERNEL");
    EXPECT_TRUE(same_bytes(one, other)) << k;
  }
  // Another realisation, another seed: other fields.
  EXPECT_FALSE(same_bytes(one, realise(run, 4, 1)));
  FieldRun reseeded = run;
  reseeded.simulation.seed = 100;
  EXPECT_FALSE(same_bytes(one, realise(reseeded, 3, 1)));
}

// A sink that keeps what it is handed.
class Recorder final : public RealisationSink {
 public:
  void begin(const FieldRun& run) override { n_ = run.variables.size() * static_cast<std::size_t>(run.grid.nodes()); }
  void add(int64_t k, const double* v) override {
    ks.push_back(k);
    values.insert(values.end(), v, v + n_);
    if (stop_after > 0 && static_cast<int64_t>(ks.size()) == stop_after) stop->store(15);
  }
  void finish() override { finished = true; }
  void abandon() noexcept override { abandoned = true; }

  std::vector<int64_t> ks;
  std::vector<double> values;
  bool finished = false, abandoned = false;
  int64_t stop_after = 0;
  std::atomic<int>* stop = nullptr;

 private:
  std::size_t n_ = 0;
};

TEST(FieldEngine, LoopHandsOverInOrderAndFirstSplitsTheRun) {
  FieldRun run = odd_run();
  run.simulation.realisations = 8;
  WorkerPool pool(4);
  Recorder whole;
  ASSERT_EQ(run_simulation(run, whole, &pool, nullptr), 0);
  EXPECT_TRUE(whole.finished);
  EXPECT_FALSE(whole.abandoned);
  ASSERT_EQ(whole.ks, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // --first 5 --realisations 3 on one thread: realisations 5 to 7 of the whole.
  run.simulation.first = 5;
  run.simulation.realisations = 3;
  Recorder part;
  ASSERT_EQ(run_simulation(run, part, nullptr, nullptr), 0);
  ASSERT_EQ(part.ks, (std::vector<int64_t>{5, 6, 7}));
  const std::size_t n = part.values.size() / 3;
  EXPECT_EQ(std::memcmp(part.values.data(), whole.values.data() + 4 * n, 3 * n * sizeof(double)), 0);
}

TEST(FieldEngine, StopAbandonsTheSink) {
  FieldRun run = odd_run();
  run.simulation.realisations = 50;
  std::atomic<int> stop{0};
  Recorder r;
  r.stop_after = 2;
  r.stop = &stop;
  EXPECT_EQ(run_simulation(run, r, nullptr, &stop), 15);
  EXPECT_TRUE(r.abandoned);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.ks.size(), 2u);
}

TEST(FieldEngine, PointsAreTheGridsFunction) {
  FieldRun run = odd_run();
  run.model.structures.erase(run.model.structures.begin());  // the nugget is the points' own
  const FieldEngine engine(run);
  std::vector<double> grid(engine.values_per_realisation());
  engine.realise(2, grid.data());
  std::vector<double> x, y;
  std::vector<std::size_t> at;
  for (int64_t r : {0, 17, 52})
    for (int64_t c : {0, 40, 76}) {
      x.push_back(run.grid.x_of(c));
      y.push_back(run.grid.y_of(r));
      at.push_back(static_cast<std::size_t>(r * run.grid.columns + c));
    }
  std::vector<double> pts(3 * x.size());
  engine.realise_at(2, x.data(), y.data(), x.size(), pts.data());
  const std::size_t plane = static_cast<std::size_t>(run.grid.nodes());
  for (std::size_t v = 0; v < 3; ++v)
    for (std::size_t p = 0; p < x.size(); ++p) EXPECT_NEAR(pts[v * x.size() + p], grid[v * plane + at[p]], 1e-9);
}

}  // namespace
}  // namespace bandsim::field
