// The command line: options before the input file name.
#include "bandsim/options.hpp"

#include <string>
#include <string_view>

namespace bandsim {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

CommandLine usage_error(std::string message) {
  CommandLine c;
  c.command = Command::UsageError;
  c.error = std::move(message);
  return c;
}

// Shell-style quoting for options_text when a directory name needs it.
std::string quoted(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~!") == std::string::npos) return s;
  std::string out = "'";
  for (const char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine c;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] != nullptr ? argv[i] : "";
    if (c.options.has_input) {
      return usage_error("unexpected argument '" + std::string(a) + "' after the input file name");
    }
    if (options_end || a == "-" || !starts_with(a, "-")) {
      c.options.has_input = true;
      c.options.input = std::string(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a == "--help") {
      c.command = Command::Help;
      return c;
    }
    if (a == "--version") {
      c.command = Command::Version;
      return c;
    }
    if (a == "--plain") {
      c.options.plain = true;
      continue;
    }
    bool matched = false;
    for (const std::string_view name : {std::string_view("--export"), std::string_view("--plots")}) {
      std::string dir;
      if (a == name) {
        // The next argument is the directory; another option there means
        // the directory was left out.
        if (i + 1 >= argc || argv[i + 1] == nullptr || starts_with(argv[i + 1], "--") || argv[i + 1][0] == '\0') {
          return usage_error("option '" + std::string(name) + "' needs a directory name (DIR)");
        }
        dir = argv[++i];
      } else if (starts_with(a, std::string(name) + "=")) {
        dir = std::string(a.substr(name.size() + 1));
        if (dir.empty()) return usage_error("option '" + std::string(name) + "' needs a directory name (DIR)");
      } else {
        continue;
      }
      (name == "--export" ? c.options.export_dir : c.options.plots_dir) = dir;
      matched = true;
      break;
    }
    if (matched) continue;
    if (starts_with(a, "--plain=")) return usage_error("option '--plain' takes no value");
    return usage_error("unknown option '" + std::string(a) + "'");
  }
  return c;
}

std::string options_text(const Options& o) {
  std::string s;
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  if (!o.export_dir.empty()) add("--export " + quoted(o.export_dir));
  if (!o.plots_dir.empty()) add("--plots " + quoted(o.plots_dir));
  if (o.plain) add("--plain");
  return s;
}

const char* usage_line() { return "usage: bandsim [--export DIR] [--plots DIR] [--plain] [--] [INPUT]"; }

const char* help_text() {
  return "usage: bandsim [OPTIONS] [INPUT]\n"
         "\n"
         "Simulates the fields that the input parameter file INPUT describes and writes\n"
         "the report to standard output. Without INPUT the program asks for the file name.\n"
         "The scratch file TEMP.DAT is created in the working directory and must not exist.\n"
         "\n"
         "Options (before INPUT; \"--\" ends the options):\n"
         "  --export DIR  also write every reported field as data into DIR (created if\n"
         "                missing): fields.csv, one GSLIB grid file per stage, and one\n"
         "                ESRI ASCII grid (.asc) per field when DX = DY\n"
         "  --plots DIR   also write SVG pictures of every field (map, histogram,\n"
         "                variogram) and index.html into DIR (created if missing)\n"
         "  --plain       write the report for screens: LF line ends, no CR or BS, a\n"
         "                page start as a form feed on a line of its own\n"
         "  --help        print this help and exit\n"
         "  --version     print the version and exit\n"
         "\n"
         "Exit status: 0 when the report is complete, 1 when the run stopped with a\n"
         "diagnostic (also when an export or a picture could not be written), 2 for a\n"
         "usage error.\n";
}

}  // namespace bandsim
