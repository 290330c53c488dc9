// The command line: options before or after the input file name.
#include "bandsim/driver/options.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "bandsim/core/limits.hpp"

namespace bandsim {

namespace {

// Turns the command line into a CommandLine: a command, the options, and an error text when
// something is refused. parse_command_line walks the arguments once and hands each ensemble option
// to ensemble_option, which checks the value and stores it; checks that involve several options
// wait until the walk is over, since options come in any order. Errors travel back as texts, with
// an empty one for success. options_text goes the other way and writes the options that shape the
// outputs as one line.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Starts from a fresh CommandLine, so the options read before the error are dropped and the caller
// sees just the command and the message.
CommandLine usage_error(std::string message) {
  CommandLine c;
  c.command = Command::UsageError;
  c.error = std::move(message);
  return c;
}

// Shell-style quoting for options_text when a directory name needs it.
std::string quoted(const std::string& s) {
  // A text without any of these characters goes out bare; an empty one needs quotes, or it would
  // vanish from the line.
  if (!s.empty() && s.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~!") == std::string::npos) return s;
  std::string out = "'";
  for (const char ch : s) {
    if (ch == '\'') {
      // A shell has no escape inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// A whole number in lo..hi written in decimal digits, and nothing else.
bool whole_number(std::string_view text, int64_t lo, int64_t hi, int64_t& out) {
  // Eighteen digits stay below the largest int64_t, about 9.2e18, so the conversion cannot
  // overflow. The loop below also refuses a minus sign, which from_chars would take.
  if (text.empty() || text.size() > 18) return false;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return false;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// A finite real written as a plain decimal or exponent number.
bool real_number(std::string_view text, double& out) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') ++b;  // from_chars takes no plus sign
  if (b == e) return false;
  double v = 0.0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "0.5x" is caught by the pointer
  // check. It also reads "inf" and "nan", which isfinite turns away. On failure out keeps its old
  // value.
  if (r.ec != std::errc{} || r.ptr != e || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Applies an ensemble option with its value; returns the usage error, or ""
// when the value is good.
std::string ensemble_option(std::string_view name, std::string_view value, Options& o) {
  std::string quoted_value;
  quoted_value.reserve(value.size() + 2);
  quoted_value.append(1, '\'').append(value).append(1, '\'');
  if (name == "--realisations") {
    int64_t n = 0;
    if (!whole_number(value, 1, kMaxRealisation, n)) {
      return "option '--realisations' needs a whole number of realisations from 1 to " +
             std::to_string(kMaxRealisation) + ", not " + quoted_value;
    }
    o.request.count = static_cast<int32_t>(n);
  } else if (name == "--first") {
    int64_t k = 0;
    if (!whole_number(value, 1, kMaxRealisation, k)) {
      return "option '--first' needs the whole number of a realisation from 1 to " + std::to_string(kMaxRealisation) +
             ", not " + quoted_value;
    }
    o.request.first = static_cast<int32_t>(k);
  } else if (name == "--threads") {
    int64_t t = 0;
    if (!whole_number(value, 1, kMaxThreads, t)) {
      return "option '--threads' needs a whole number of threads from 1 to " + std::to_string(kMaxThreads) + ", not " +
             quoted_value;
    }
    o.threads = static_cast<int32_t>(t);
    // Returning here skips the o.ensemble = true at the end, which every other option reaches when
    // its value is good.
    return "";  // the threads alone do not make an ensemble
  } else if (name == "--slice") {
    const std::string why = parse_slice(value, o.slice);
    if (!why.empty()) return "option '--slice' " + why;
  } else if (name == "--reports") {
    if (value == "all") {
      o.all_reports = true;
    } else if (value == "first") {
      o.all_reports = false;
    } else {
      return "option '--reports' takes 'all' or 'first', not " + quoted_value;
    }
  } else if (name == "--quantiles") {
    std::vector<double> ps;
    std::vector<std::string> texts;
    std::size_t at = 0;
    // Cuts the list at its commas: "0.1,0.5,0.9" has them at 3 and 7 and gives three items. An
    // empty item, as after a trailing comma, is refused by real_number.
    for (;;) {
      const std::size_t comma = value.find(',', at);
      const std::string_view item =
          value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      double p = 0.0;
      if (!real_number(item, p) || p < 0.0 || p > 1.0) {
        return "option '--quantiles' needs probabilities from 0 to 1 separated by commas, not '" + std::string(item) +
               "' in " + quoted_value;
      }
      ps.push_back(p);
      texts.emplace_back(item);
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    // The new list replaces the old, so the last --quantiles counts, whereas each --threshold adds
    // one more. The texts keep the user's spelling beside the numbers.
    o.request.quantiles = ps;
    o.request.quantile_text = texts;
  } else if (name == "--threshold") {
    EnsembleRequest::Threshold t;
    std::string_view v = value;
    const std::size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view var = v.substr(0, colon);
      if (var != "1" && var != "2") {
        return "option '--threshold' takes [VAR:]VALUE with VAR 1 or 2, not " + quoted_value;
      }
      // For "2:1.5" var becomes 2 and v shrinks to "1.5". Without a colon t.var keeps the default
      // of its type.
      t.var = var == "1" ? 1 : 2;
      v = v.substr(colon + 1);
    }
    double x = 0.0;
    // The bound is checked in double, because converting a value beyond the range of float is
    // undefined.
    if (!real_number(v, x) || std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max())) {
      return "option '--threshold' takes [VAR:]VALUE with VALUE a number, not " + quoted_value;
    }
    t.value = static_cast<float>(x);
    t.text = std::string(v);
    o.request.thresholds.push_back(t);
  }
  o.ensemble = true;
  return "";
}

// The names here must match the branches of ensemble_option: a name known only here would set the
// ensemble flag and do nothing else.
bool is_ensemble_option(std::string_view name) {
  return name == "--realisations" || name == "--first" || name == "--threads" || name == "--slice" ||
         name == "--reports" || name == "--quantiles" || name == "--threshold";
}

}  // namespace

// The first error, or a request for help, the version or the available threads, ends the walk at
// once, and later arguments are not looked at.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine c;
  bool options_end = false;
  bool first_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] != nullptr ? argv[i] : "";
    // Options may come before or after the one file name; after "--"
    // every argument is a file name.
    if (options_end || a == "-" || !starts_with(a, "-")) {
      if (c.options.has_input) {
        return usage_error("unexpected argument '" + std::string(a) + "' after the input file name");
      }
      c.options.has_input = true;
      c.options.input = std::string(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      c.command = Command::Help;
      return c;
    }
    if (a == "--version" || a == "-V") {
      c.command = Command::Version;
      return c;
    }
    if (a == "--threads-available") {
      c.command = Command::ThreadsAvailable;
      return c;
    }
    if (a == "--plain") {
      c.options.plain = true;
      continue;
    }
    // The options that name a directory or a file.
    struct PathOption {
      std::string_view name;
      const char* needs;
      std::string* value;
    };
    // Each row points at the member of c.options to fill, so a new path option needs just a new
    // row. Both forms, NAME VALUE and NAME=VALUE, are handled by the loop below.
    const PathOption path_options[] = {
        {"--export", "a directory name (DIR)", &c.options.export_dir},
        {"--plots", "a directory name (DIR)", &c.options.plots_dir},
        {"--scratch", "a file name (PATH)", &c.options.scratch},
    };
    bool matched = false;
    for (const PathOption& p : path_options) {
      std::string value;
      if (a == p.name) {
        // The next argument is the name; another option there means the
        // name was left out.
        if (i + 1 >= argc || argv[i + 1] == nullptr || starts_with(argv[i + 1], "--") || argv[i + 1][0] == '\0') {
          return usage_error("option '" + std::string(p.name) + "' needs " + p.needs);
        }
        value = argv[++i];
      } else if (starts_with(a, std::string(p.name) + "=")) {
        value = std::string(a.substr(p.name.size() + 1));
        if (value.empty()) return usage_error("option '" + std::string(p.name) + "' needs " + p.needs);
      } else {
        continue;
      }
      *p.value = value;
      matched = true;
      break;
    }
    if (matched) continue;
    // The ensemble options: NAME VALUE or NAME=VALUE.
    {
      const std::size_t eq = a.find('=');
      std::string_view name = a.substr(0, eq);
      // The spelling of the NetCDF dimension, and of many users.
      if (name == "--realizations") name = "--realisations";
      if (is_ensemble_option(name)) {
        std::string value;
        if (eq != std::string_view::npos) {
          // After "=" the value may begin with "--"; as a separate argument it may not, since that
          // is taken for the next option.
          value = std::string(a.substr(eq + 1));
        } else if (i + 1 < argc && argv[i + 1] != nullptr && !starts_with(argv[i + 1], "--")) {
          value = argv[++i];
        }
        if (value.empty()) return usage_error("option '" + std::string(name) + "' needs a value");
        const std::string error = ensemble_option(name, value, c.options);
        if (!error.empty()) return usage_error(error);
        // The threads and the slice change no output of the whole run, so
        // the outputs do not name them.
        if (name != "--threads" && name != "--slice") {
          // Two records of the same option: the quoted text is for options_text, the bare pair for
          // classic_run_of, from which a merge rebuilds the command line. Both carry the spelling
          // --realisations, whichever one was typed.
          c.options.ensemble_args.push_back(std::string(name) + " " + quoted(value));
          c.options.ensemble_values.emplace_back(std::string(name), value);
        }
        // Remembered apart from the number, because --first 1 could not be told from the default
        // afterwards.
        if (name == "--first") first_given = true;
        continue;
      }
    }
    if (starts_with(a, "--plain=")) return usage_error("option '--plain' takes no value");
    return usage_error("unknown option '" + std::string(a) + "'");
  }
  const EnsembleRequest& q = c.options.request;
  const Slice& sl = c.options.slice;
  if (sl.given()) {
    if (first_given)
      return usage_error(
          "option '--slice' chooses the first realisation of its task itself: give '--first' or "
          "'--slice', not both");
    const std::string why = slice_fits(sl, q.count);
    if (!why.empty()) return usage_error("option " + why);
    if (c.options.export_dir.empty() && c.options.plots_dir.empty())
      return usage_error(
          "option '--slice' needs '--export DIR' or '--plots DIR': the task leaves its partial "
          "summary there");
  }
  // Computed in 64 bits, as the sum might not fit 32. With first 5 and count 10 the last
  // realisation is 14.
  if (static_cast<int64_t>(q.first) + static_cast<int64_t>(q.count) - 1 > kMaxRealisation) {
    return usage_error("realisations " + std::to_string(q.first) + " to " +
                       std::to_string(static_cast<int64_t>(q.first) + q.count - 1) + " go beyond " +
                       std::to_string(kMaxRealisation) + ", the last realisation that can be numbered");
  }
  return c;
}

// Gives the directories, --plain and then the ensemble options in the order typed. The scratch
// file, the threads and the slice are left out, so runs that differ only in these have the same
// text.
std::string options_text(const Options& o) {
  std::string s;
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  if (!o.export_dir.empty()) add("--export " + quoted(o.export_dir));
  if (!o.plots_dir.empty()) add("--plots " + quoted(o.plots_dir));
  if (o.plain) add("--plain");
  for (const std::string& e : o.ensemble_args) add(e);
  return s;
}

}  // namespace bandsim
