// The limits of this process's threads on Windows: its environment and its
// affinity mask (Windows has no cgroups).
#include <cstdlib>

#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"

namespace bandsim::platform {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

ThreadLimits process_thread_limits() {
  ThreadLimits l;
  l.bandsim_threads = environment("BANDSIM_THREADS");
  l.slurm_cpus_per_task = environment("SLURM_CPUS_PER_TASK");
  l.affinity = processor_count();
  return l;
}

}  // namespace bandsim::platform
