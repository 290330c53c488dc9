// The threads a run uses when --threads (or the run file) does not say: the
// processors this process may use, which on a shared node of a cluster is
// far fewer than the machine has. One decision for the classic run, the
// classic ensemble and the field engine:
//
//   BANDSIM_THREADS when it is set (a whole number from 1 to kMaxThreads;
//   anything else is an error), else the least of
//   - the processors of the CPU affinity mask (sched_getaffinity; on
//     Windows the process's affinity mask),
//   - the CPU quota of the process's cgroup and of every cgroup above it
//     (cgroup v2 cpu.max, cgroup v1 cpu.cfs_quota_us / cpu.cfs_period_us),
//     the quota over the period rounded up,
//   - SLURM_CPUS_PER_TASK when Slurm sets it.
//
// The parsing is pure (the functions take the files' texts), so that it is
// tested with fixtures; process_thread_limits reads them from the system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bandsim::platform {

// A whole number from 1 to max in decimal digits alone (no sign, no spaces),
// else nullopt.
std::optional<int32_t> positive_count(std::string_view text, int32_t max);

// The processors a cgroup v2 cpu.max ("QUOTA PERIOD" or "max PERIOD",
// microseconds) allows: QUOTA / PERIOD rounded up. nullopt for no limit and
// for a text of another form.
std::optional<int32_t> cpu_max_limit(std::string_view cpu_max);
// The same from cgroup v1's cpu.cfs_quota_us (-1: no limit) and
// cpu.cfs_period_us.
std::optional<int32_t> cfs_quota_limit(std::string_view quota, std::string_view period);

// The least CPU quota over the process's cgroups, given /proc/self/cgroup
// and /proc/self/mountinfo: for each mounted hierarchy that carries the
// cpu controller (cgroup2, or cgroup with the cpu option), the process's
// cgroup in it and every cgroup above it up to the mount's root, each read
// through read_file (an absolute path -> its text, nullopt when it cannot be
// read). nullopt when no quota limits the process.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<int32_t> cgroup_cpu_limit(std::string_view proc_self_cgroup, std::string_view mountinfo,
                                        const FileReader& read_file);

// What limits the threads of this process.
struct ThreadLimits {
  std::optional<std::string> bandsim_threads;  // BANDSIM_THREADS, when set
  int32_t affinity = 1;                        // processors of the affinity mask (at least 1)
  std::optional<int32_t> cgroup;               // processors the cgroup quota allows
  std::optional<std::string> slurm_cpus_per_task;
};

// The threads and what chose them, e.g. "the CPU affinity mask".
struct ThreadChoice {
  int32_t count = 1;
  std::string reason;
};

// The decision above. Throws Failure (one line naming BANDSIM_THREADS and
// its value) when BANDSIM_THREADS is set to anything but a whole number from
// 1 to kMaxThreads. A SLURM_CPUS_PER_TASK of another form is no limit.
ThreadChoice choose_threads(const ThreadLimits& limits);

// The limits of this process, read from its environment and the system.
ThreadLimits process_thread_limits();

// choose_threads(process_thread_limits()): the default thread count of
// every run.
ThreadChoice available_threads();

}  // namespace bandsim::platform
