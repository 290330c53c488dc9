// See command_line.hpp.
#include "command_line.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace bandsim::field {

std::optional<int> answer_help(int argc, const char* const* argv, const char* usage) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return std::nullopt;
  std::printf("%s\n(the run file's keys: README, \"The field engine\")\n", usage);
  // printf only fills a buffer, so a failed write, to a full disk for instance, may show up first
  // in the flush; the status is then 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

void read_arguments(int argc, const char* const* argv, std::string& run, std::string& output,
                    const std::function<bool(const std::string&, const std::function<std::string()>&)>& on_option) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
      // The next argument is consumed only when take() is called, since that is what advances i.
      // An option without a value must therefore not call it, or it would swallow the argument
      // after it.
      const std::function<std::string()> take = [&]() {
        if (has_value) return value;
        if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
        return std::string(argv[++i]);
      };
      if (arg == "--output") {
        output = take();
        // Catches both "--output=" and an empty argument after --output.
        if (output.empty()) throw UsageError{"--output needs a directory"};
      } else if (!on_option(arg, take)) {
        throw UsageError{"unknown option " + arg};
      }
    } else if (run.empty()) {
      run = arg;
    } else {
      throw UsageError{"one run file only ('" + arg + "' is a second)"};
    }
  }
  if (run.empty()) throw UsageError{"no run file"};
}

int64_t count_of(const std::string& opt, const std::string& v, int64_t lo, int64_t hi) {
  // Only digits pass, so a sign or a space is refused. At most 12 of them keeps the value below
  // 10^12, well within what stoll can hold, so it cannot throw here.
  if (v.empty() || v.size() > 12 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw UsageError{opt + " takes a whole number, not '" + v + "'"};
  const long long n = std::stoll(v);
  if (n < lo || n > hi) throw UsageError{opt + " must be from " + std::to_string(lo) + " to " + std::to_string(hi)};
  return n;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
      return "SIGHUP";
#endif
#ifdef SIGPIPE
    case SIGPIPE:
      return "SIGPIPE";
#endif
    default:
      return "a signal";
  }
}

std::string gigabytes(double b) {
  char buf[32];
  // Decimal gigabytes of 10^9 bytes, not 2^30: 12340000000 gives "12.3 GB".
  std::snprintf(buf, sizeof buf, "%.1f GB", b / 1e9);
  return buf;
}

}  // namespace bandsim::field
