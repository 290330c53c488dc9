#include <cstring>
#include <memory>
#include "bandsim/driver/driver.hpp"

#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/field/simulate_command.hpp"

int main(int argc, char** argv) {
  // `bandsim simulate RUN.toml ...`: the field engine; every other command
  // line is the classic run's.
  if (argc > 1 && std::strcmp(argv[1], "simulate") == 0)
    return bandsim::field::simulate_main(argc - 1, argv + 1, [](int threads) -> std::unique_ptr<bandsim::ParallelFor> {
      return std::make_unique<bandsim::WorkerPool>(threads);
    });
  // `bandsim merge PART... --output DIR`: the parts of a split ensemble of
  // either engine.
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) return bandsim::merge_main(argc - 1, argv + 1);
  return bandsim::program_main(argc, argv);
}
