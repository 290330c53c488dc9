// The default thread count: the texts of the cgroup files, the process's
// cgroups found through /proc/self/cgroup and /proc/self/mountinfo, and the
// decision among BANDSIM_THREADS, the affinity mask, the quota and Slurm.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/platform/threads.hpp"

using namespace bandsim;
using platform::ThreadChoice;
using platform::ThreadLimits;

namespace {

constexpr std::optional<int32_t> kNone = std::nullopt;

TEST(CgroupQuota, CpuMaxIsTheQuotaOverThePeriodRoundedUp) {
  const struct {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"max 100000\n", kNone},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"50000 100000", 1},
      {"100000 100000\n", 1},
      {"1 100000\n", 1},
      {"6400000 100000\n", 64},
      // Malformed: no limit rather than a wrong one.
      {"", kNone},
      {"max", kNone},
      {"200000\n", kNone},
      {"abc 100000\n", kNone},
      {"200000 0\n", kNone},
      {"0 100000\n", kNone},
      {"-5 100000\n", kNone},
      {"200000 100000 7\n", kNone},
      {"2.5e5 100000\n", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cpu_max_limit(c.text), c.want) << '"' << c.text << '"';
}

TEST(CgroupQuota, CfsQuotaOfCgroupV1) {
  const struct {
    const char* quota;
    const char* period;
    std::optional<int32_t> want;
  } cases[] = {
      {"-1\n", "100000\n", kNone}, {"250000\n", "100000\n", 3}, {"100000\n", "100000\n", 1}, {"50000", "100000", 1},
      {"x\n", "100000\n", kNone},  {"200000\n", "0\n", kNone},  {"200000\n", "", kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::cfs_quota_limit(c.quota, c.period), c.want) << '"' << c.quota << "\" / \"" << c.period << '"';
}

TEST(CgroupQuota, PositiveCount) {
  const struct {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"3", 3},      {"1024", 1024}, {"007", 7},  {"1025", kNone}, {"0", kNone},  {"-2", kNone},         {"2.5", kNone},
      {" 3", kNone}, {"3 ", kNone},  {"", kNone}, {"+3", kNone},   {"3x", kNone}, {"99999999999", kNone}};
  for (const auto& c : cases) EXPECT_EQ(platform::positive_count(c.text, 1024), c.want) << '"' << c.text << '"';
}

// The cgroup files of a fixture tree: path -> text.
platform::FileReader files(std::map<std::string, std::string> tree) {
  return [tree = std::move(tree)](const std::string& path) -> std::optional<std::string> {
    const auto it = tree.find(path);
    if (it == tree.end()) return std::nullopt;
    return it->second;
  };
}

const char* const kV2Mount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n";

