// The program's entry on Windows: the arguments arrive as UTF-16 (wmain),
// so a file name in any script reaches the program whole, and go on as
// UTF-8 like everywhere else.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bandsim/driver/convert.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/field/simulate_command.hpp"
#include "bandsim/platform/platform.hpp"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> args = bandsim::platform::utf8_arguments(argc, argv);
  std::vector<const char*> ptrs;
  for (const std::string& a : args) ptrs.push_back(a.c_str());
  ptrs.push_back(nullptr);
  if (argc > 1 && std::strcmp(ptrs[1], "convert") == 0) return bandsim::convert_main(argc - 1, ptrs.data() + 1);
  if (argc > 1 && std::strcmp(ptrs[1], "simulate") == 0)
    return bandsim::field::simulate_main(argc - 1, ptrs.data() + 1,
                                         [](int threads) -> std::unique_ptr<bandsim::ParallelFor> {
                                           return std::make_unique<bandsim::WorkerPool>(threads);
                                         });
  return bandsim::program_main(argc, ptrs.data());
}
