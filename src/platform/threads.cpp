// The decision of the default thread count and the parsing of the texts it
// reads (include/bandsim/platform/threads.hpp): pure, the same on every
// system.
#include "bandsim/platform/threads.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"

namespace bandsim::platform {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whitespace-separated words of s.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    const std::size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t e = s.find('\n');
    out.push_back(s.substr(0, e));
    if (e == std::string_view::npos) break;
    s.remove_prefix(e + 1);
  }
  return out;
}

// A whole number of decimal digits, at most 10^15 (microseconds of a quota).
std::optional<long long> digits(std::string_view s) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  long long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int32_t> quota_over_period(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long n = (quota + period - 1) / period;
  return static_cast<int32_t>(std::min<long long>(n, std::numeric_limits<int32_t>::max()));
}

// True when the comma-separated list holds word.
bool lists(std::string_view list, std::string_view word) {
  while (true) {
    const std::size_t e = list.find(',');
    if (list.substr(0, e) == word) return true;
    if (e == std::string_view::npos) return false;
    list.remove_prefix(e + 1);
  }
}

// A field of mountinfo with its octal escapes (\040 for a space) undone.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Mount {
  bool v2 = false;
  std::string root;   // the cgroup the mount shows at its mount point
  std::string point;  // where it is mounted
};

// The mounts of cgroup hierarchies with the cpu controller.
std::vector<Mount> cpu_mounts(std::string_view mountinfo) {
  std::vector<Mount> out;
  for (const std::string_view line : lines(mountinfo)) {
    const std::vector<std::string_view> f = words(line);
    const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 5 || dash == f.end() || dash + 1 == f.end() || dash - f.begin() < 6) continue;
    const std::string_view type = *(dash + 1);
    const std::string_view super = dash + 3 < f.end() ? *(dash + 3) : std::string_view();
    if (type == "cgroup2") {
      out.push_back({true, unescape(f[3]), unescape(f[4])});
    } else if (type == "cgroup" && lists(super, "cpu")) {
      out.push_back({false, unescape(f[3]), unescape(f[4])});
    }
  }
  return out;
}

// The process's cgroup in the v2 hierarchy (v2) or in the v1 hierarchy of
// the cpu controller.
std::optional<std::string> process_cgroup(std::string_view proc_self_cgroup, bool v2) {
  for (const std::string_view line : lines(proc_self_cgroup)) {
    const std::size_t a = line.find(':');
    if (a == std::string_view::npos) continue;
    const std::size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a);
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    if (v2 ? (id == "0" && controllers.empty()) : lists(controllers, "cpu")) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> positive_count(std::string_view text, int32_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  const std::optional<long long> v = digits(text);
  if (!v || *v < 1 || *v > max) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<int32_t> cpu_max_limit(std::string_view cpu_max) {
  const std::vector<std::string_view> w = words(trim(cpu_max));
  if (w.size() != 2 || w[0] == "max") return std::nullopt;
  const std::optional<long long> quota = digits(w[0]);
  const std::optional<long long> period = digits(w[1]);
  if (!quota || !period) return std::nullopt;
  return quota_over_period(*quota, *period);
}

std::optional<int32_t> cfs_quota_limit(std::string_view quota, std::string_view period) {
  const std::optional<long long> q = digits(trim(quota));  // "-1" (no limit) is no number here
  const std::optional<long long> p = digits(trim(period));
  if (!q || !p) return std::nullopt;
  return quota_over_period(*q, *p);
}

std::optional<int32_t> cgroup_cpu_limit(std::string_view proc_self_cgroup, std::string_view mountinfo,
                                        const FileReader& read_file) {
  std::optional<int32_t> least;
  const auto take = [&least](std::optional<int32_t> n) {
    if (n && (!least || *n < *least)) least = n;
  };
  for (const Mount& m : cpu_mounts(mountinfo)) {
    std::optional<std::string> path = process_cgroup(proc_self_cgroup, m.v2);
    if (!path) continue;
    // The part of the cgroup's path below the mount's root; the mount's
    // root itself when the cgroup is not below it (another namespace).
    std::string below;
    if (m.root == "/") {
      below = *path;
    } else if (*path == m.root || path->rfind(m.root + "/", 0) == 0) {
      below = path->substr(m.root.size());
    }
    std::string dir = m.point;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::string_view rest = below;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // From the process's cgroup up to the mount's root: a quota anywhere
    // above limits the cgroups below it.
    while (true) {
      const std::string at = dir + std::string(rest);
      if (m.v2) {
        if (const std::optional<std::string> t = read_file(at + "/cpu.max")) take(cpu_max_limit(*t));
      } else {
        const std::optional<std::string> q = read_file(at + "/cpu.cfs_quota_us");
        const std::optional<std::string> p = read_file(at + "/cpu.cfs_period_us");
        if (q && p) take(cfs_quota_limit(*q, *p));
      }
      if (rest.empty()) break;
      const std::size_t slash = rest.rfind('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
  }
  return least;
}

ThreadChoice choose_threads(const ThreadLimits& limits) {
  if (limits.bandsim_threads) {
    const std::optional<int32_t> n = positive_count(*limits.bandsim_threads, kMaxThreads);
    if (!n)
      throw Failure("the environment variable BANDSIM_THREADS is '" + *limits.bandsim_threads +
                    "'; it must be a whole number of threads from 1 to " + std::to_string(kMaxThreads));
    return {*n, "BANDSIM_THREADS=" + *limits.bandsim_threads};
  }
  ThreadChoice c{std::max<int32_t>(1, limits.affinity), "the CPU affinity mask"};
  if (limits.cgroup && *limits.cgroup < c.count) c = {*limits.cgroup, "the cgroup CPU quota"};
  if (limits.slurm_cpus_per_task) {
    const std::optional<int32_t> n = positive_count(*limits.slurm_cpus_per_task, kMaxThreads);
    if (n && *n < c.count) c = {*n, "SLURM_CPUS_PER_TASK=" + *limits.slurm_cpus_per_task};
  }
  return c;
}

ThreadChoice available_threads() { return choose_threads(process_thread_limits()); }

}  // namespace bandsim::platform
