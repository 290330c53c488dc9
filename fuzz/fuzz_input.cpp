// Fuzz target of the input parameter file and the run it starts.
//
// The bytes are written to an input file in a private temporary directory
// and read by READIN with all its checks. A Failure is an expected outcome
// (its message must be one non-empty line); any other exception, a crash, a
// sanitizer report, a leak or a hang is a fault.
//
// An input that READIN accepts is then run whole, as the program runs it:
// run_phases with the report captured in memory and the scratch file
// TEMP.DAT in the temporary directory, removed after every run. A run that
// ends normally must leave a report that starts with a new page and ends
// with the stop line.
//
// To keep every execution fast (tens of milliseconds under the sanitizers)
// only inputs with NROW x NCOL x NVAR x (NDATA + 1) <= kMaxRunWork are run:
// any grid without conditioning, and every data count on small grids. The
// reader and its checks see every input; the largest runs are left to the
// tests and the benchmarks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "bandsim/core/failure.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"

namespace {

// Largest NROW x NCOL x NVAR x (NDATA + 1) that is run whole after the
// reader accepts it: a 50 x 50 grid of two variables unconditioned, or a
// conditioned 20 x 30 grid of two variables with two data.
constexpr int32_t kMaxRunWork = 6000;

std::string g_dir;
std::string g_input;
std::string g_scratch;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "input fuzz fault: %s: %s\n", what, detail.c_str());
  std::abort();
}

void check_message(const bandsim::Failure& f) {
  const std::string_view m = f.what();
  if (m.empty()) fault("empty diagnostic", "");
  if (m.find('\n') != std::string_view::npos) fault("diagnostic of more than one line", std::string(m));
}

void remove_dir() {
  ::unlink(g_scratch.c_str());
  ::unlink(g_input.c_str());
  ::rmdir(g_dir.c_str());
}

// Removes TEMP.DAT however the run ends.
struct ScratchGuard {
  ~ScratchGuard() { ::unlink(g_scratch.c_str()); }
};

bool write_input(const uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_input.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void run_whole() {
  ScratchGuard guard;
  bandsim::InputFile in(g_input);
  bandsim::ScratchFile scratch(g_scratch);
  const auto run = std::make_unique<const bandsim::PreparedRun>(bandsim::prepare_run(in, {}, nullptr));
  auto real = std::make_unique<bandsim::Realisation>();
  bandsim::Report report;
  bandsim::run_phases(*run, *real, scratch, report);
  const std::string& bytes = report.bytes();
  constexpr std::string_view kStart = "\r\n\f\b \r";
  constexpr std::string_view kEnd = "\r\nStop - Program terminated.\r\n\r\n";
  if (bytes.compare(0, kStart.size(), kStart) != 0) fault("report does not start with a new page", "");
  if (bytes.size() < kEnd.size() || bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
    fault("report does not end with the stop line", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bandsim-fuzz-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) fault("cannot create a temporary directory", templ);
  g_dir = templ;
  g_input = g_dir + "/input.par";
  g_scratch = g_dir + "/TEMP.DAT";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (!write_input(data, size)) fault("cannot write the input file", g_input);
  try {
    // The reader and its checks, on every input.
    {
      bandsim::InputFile in(g_input);
      bandsim::Warnings warnings;
      const bandsim::Deck d = bandsim::READIN(in, warnings);
      if (d.NROW * d.NCOL * d.NVAR * (d.NDATA + 1) > kMaxRunWork) return 0;
    }
    // The whole run of a small accepted input.
    run_whole();
  } catch (const bandsim::Failure& f) {
    check_message(f);
  } catch (const std::exception& e) {
    fault("exception other than Failure", e.what());
  } catch (...) {
    fault("unknown exception", "");
  }
  return 0;
}
