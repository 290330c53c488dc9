// The default thread count as the program reports it (--threads-available)
// under a CPU affinity mask set by taskset, Slurm's SLURM_CPUS_PER_TASK and
// BANDSIM_THREADS; and a BANDSIM_THREADS of the wrong form stops every kind
// of run before it writes anything.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace bandsim {
namespace {

namespace fs = std::filesystem;
using testkit::run_process;
using testkit::TempDir;

std::string taskset_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin";
  std::size_t b = 0;
  while (b <= dirs.size()) {
    const std::size_t e = std::min(dirs.find(':', b), dirs.size());
    const fs::path p = fs::path(dirs.substr(b, e - b)) / "taskset";
    if (e > b && ::access(p.c_str(), X_OK) == 0) return p.string();
    b = e + 1;
  }
  return "";
}

// The first n processors this process may run on, as taskset's list.
std::string first_processors(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
  std::string list;
  for (int c = 0; c < CPU_SETSIZE && n > 0; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(c);
    --n;
  }
  return n == 0 ? list : "";
}

// bandsim with only the given variables of BANDSIM_THREADS and
// SLURM_CPUS_PER_TASK set, under taskset -c cpus when cpus is not empty.
testkit::ProcessResult bandsim(const std::vector<std::string>& vars, const std::string& cpus,
                               const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {"env", "-u", "BANDSIM_THREADS", "-u", "SLURM_CPUS_PER_TASK"};
  argv.insert(argv.end(), vars.begin(), vars.end());
  if (!cpus.empty()) argv.insert(argv.end(), {taskset_path(), "-c", cpus});
  argv.push_back(BANDSIM_EXE);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd);
}

TEST(DefaultThreads, TheAffinityMaskSlurmAndBandsimThreadsSetTheCount) {
  TempDir dir;
  const testkit::ProcessResult free = bandsim({}, "", {"--threads-available"}, dir.path());
  ASSERT_EQ(free.status, 0) << free.err;
  ASSERT_EQ(free.out.back(), '\n');
  const int all = std::atoi(free.out.c_str());
  ASSERT_GE(all, 1) << free.out;
  if (taskset_path().empty()) GTEST_SKIP() << "taskset (util-linux) is not installed";
  const std::string two = first_processors(2);
  if (two.empty() || all < 2) GTEST_SKIP() << "this process may use fewer than 2 processors (" << free.out << ")";
  const struct {
    std::vector<std::string> vars;
    std::string cpus;
    const char* want;
  } cases[] = {
      {{}, two, "2 (the CPU affinity mask)\n"},
      {{}, first_processors(1), "1 (the CPU affinity mask)\n"},
      {{"SLURM_CPUS_PER_TASK=1"}, two, "1 (SLURM_CPUS_PER_TASK=1)\n"},
      {{"SLURM_CPUS_PER_TASK=8"}, two, "2 (the CPU affinity mask)\n"},
      {{"BANDSIM_THREADS=5", "SLURM_CPUS_PER_TASK=1"}, two, "5 (BANDSIM_THREADS=5)\n"},
  };
  for (const auto& c : cases) {
    const testkit::ProcessResult r = bandsim(c.vars, c.cpus, {"--threads-available"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << "taskset -c " << c.cpus << (c.vars.empty() ? "" : " with " + c.vars[0]);
    EXPECT_EQ(r.err, "");
  }
}

TEST(DefaultThreads, ABandsimThreadsOfTheWrongFormStopsEveryRunBeforeItWrites) {
  TempDir dir;
  const std::string deck = std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par";
  testkit::write_file(dir / "run.toml",
                      "[grid]\ncolumns = 20\nrows = 10\ncell = [10.0, 10.0]\norigin = [0.0, 0.0]\n"
                      "[[variable]]\nname = \"a\"\n[[structure]]\ntype = \"spherical\"\nrange = 50.0\nsill = 1.0\n"
                      "[simulation]\nseed = 3\nrealisations = 4\n[output]\ndir = \"field\"\n");
  const std::string line =
      "bandsim: the environment variable BANDSIM_THREADS is '2x'; it must be a whole number of threads from 1 to "
      "1024\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
  } runs[] = {
      {"--threads-available", {"--threads-available"}},
      {"a classic run", {deck}},
      {"a classic ensemble", {"--realisations", "3", "--export", "ex", deck}},
      {"the field engine", {"simulate", "run.toml"}},
  };
  for (const auto& run : runs) {
    const testkit::ProcessResult r = bandsim({"BANDSIM_THREADS=2x"}, "", run.args, dir.path());
    EXPECT_EQ(r.status, 1) << run.what;
    EXPECT_EQ(r.err, line) << run.what;
    EXPECT_EQ(r.out, "") << run.what;
    EXPECT_FALSE(fs::exists(dir.path() / "ex")) << run.what;
    EXPECT_FALSE(fs::exists(dir.path() / "field")) << run.what;
    EXPECT_FALSE(fs::exists(dir.path() / "TEMP.DAT")) << run.what;
  }
  // --threads decides without it.
  const testkit::ProcessResult r = bandsim({"BANDSIM_THREADS=2x"}, "", {"--threads", "2", deck}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
}

#ifdef BANDSIM_NETCDF_EXE
// BANDSIM_THREADS sets the threads of bandsim and of its NetCDF writer; the
// writer's groups of rows of chunks, and so the order of the chunks in
// ensemble.nc, must not follow them. Two variables and their summaries on
// 3 x 2 chunks of 256 nodes: one thread would group one row of chunks,
// four threads all three.
TEST(DefaultThreads, EveryFieldFileIsTheSameForAnyBandsimThreads) {
  TempDir dir;
  testkit::write_file(dir / "run.toml",
                      "[grid]\ncolumns = 300\nrows = 800\ncell = [10.0, 10.0]\n"
                      "[[variable]]\nname = \"a\"\n[[variable]]\nname = \"b\"\n"
                      "[[structure]]\ntype = \"spherical\"\nrange = 60.0\nsill = [[1.0, 0.5], [0.5, 1.0]]\n"
                      "[simulation]\nseed = 5\nrealisations = 3\n[output]\nthresholds = { a = [0.5] }\n");
  std::map<std::string, std::string> first;
  for (const char* t : {"1", "4", "13"}) {
    const std::string out = std::string("t") + t;
    const testkit::ProcessResult r =
        bandsim({std::string("BANDSIM_THREADS=") + t}, "", {"simulate", "run.toml", "--output", out}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path() / out))
      files[e.path().filename().string()] = testkit::read_file(e.path());
    ASSERT_EQ(files.count("ensemble.nc"), 1u);
    if (first.empty()) {
      first = files;
      continue;
    }
    ASSERT_EQ(files.size(), first.size());
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(bytes == first[name]) << name << " differs with " << t << " threads";
  }
}
#endif

}  // namespace
}  // namespace bandsim
