// Fuzz target of the field engine's run-file reader: any bytes are either a
// run or one RunFileError, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bandsim/field/runfile.hpp"
#include "bandsim/field/simulate_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const bandsim::field::FieldRun run = bandsim::field::parse_run_file(text, "fuzz.toml");
    (void)bandsim::field::memory_estimate(run);
  } catch (const bandsim::field::RunFileError&) {
  }
  return 0;
}
