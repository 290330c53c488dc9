// Benchmarks of the run's phases on the largest valid run
// (examples/largest.par: 50 x 50 nodes, two variables, the widest windows
// NR = 212, 19 conditioning data, 20 test locations).
//
//   BM_Uniform            one draw of the generator
//   BM_TurningBandsPass   one pass of one variable, 50 x 50, NR = 212
//   BM_FieldPages         histogram, map, legend and variogram pages of one field
//   BM_Conditioning       the correction of both variables on the 19 data
//   BM_ConditioningWithStoredWeights  the correction with the weights formed once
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

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/random/random.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"
#include "bandsim/stats/vario.hpp"
#include "bandsim/tbands/tbands.hpp"
#include "bandsim/transform/transform.hpp"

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
using bandsim::PreparedRun;
using bandsim::Realisation;
using bandsim::Report;
using bandsim::ScratchFile;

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
// The largest deck, prepared.
std::unique_ptr<const PreparedRun> prepared() {
  InputFile in(kLargest);
  return std::make_unique<const PreparedRun>(bandsim::prepare_run(in, {}, nullptr));
}

// The prepared largest run and its realisation as it stands before conditioning.
struct BeforeConditioning {
  std::unique_ptr<const PreparedRun> run = prepared();
  std::unique_ptr<Realisation> real = std::make_unique<Realisation>();
};

std::unique_ptr<BeforeConditioning> state_before_conditioning(const TempDir& dir) {
  auto s = std::make_unique<BeforeConditioning>();
  ScratchFile scratch(dir.scratch());
  NullReport out;
  const bandsim::Deck& d = s->run->deck;
  s->real->SEED = d.SEED0;
  for (int32_t K = 1; K <= d.NVAR; ++K) {
    bandsim::classic_pass(d, s->run->locs, *s->real, scratch, out.r, K, d.SEED0);
    const bandsim::SlabView f = s->real->Z.slab(K, d.NROW, d.NCOL);
    bandsim::SIMMAP(out.r, f, bandsim::map_classes(f));
    const bandsim::VarioResult raw = bandsim::vario_of(f);
    bandsim::VARIO(out.r, raw);
    bandsim::TRANSFORM(d, s->real->Z, s->real->SEED, raw.FMEAN, raw.FVAR, K);
    bandsim::SIMMAP(out.r, f, bandsim::map_classes(f));
    bandsim::VARIO(out.r, bandsim::vario_of(f));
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
  const auto s = prepared();
  auto real = std::make_unique<Realisation>();
  real->SEED = s->deck.SEED0;
  const bandsim::LineConstants lc = bandsim::line_constants(s->deck, 1);
  ScratchFile scratch(dir.scratch());
  NullReport out;
  for (auto _ : st) {
    bandsim::classic_pass(s->deck, s->locs, *real, scratch, out.r, 1, s->deck.SEED0);
    benchmark::ClobberMemory();
  }
  st.counters["NGMAX"] = s->deck.NGMAX;
  st.counters["NR"] = lc.NR;
}
BENCHMARK(BM_TurningBandsPass)->Unit(benchmark::kMicrosecond);

void BM_FieldPages(benchmark::State& st) {
  TempDir dir;
  const auto base = state_before_conditioning(dir);
  NullReport out;
  const bandsim::SlabView f = base->real->Z.slab(1, base->run->deck.NROW, base->run->deck.NCOL);
  for (auto _ : st) {
    bandsim::SIMMAP(out.r, f, bandsim::map_classes(f));
    bandsim::VARIO(out.r, bandsim::vario_of(f));
  }
}
BENCHMARK(BM_FieldPages)->Unit(benchmark::kMicrosecond);

// The conditioning of a classic run: the system, then the weights of each
// node formed and applied in turn.
void BM_Conditioning(benchmark::State& st) {
  TempDir dir;
  const auto base = state_before_conditioning(dir);
  auto sys = std::make_unique<bandsim::CokrigingSystem>();
  auto z = std::make_unique<bandsim::ZGrid>();
  for (auto _ : st) {
    *sys = bandsim::CokrigingSystem{};
    *z = base->real->Z;
    bandsim::form_system(base->run->deck, *sys);
    if (sys->singular()) {
      st.SkipWithError("the A-matrix is singular");
      break;
    }
    bandsim::CONDSIM(base->run->deck, *sys, *z);
    benchmark::ClobberMemory();
  }
  st.counters["NDATA"] = base->run->deck.NDATA;
  st.counters["NVAR"] = base->run->deck.NVAR;
}
BENCHMARK(BM_Conditioning)->Unit(benchmark::kMicrosecond);

// The conditioning of one more realisation of an ensemble: the weights of
// every node, formed once, applied to the fields.
void BM_ConditioningWithStoredWeights(benchmark::State& st) {
  TempDir dir;
  const auto base = state_before_conditioning(dir);
  auto w = std::make_unique<bandsim::WeightTable>();
  bandsim::form_weights(base->run->deck, *base->run->system, *w);
  auto z = std::make_unique<bandsim::ZGrid>();
  for (auto _ : st) {
    *z = base->real->Z;
    bandsim::condition(base->run->deck, *w, *z);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ConditioningWithStoredWeights)->Unit(benchmark::kMicrosecond);

// One more realisation of an ensemble of the largest deck: both passes, the
// transformations and the conditioning with the weights formed once, with
// no report.
void BM_EnsembleRealisation(benchmark::State& st) {
  const auto s = prepared();
  auto w = std::make_unique<bandsim::WeightTable>();
  bandsim::form_weights(s->deck, *s->system, *w);
  bandsim::RunContext ctx = s->context();
  ctx.weights = w.get();
  auto real = std::make_unique<bandsim::Realisation>();
  double seed = s->deck.SEED0;
  for (auto _ : st) {
    real->SEED = seed;
    bandsim::LastStage last;
    bandsim::run_realisation(ctx, *real, bandsim::RealisationIo{}, &last);
    seed = real->SEED;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EnsembleRealisation)->Unit(benchmark::kMicrosecond);

void whole_run(benchmark::State& st, bool to_stream, bandsim::ParallelFor* par = nullptr) {
  TempDir dir;
  uint64_t allocs = 0;
  uint64_t bytes = 0;
  std::size_t report_bytes = 0;
  for (auto _ : st) {
    auto real = std::make_unique<Realisation>();
    InputFile in(kLargest);
    ScratchFile scratch(dir.scratch());
    std::FILE* f = to_stream ? std::fopen("/dev/null", "w") : nullptr;
    auto r = to_stream ? std::make_unique<Report>(f) : std::make_unique<Report>();
    const uint64_t a0 = g_allocs;
    const uint64_t b0 = g_bytes;
    {
      const PreparedRun run = bandsim::prepare_run(in, {}, nullptr);
      bandsim::run_phases(run, *real, scratch, *r, {}, par);
    }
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

// The same with the threads of a classic run (8, started before).
void BM_WholeRunToStreamThreaded(benchmark::State& st) {
  bandsim::WorkerPool pool(8);
  whole_run(st, true, &pool);
}
BENCHMARK(BM_WholeRunToStreamThreaded)->Unit(benchmark::kMillisecond);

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
