// The command-line pieces `bandsim simulate` and `bandsim krige` share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bandsim::field {

// A fault in the command line; the command prints it with its usage.
struct UsageError {
  std::string what;
};

// Walks argv[1..argc): calls on_option(name, take) for each --name or
// --name=value, where take() returns the value (after '=', else the next
// argument; a UsageError "NAME needs a value" when there is none), and
// on_operand(arg) for each other argument.
void for_each_argument(int argc, const char* const* argv,
                       const std::function<void(const std::string&, const std::function<std::string()>&)>& on_option,
                       const std::function<void(const std::string&)>& on_operand);

// V as a whole number from LO to HI; a UsageError naming OPT otherwise.
int64_t count_of(const std::string& opt, const std::string& v, int64_t lo, int64_t hi);

// "SIGINT", "SIGTERM", ... or "a signal".
const char* signal_name(int sig);

// B bytes as "12.3 GB".
std::string gigabytes(double b);

}  // namespace bandsim::field
