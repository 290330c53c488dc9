// Time of writing an ensemble through the NetCDF sink: N realisations of two
// variables on 50 x 50 nodes and two summaries, one file, timed from the
// start of the writer to the renamed file.
//   bandsim_bench_netcdf OUT.nc [N=1000]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "bandsim/ensemble/netcdf_sink.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bandsim_bench_netcdf OUT.nc [N]\n");
    return 2;
  }
#ifdef BANDSIM_NETCDF_EXE
  ::setenv("BANDSIM_NETCDF_HELPER", BANDSIM_NETCDF_EXE, 0);
#endif
  const int32_t n = argc > 2 ? static_cast<int32_t>(std::atoi(argv[2])) : 1000;
  const int32_t ny = 50, nx = 50;
  const std::size_t slab = static_cast<std::size_t>(ny * nx);
  bandsim::NcLayout L;
  L.nreal = n;
  L.ny = ny;
  L.nx = nx;
  for (int32_t j = 0; j < nx; ++j) L.x.push_back(0.5f + static_cast<float>(j));
  for (int32_t i = 0; i < ny; ++i) L.y.push_back(49.5f - static_cast<float>(i));
  for (int32_t r = 0; r < n; ++r) L.realization.push_back(1 + r);
  L.var_names = {"var1", "var2"};
  L.var_long_names = {"variable 1", "variable 2"};
  L.summaries = {{"var1_mean", "mean of variable 1"}, {"var2_mean", "mean of variable 2"}};
  // The values: two fixed patterns shifted by the realisation number, so
  // that making them costs next to nothing beside the writing.
  std::vector<float> pa(slab), pb(slab), a(slab), b(slab);
  for (std::size_t k = 0; k < slab; ++k) {
    pa[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
    pb[k] = static_cast<float>(std::cos(0.02 * static_cast<double>(k)));
  }
  std::vector<double> sa(slab, 0.0), sb(slab, 0.0);
  try {
    const auto t0 = std::chrono::steady_clock::now();
    bandsim::NetcdfSink sink(argv[1], L);
    for (int32_t r = 0; r < n; ++r) {
      for (std::size_t k = 0; k < slab; ++k) {
        a[k] = pa[k] + static_cast<float>(r);
        b[k] = pb[k] - static_cast<float>(r);
        sa[k] += a[k];
        sb[k] += b[k];
      }
      sink.put_realisation(r, {a.data(), b.data()});
    }
    for (std::size_t k = 0; k < slab; ++k) {
      a[k] = static_cast<float>(sa[k] / n);
      b[k] = static_cast<float>(sb[k] / n);
    }
    sink.put_summary(0, a.data());
    sink.put_summary(1, b.data());
    sink.commit();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%d realisations of 2 x %d x %d: %.3f s\n", n, ny, nx, std::chrono::duration<double>(t1 - t0).count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bandsim_bench_netcdf: %s\n", e.what());
    return 1;
  }
  return 0;
}
