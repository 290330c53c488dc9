// The kriging weights' time and size, and one application of them:
//   bandsim_bench_kriging COLUMNS ROWS SAMPLES K THREADS [simple|ordinary] [VARIABLES]
// One variable (or VARIABLES, each sample missing one of them in turn),
// spherical of range 20 cells with a nugget, samples uniform over the grid;
// K = 0 for a unique neighbourhood. Prints the best and median seconds of
// three runs of kriging_weights, the table's size and its estimate, and
// the seconds of one apply.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/kriging/kriging.hpp"

// Times the building of a kriging weight table on synthetic data, then a single application of
// that table. A linear model, random samples and one target per grid cell are set up first,
// outside the timed parts. The table left by the last of the three builds is the one applied and
// measured for size. Building and applying share one optional worker pool.
int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bandsim_bench_kriging COLUMNS ROWS SAMPLES K THREADS [simple|ordinary] [VARIABLES]\n");
    return 2;
  }
  using namespace bandsim;
  const long columns = std::atol(argv[1]), rows = std::atol(argv[2]);
  const long samples = std::atol(argv[3]);
  const int k = std::atoi(argv[4]);
  const int threads = std::atoi(argv[5]);
  const bool simple = argc > 6 && std::string(argv[6]) == "simple";
  const int nvar = argc > 7 ? std::atoi(argv[7]) : 1;

  models::Model m;
  m.nvar = nvar;
  // Both are row-major nvar x nvar matrices; sph starts as a copy of the zeros to take the same
  // size.
  std::vector<double> nugget(static_cast<std::size_t>(nvar * nvar), 0.0), sph(nugget);
  for (int i = 0; i < nvar; ++i)
    for (int j = 0; j < nvar; ++j) {
      nugget[static_cast<std::size_t>(i * nvar + j)] = i == j ? 0.1 : 0.0;
      // Equal cross sills of 0.6 under a unit diagonal keep the matrix positive definite for any
      // nvar: with two variables its eigenvalues are 1.6 and 0.4.
      sph[static_cast<std::size_t>(i * nvar + j)] = i == j ? 1.0 : 0.6;
    }
  m.structures.push_back({models::Shape::nugget, {1.0, 1.0, 0.0}, 0.5, nugget});
  m.structures.push_back({models::Shape::spherical, {20.0, 20.0, 0.0}, 0.5, sph});

  // The fixed seed gives repeated runs with the same arguments the same samples.
  std::mt19937_64 g(2026);
  std::uniform_real_distribution<double> ux(0.0, static_cast<double>(columns)), uy(0.0, static_cast<double>(rows));
  std::normal_distribution<double> z;
  kriging::Data d;
  d.values.resize(static_cast<std::size_t>(nvar));
  for (long s = 0; s < samples; ++s) {
    d.x.push_back(ux(g));
    d.y.push_back(uy(g));
    // NaN marks a missing value. With two variables, sample 0 lacks variable 0, sample 1 lacks
    // variable 1, sample 2 is complete, and the cycle repeats.
    for (int v = 0; v < nvar; ++v)
      d.values[static_cast<std::size_t>(v)].push_back(nvar > 1 && s % (nvar + 1) == v ? std::nan("") : z(g));
  }
  std::vector<double> tx, ty;
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < columns; ++c) {
      // Targets are cell centres, row by row with the column running fastest.
      tx.push_back(static_cast<double>(c) + 0.5);
      ty.push_back(static_cast<double>(r) + 0.5);
    }
  kriging::Options o;
  o.type = simple ? kriging::Type::simple : kriging::Type::ordinary;
  o.means.assign(static_cast<std::size_t>(nvar), 0.0);
  o.neighbourhood.unique = k == 0;
  o.neighbourhood.neighbours = k;

  std::unique_ptr<WorkerPool> pool;
  if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
  std::vector<double> t;
  kriging::WeightTable table;
  for (int rep = 0; rep < 3; ++rep) {
    // Dropping the previous table before the clock starts keeps its release out of the timing.
    table = kriging::WeightTable{};
    const auto a = std::chrono::steady_clock::now();
    table = kriging::kriging_weights(m, d, o, tx, ty, pool.get());
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  // Once sorted, t.front() is the best of the three times and t[1] the median.
  std::sort(t.begin(), t.end());
  // Regroups the data from one array per variable to one run of nvar values per sample, NaN
  // included: with two variables, sample 3 of variable 1 lands at index 7.
  std::vector<double> values(static_cast<std::size_t>(samples * nvar));
  for (long s = 0; s < samples; ++s)
    for (int v = 0; v < nvar; ++v)
      values[static_cast<std::size_t>(s * nvar + v)] =
          d.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(s)];
  std::vector<double> out(tx.size() * static_cast<std::size_t>(nvar));
  const auto a = std::chrono::steady_clock::now();
  kriging::apply(table, values, out, true, pool.get());
  const double ta = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  std::printf(
      "%s %ldx%ld, %ld samples, %d variable(s), k %d, threads %d: weights %.4f s (best of 3; median %.4f), "
      "table %.1f MB (estimated %.1f MB), %zu singular; apply %.4f s\n",
      simple ? "simple" : "ordinary", columns, rows, samples, nvar, k, threads, t.front(), t[1],
      static_cast<double>(table.bytes()) / 1e6,
      static_cast<double>(kriging::weight_table_bytes(m, d, o, tx.size())) / 1e6, table.singular, ta);
  return 0;
}
