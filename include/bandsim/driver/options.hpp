// The command line: bandsim [OPTIONS] [INPUT].
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/core/precision.hpp"
#include "bandsim/core/slice.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

// The version and the arithmetic of this build (see precision.hpp).
inline constexpr const char* VERSION_TEXT = "bandsim 1.0.0 (" BANDSIM_ARITHMETIC ")";

// The commit the program was built from, as git names it when the build was
// configured from a checkout; "" otherwise.
const char* build_commit();
// What --version prints: VERSION_TEXT, then ", commit C" when there is one.
std::string version_text();

// What the options ask for besides the classic run.
struct Options {
  std::string export_dir;  // --export DIR; empty = no export
  std::string plots_dir;   // --plots DIR; empty = no pictures
  bool plain = false;      // --plain: the report for screens
  // --scratch PATH: the scratch file. It changes no output, so options_text
  // leaves it out.
  std::string scratch = "TEMP.DAT";
  bool has_input = false;  // INPUT was given (it may still be blank)
  std::string input;

  // An ensemble: --realisations N, --first K, --reports all|first,
  // --quantiles LIST, --threshold [VAR:]VALUE. Any of them makes the run an
  // ensemble run (of one realisation unless N is given).
  bool ensemble = false;
  EnsembleRequest request{};
  bool all_reports = false;
  // --threads T; 0 = the processors available to the process.
  int32_t threads = 0;
  // The ensemble options as given, in order, for options_text, and their
  // names and values (what a merge needs to remake the command line).
  std::vector<std::string> ensemble_args;
  std::vector<std::pair<std::string, std::string>> ensemble_values;
  // --slice I/N: task I of N of the ensemble (the block of its
  // realisations: core/slice.hpp). Like --threads it changes no output of
  // the whole run, so options_text leaves it out.
  Slice slice;
};

enum class Command { Run, Help, Version, ThreadsAvailable, UsageError };

struct CommandLine {
  Command command = Command::Run;
  Options options;
  std::string error;  // the usage error, one line without the program name
};

// Options come before or after INPUT; "--" ends them. An argument beginning
// with "-" (other than "-" itself) is an option; the one other argument, and
// every argument after "--", is INPUT, and a second one is a usage error.
// --help (-h) and --version (-V) act at once, left to right. An option's
// value is the next argument or follows '='. Unknown options, a missing or
// empty value, a count or number out of range and extra file names are
// usage errors.
CommandLine parse_command_line(int argc, const char* const* argv);

// The options in effect, as a command line would give them ("" for none).
std::string options_text(const Options& o);

// "usage: bandsim [OPTIONS] [INPUT]" and the help page for --help.
const char* usage_line();
const char* help_text();

}  // namespace bandsim