TEST(CgroupQuota, TheLeastQuotaFromTheProcessCgroupUpToTheMountRoot) {
  const std::string mounts = std::string("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n") + kV2Mount;
  // A Slurm step under a job with a quota of 3 processors, the step itself
  // unlimited: the job's quota holds.
  EXPECT_EQ(platform::cgroup_cpu_limit(
                "0::/system.slice/slurmstepd.scope/job_7/step_0\n", mounts,
                files({{"/sys/fs/cgroup/system.slice/slurmstepd.scope/job_7/step_0/cpu.max", "max 100000\n"},
                       {"/sys/fs/cgroup/system.slice/slurmstepd.scope/job_7/cpu.max", "300000 100000\n"},
                       {"/sys/fs/cgroup/system.slice/cpu.max", "max 100000\n"}})),
            3);
  // A tighter quota below a looser one.
  EXPECT_EQ(platform::cgroup_cpu_limit("0::/a/b\n", mounts,
                                       files({{"/sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"},
                                              {"/sys/fs/cgroup/a/cpu.max", "800000 100000"}})),
            2);
  // No quota anywhere, and files that cannot be read.
  EXPECT_EQ(platform::cgroup_cpu_limit("0::/a/b\n", mounts, files({{"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}})),
            kNone);
  // A container with its own cgroup namespace: its cgroup is "/", the root
  // of the mount, whose cpu.max is the container's quota.
  EXPECT_EQ(platform::cgroup_cpu_limit("0::/\n", kV2Mount, files({{"/sys/fs/cgroup/cpu.max", "250000 100000\n"}})), 3);
  // Without a cgroup mount, or without the process's line: no limit.
  EXPECT_EQ(platform::cgroup_cpu_limit("0::/a\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
                                       files({{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}})),
            kNone);
  EXPECT_EQ(platform::cgroup_cpu_limit("", kV2Mount, files({{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}})), kNone);
}

TEST(CgroupQuota, CgroupV1AndHybridHierarchies) {
  // A container without a cgroup namespace: the mount shows the container's
  // cgroup /docker/abc at its mount point; the process's path is the host's.
  const std::string docker =
      "35 30 0:31 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
      "36 30 0:32 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n";
  const std::string cgroup = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n";
  EXPECT_EQ(platform::cgroup_cpu_limit(cgroup, docker,
                                       files({{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
                                              {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
                                              {"/sys/fs/cgroup/memory/cpu.cfs_quota_us", "100000\n"},
                                              {"/sys/fs/cgroup/memory/cpu.cfs_period_us", "100000\n"}})),
            2);
  // A hybrid machine: cpu on v1 without a quota, the unified hierarchy
  // without the cpu controller's files; a mount point with an escaped space.
  const std::string hybrid =
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "46 36 0:42 / /sys/fs/cgroup/uni\\040fied rw,relatime - cgroup2 cgroup2 rw\n";
  const std::string mine = "3:cpuacct:/x\n1:cpu:/x\n0::/x\n";
  EXPECT_EQ(platform::cgroup_cpu_limit(mine, hybrid,
                                       files({{"/sys/fs/cgroup/cpu/x/cpu.cfs_quota_us", "-1\n"},
                                              {"/sys/fs/cgroup/cpu/x/cpu.cfs_period_us", "100000\n"},
                                              {"/sys/fs/cgroup/cpuacct/x/cpu.cfs_quota_us", "100000\n"},
                                              {"/sys/fs/cgroup/cpuacct/x/cpu.cfs_period_us", "100000\n"}})),
            kNone);
  // The same with a quota on each hierarchy: the least of them.
  EXPECT_EQ(platform::cgroup_cpu_limit(mine, hybrid,
                                       files({{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
                                              {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
                                              {"/sys/fs/cgroup/uni fied/x/cpu.max", "300000 100000\n"}})),
            3);
}

TEST(DefaultThreads, BandsimThreadsElseTheLeastLimit) {
  const struct {
    ThreadLimits limits;
    int32_t count;
    const char* reason;
  } cases[] = {
      {{"3", 15, 2, "1"}, 3, "BANDSIM_THREADS=3"},  // it decides alone, above the mask too
      {{"40", 2, {}, {}}, 40, "BANDSIM_THREADS=40"},       {{{}, 15, {}, {}}, 15, "the CPU affinity mask"},
      {{{}, 15, 2, {}}, 2, "the cgroup CPU quota"},        {{{}, 2, 4, "8"}, 2, "the CPU affinity mask"},
      {{{}, 15, 6, "4"}, 4, "SLURM_CPUS_PER_TASK=4"},      {{{}, 15, 3, "4"}, 3, "the cgroup CPU quota"},
      {{{}, 15, {}, "junk"}, 15, "the CPU affinity mask"},  // Slurm's own variable, of no known form: no limit
      {{{}, 0, {}, {}}, 1, "the CPU affinity mask"},
  };
  for (const auto& c : cases) {
    const ThreadChoice t = platform::choose_threads(c.limits);
    EXPECT_EQ(t.count, c.count) << c.reason;
    EXPECT_EQ(t.reason, c.reason);
  }
}

TEST(DefaultThreads, ABandsimThreadsOfAnotherFormIsOneLineNamingIt) {
  for (const char* bad : {"abc", "0", "", "-1", "2.5", "1025", " 4"}) {
    try {
      platform::choose_threads(ThreadLimits{bad, 15, {}, {}});
      ADD_FAILURE() << "accepted BANDSIM_THREADS='" << bad << "'";
    } catch (const Failure& f) {
      const std::string m = f.what();
      EXPECT_EQ(m, std::string("the environment variable BANDSIM_THREADS is '") + bad +
                       "'; it must be a whole number of threads from 1 to 1024");
    }
  }
}

}  // namespace
