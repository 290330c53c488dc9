// A classic run makes no heap allocation: every table, line and field of the
// run lives in fixed storage, and the stream report's buffer is reserved
// when the report is made. The global operator new of this executable counts
// the allocations made while counting is switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/report/report.hpp"
#include "support/testkit.hpp"

namespace {

bool g_counting = false;
uint64_t g_allocs = 0;
uint64_t g_bytes = 0;

void* allocate(std::size_t n) noexcept {
  if (g_counting) {
    ++g_allocs;
    g_bytes += n;
  }
  return std::malloc(n == 0 ? 1 : n);
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Counted {
  uint64_t allocs = 0;
  uint64_t bytes = 0;
};

// Runs the deck with the report written to /dev/null and counts the
// allocations made from the start of prepare_run to the return of run_phases.
Counted count_run(const std::string& deck, bandsim::ReportStyle style, bool& singular,
                  bandsim::ParallelFor* par = nullptr) {
  testkit::TempDir dir;
  bandsim::InputFile in(deck);
  bandsim::ScratchFile scratch(dir / "TEMP.DAT");
  auto real = std::make_unique<bandsim::Realisation>();
  // The prepared run lives on this thread's stack, so that its making is
  // counted with the run.
  std::optional<bandsim::PreparedRun> run;
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) throw std::runtime_error("cannot open /dev/null");
  Counted c;
  {
    bandsim::Report report(sink, style);
    g_allocs = 0;
    g_bytes = 0;
    g_counting = true;
    try {
      run.emplace(bandsim::prepare_run(in, {}, nullptr));
      bandsim::run_phases(*run, *real, scratch, report, {}, par);
    } catch (...) {
      g_counting = false;
      std::fclose(sink);
      throw;
    }
    g_counting = false;
    c = {g_allocs, g_bytes};
  }
  std::fclose(sink);
  singular = run->singular();
  return c;
}

TEST(Allocation, TheLargestRunAllocatesNothing) {
  // 50 x 50 nodes, two variables, the widest windows, 19 data, 20 test
  // locations: every page of the report is written.
  bool singular = true;
  const Counted c =
      count_run(std::string(BANDSIM_SOURCE_DIR) + "/examples/largest.par", bandsim::ReportStyle::Printer, singular);
  EXPECT_FALSE(singular);
  EXPECT_EQ(c.allocs, 0u) << c.bytes << " bytes allocated";
}

TEST(Allocation, OtherRunsAndThePlainStyleAllocateNothing) {
  // Hermite transformation, a conditioned run listing test locations, a
  // singular A-matrix (the run ends after its message), and the largest run
  // again in the plain style.
  struct Case {
    const char* deck;
    bandsim::ReportStyle style;
    bool singular;
  };
  const Case cases[] = {
      {"/examples/hermite1.par", bandsim::ReportStyle::Printer, false},
      {"/examples/conditioned2.par", bandsim::ReportStyle::Printer, false},
      {"/tests/data/reference/f_singular.par", bandsim::ReportStyle::Printer, true},
      {"/examples/largest.par", bandsim::ReportStyle::Plain, false},
  };
  for (const Case& k : cases) {
    bool singular = !k.singular;
    const Counted c = count_run(std::string(BANDSIM_SOURCE_DIR) + k.deck, k.style, singular);
    EXPECT_EQ(singular, k.singular) << k.deck;
    EXPECT_EQ(c.allocs, 0u) << k.deck << (k.style == bandsim::ReportStyle::Plain ? " (plain)" : "") << ": " << c.bytes
                            << " bytes allocated";
  }
}

TEST(Allocation, AThreadedRunAllocatesNothing) {
  // The workers are started before the run; handing them the lines and the
  // rows of nodes allocates nothing.
  bandsim::WorkerPool pool(4);
  bool singular = true;
  const Counted c = count_run(std::string(BANDSIM_SOURCE_DIR) + "/examples/largest.par", bandsim::ReportStyle::Printer,
                              singular, &pool);
  EXPECT_FALSE(singular);
  EXPECT_EQ(c.allocs, 0u) << c.bytes << " bytes allocated";
}

}  // namespace
