// The per-realisation cost of the per-node summaries (mean, variance, one
// threshold) on a ROWS x COLUMNS field of one variable, taken by THREADS
// threads as the field engine's summaries take a realisation (contiguous
// blocks of nodes); prints milliseconds per realisation. No Google
// Benchmark; built with the other benchmarks:
//   ./build-bench/bench/bandsim_bench_node_summaries 2000 2000 20 6
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bandsim/stats/node_summaries.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ROWS COLUMNS N THREADS\n", argv[0]);
    return 2;
  }
  const std::size_t nn = std::strtoull(argv[1], nullptr, 10) * std::strtoull(argv[2], nullptr, 10);
  const int n = std::atoi(argv[3]);
  const int threads = std::max(1, std::atoi(argv[4]));
  bandsim::NodeSummaries s(bandsim::SummaryArithmetic::exact, nn, {1.5}, 0);
  std::vector<double> field(nn);
  double best = 1e30;
  double total = 0.0;
  for (int k = 0; k < n; ++k) {
    // A smooth field of mean 1 that changes with the realisation.
    for (std::size_t i = 0; i < nn; ++i) field[i] = 1.0 + std::sin(0.001 * static_cast<double>(i) + k);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    const std::size_t part = (nn + threads - 1) / threads;
    for (std::size_t b = 0; b < nn; b += part)
      pool.emplace_back([&, b] {
        const std::size_t e = std::min(nn, b + part);
        for (std::size_t i = b; i < e; ++i) s.take_exact(i, field[i]);
      });
    for (std::thread& t : pool) t.join();
    s.next();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ms);
    total += ms;
  }
  double check = 0.0;
  for (std::size_t i = 0; i < nn; i += 997) check += s.mean(i) + s.variance(i);
  std::printf("%zu nodes, %d threads: %.1f ms per realisation (best %.1f), check %.6f\n", nn, threads, total / n, best,
              check);
  return 0;
}
