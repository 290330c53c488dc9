// The command-line pieces `bandsim simulate` and `bandsim krige` share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace bandsim::field {

// A fault in the command line; the command prints it with its usage.
struct UsageError {
  std::string what;
};

// When the only argument is --help or -h: prints USAGE and where the run
// file's keys are told, and returns the exit status; nullopt otherwise.
std::optional<int> answer_help(int argc, const char* const* argv, const char* usage);

// Reads a command's arguments argv[1..argc): one run file (into RUN),
// --output DIR (into OUTPUT) and the options ON_OPTION(name, take) knows,
// returning true; take() gives the option's value (after '=', else the next
// argument). Throws UsageError for anything else, a missing value or a
// missing run file.
void read_arguments(int argc, const char* const* argv, std::string& run, std::string& output,
                    const std::function<bool(const std::string&, const std::function<std::string()>&)>& on_option);

// V as a whole number from LO to HI; a UsageError naming OPT otherwise.
int64_t count_of(const std::string& opt, const std::string& v, int64_t lo, int64_t hi);

// "SIGINT", "SIGTERM", ... or "a signal".
const char* signal_name(int sig);

// B bytes as "12.3 GB".
std::string gigabytes(double b);

}  // namespace bandsim::field
