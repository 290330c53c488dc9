#include <cstring>
#include <memory>

#include "bandsim/driver/convert.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/field/simulate_command.hpp"

int main(int argc, char** argv) {
  // `bandsim simulate RUN.toml ...`: the field engine; `bandsim convert
  // DECK`: a classic deck as its run file; every other command line is the
  // classic run's.
  if (argc > 1 && std::strcmp(argv[1], "convert") == 0) return bandsim::convert_main(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "simulate") == 0)
    return bandsim::field::simulate_main(argc - 1, argv + 1, [](int threads) -> std::unique_ptr<bandsim::ParallelFor> {
      return std::make_unique<bandsim::WorkerPool>(threads);
    });
  return bandsim::program_main(argc, argv);
}
