// Benchmarks of the run's phases on the largest valid run
// (examples/largest.par: 50 x 50 nodes, two variables, the widest windows
// NR = 212, 19 conditioning data, 20 test locations).
//
//   BM_Uniform            one draw of the generator
//   BM_TurningBandsPass   one pass of one variable, 50 x 50, NR = 212
//   BM_FieldPages         histogram, map, legend and variogram pages of one field
//   BM_Conditioning       CONDSIM of both variables on the 19 data
//   BM_WholeRun           run_phases, the report captured in memory
//   BM_WholeRunToStream   run_phases, the report written to /dev/null
//   BM_FormatF, BM_FormatE  one field rendering (F10.3, E15.3)
//
// The whole-run benchmarks count the heap allocations made inside
// run_phases (counter allocs/run; bytes/run): the global operator new of
// this executable counts every allocation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "bandsim/conditioning.hpp"
#include "bandsim/driver.hpp"
#include "bandsim/failure.hpp"
#include "bandsim/input.hpp"
#include "bandsim/lines.hpp"
#include "bandsim/pages.hpp"
#include "bandsim/random.hpp"
#include "bandsim/report.hpp"
#include "bandsim/scratch.hpp"
#include "bandsim/tables.hpp"

// ---- allocation counting

namespace {
uint64_t g_allocs = 0;
uint64_t g_bytes = 0;

void* counted(std::size_t n) {
  ++g_allocs;
  g_bytes += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++g_allocs;
  g_bytes += n;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  ++g_allocs;
  g_bytes += n;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using bandsim::InputFile;
using bandsim::Report;
using bandsim::RunState;
using bandsim::ScratchFile;
using bandsim::Tables;

const char* const kLargest = BANDSIM_LARGEST;

// A private directory for the scratch files, removed at the end.
class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/bandsim-bench-XXXXXX";
    if (::mkdtemp(t) == nullptr) std::abort();
    dir_ = t;
    scratch_ = dir_ + "/TEMP.DAT";
  }
  ~TempDir() {
    ::unlink(scratch_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& scratch() const { return scratch_; }

 private:
  std::string dir_;
  std::string scratch_;
};

// A report that discards its bytes.
struct NullReport {
  std::FILE* f = std::fopen("/dev/null", "w");
  Report r{f};
  ~NullReport() {
    r.flush();
    std::fclose(f);
  }
};

// The state of the largest run just before conditioning: lines, input,
// both passes, transformations and their pages, as the driver runs them.
std::unique_ptr<RunState> state_before_conditioning(const TempDir& dir) {
  auto s = std::make_unique<RunState>();
  Tables& t = s->t;
  InputFile in(kLargest);
  ScratchFile scratch(dir.scratch());
  NullReport out;
  bandsim::SETLINES(t);
  bandsim::READIN(t, in, s->NDATA, s->NTEST);
  t.NDATA = s->NDATA;
  t.NTEST = s->NTEST;
  t.SEED0 = t.SEED;
  t.NGMAX = bandsim::compute_NGMAX(t);
  float FMEAN = 0.0f;
  float FVAR = 0.0f;
  for (int32_t K = 1; K <= t.NVAR; ++K) {
    bandsim::TBPASS(t, out.r, scratch, K, t.SEED0);
    bandsim::SIMMAP(t, out.r, K);
    bandsim::VARIO(t, out.r, FMEAN, FVAR, K);
    bandsim::TRANSFORM(t, FMEAN, FVAR, K);
    bandsim::SIMMAP(t, out.r, K);
    bandsim::VARIO(t, out.r, FMEAN, FVAR, K);
  }
  ::unlink(dir.scratch().c_str());
  return s;
}

void BM_Uniform(benchmark::State& st) {
  double seed = 54321.0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(bandsim::UNIFORM(seed));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Uniform);

void BM_TurningBandsPass(benchmark::State& st) {
  TempDir dir;
  auto s = std::make_unique<RunState>();
  InputFile in(kLargest);
  bandsim::SETLINES(s->t);
  bandsim::READIN(s->t, in, s->NDATA, s->NTEST);
  s->t.SEED0 = s->t.SEED;
  s->t.NGMAX = bandsim::compute_NGMAX(s->t);
  const bandsim::LineConstants lc = bandsim::line_constants(s->t, 1);
  ScratchFile scratch(dir.scratch());
  NullReport out;
  for (auto _ : st) {
    bandsim::TBPASS(s->t, out.r, scratch, 1, s->t.SEED0);
    benchmark::ClobberMemory();
  }
  st.counters["NGMAX"] = s->t.NGMAX;
  st.counters["NR"] = lc.NR;
}
BENCHMARK(BM_TurningBandsPass)->Unit(benchmark::kMicrosecond);

void BM_FieldPages(benchmark::State& st) {
  TempDir dir;
  const auto base = state_before_conditioning(dir);
  auto s = std::make_unique<RunState>(*base);
  NullReport out;
  float FMEAN = 0.0f;
  float FVAR = 0.0f;
  for (auto _ : st) {
    bandsim::SIMMAP(s->t, out.r, 1);
    bandsim::VARIO(s->t, out.r, FMEAN, FVAR, 1);
  }
}
BENCHMARK(BM_FieldPages)->Unit(benchmark::kMicrosecond);

void BM_Conditioning(benchmark::State& st) {
  TempDir dir;
  const auto base = state_before_conditioning(dir);
  auto s = std::make_unique<RunState>();
  NullReport out;
  float PIVPRD = 0.0f;
  for (auto _ : st) {
    *s = *base;  // the unconditioned fields and zero inversion state (a 45 KB copy)
    bandsim::CONDSIM(s->t, out.r, s->blk, s->NDATA, PIVPRD);
    if (PIVPRD == 0.0f) {
      st.SkipWithError("the A-matrix is singular");
      break;
    }
    benchmark::ClobberMemory();
  }
  st.counters["NDATA"] = base->NDATA;
  st.counters["NVAR"] = base->t.NVAR;
}
BENCHMARK(BM_Conditioning)->Unit(benchmark::kMicrosecond);

void whole_run(benchmark::State& st, bool to_stream) {
  TempDir dir;
  uint64_t allocs = 0;
  uint64_t bytes = 0;
  std::size_t report_bytes = 0;
  for (auto _ : st) {
    auto s = std::make_unique<RunState>();
    InputFile in(kLargest);
    ScratchFile scratch(dir.scratch());
    std::FILE* f = to_stream ? std::fopen("/dev/null", "w") : nullptr;
    auto r = to_stream ? std::make_unique<Report>(f) : std::make_unique<Report>();
    const uint64_t a0 = g_allocs;
    const uint64_t b0 = g_bytes;
    bandsim::run_phases(*s, in, scratch, *r);
    allocs = g_allocs - a0;
    bytes = g_bytes - b0;
    report_bytes = r->bytes().size();
    benchmark::DoNotOptimize(r->bytes().data());
    r.reset();
    if (f != nullptr) std::fclose(f);
    ::unlink(dir.scratch().c_str());
  }
  st.counters["allocs/run"] = static_cast<double>(allocs);
  st.counters["bytes/run"] = static_cast<double>(bytes);
  if (!to_stream) st.counters["report_bytes"] = static_cast<double>(report_bytes);
}

void BM_WholeRun(benchmark::State& st) { whole_run(st, false); }
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

void BM_WholeRunToStream(benchmark::State& st) { whole_run(st, true); }
BENCHMARK(BM_WholeRunToStream)->Unit(benchmark::kMillisecond);

void BM_FormatF(benchmark::State& st) {
  float v = -1234.5678f;
  for (auto _ : st) {
    benchmark::DoNotOptimize(bandsim::fmt_f(v, 10, 3));
  }
}
BENCHMARK(BM_FormatF);

void BM_FormatE(benchmark::State& st) {
  float v = 0.01234567f;
  for (auto _ : st) {
    benchmark::DoNotOptimize(bandsim::fmt_e(v, 15, 3));
  }
}
BENCHMARK(BM_FormatE);

}  // namespace

BENCHMARK_MAIN();
