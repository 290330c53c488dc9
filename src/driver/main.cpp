#include <cstring>
#include <memory>

#include "bandsim/driver/convert.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/field/krige_command.hpp"
#include "bandsim/field/simulate_command.hpp"

int main(int argc, char** argv) {
  // `bandsim simulate RUN.toml ...` and `bandsim krige RUN.toml ...`: the
  // field engine; `bandsim convert DECK`: a classic deck as its run file;
  // `bandsim merge PART... --output DIR`: the parts of a split ensemble of
  // either engine; every other command line is the classic run's.
  const auto pool = [](int threads) -> std::unique_ptr<bandsim::ParallelFor> {
    return std::make_unique<bandsim::WorkerPool>(threads);
  };
  if (argc > 1 && std::strcmp(argv[1], "convert") == 0) return bandsim::convert_main(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "simulate") == 0) return bandsim::field::simulate_main(argc - 1, argv + 1, pool);
  if (argc > 1 && std::strcmp(argv[1], "krige") == 0) return bandsim::field::krige_main(argc - 1, argv + 1, pool);
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) return bandsim::merge_main(argc - 1, argv + 1);
  return bandsim::program_main(argc, argv);
}
