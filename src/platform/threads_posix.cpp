// The limits of this process's threads on Linux: its environment, its CPU
// affinity mask and its cgroups' CPU quotas as /proc and /sys show them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"

namespace bandsim::platform {

namespace {

// A small file of /proc or /sys, whole; nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() < (1u << 20)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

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
  // BANDSIM_THREADS decides alone: nothing else is read.
  if (!l.bandsim_threads) {
    const std::optional<std::string> cgroup = read_small_file("/proc/self/cgroup");
    const std::optional<std::string> mounts = read_small_file("/proc/self/mountinfo");
    if (cgroup && mounts) l.cgroup = cgroup_cpu_limit(*cgroup, *mounts, read_small_file);
  }
  return l;
}

}  // namespace bandsim::platform
