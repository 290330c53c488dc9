// The CSV reader of the samples and the points: a header line, then one
// record per line, comma-separated (RFC 4180 quoting: "..." with "" for a
// quote, line ends allowed inside quotes); CR LF, a lone CR and a UTF-8
// byte-order mark are accepted, blank lines skipped. Numbers are read by
// std::from_chars on the whole field, so no locale takes part and a decimal
// comma is refused, never misread.
#include "bandsim/field/samples.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bandsim/field/runfile.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim::field {

namespace {

// Turns comma-separated text into samples (merged by place) or points, and reports whatever it
// refuses as a RunFileError carrying the path and, where known, line and column. The read
// functions resolve the file name against the run file and load the text whole; the parse
// functions then work on that text alone. Text flows from the record splitter, which owns the
// position and line count, through the header-aware table, which finds columns and converts
// fields, into the result. The header has to be consumed first, and a line number asked of the
// table belongs to the record read last.
constexpr std::size_t kMaxFileBytes = std::size_t{4} << 30;  // 4 GiB

// Loads the file in 64 KiB chunks and throws on failure, closing the stream first on each path
// that opened it. The word in `what` only shapes the messages.
std::string read_whole(const std::string& path, const char* what) {
  std::FILE* f = platform::open_stream(path, "rb");
  if (f == nullptr) throw RunFileError(path + ": the " + what + " file cannot be read: " + std::strerror(errno));
  std::string text;
  char buf[65536];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, got);
    // The limit is tested after each chunk, so an oversized file is abandoned at most one buffer
    // past it instead of being read to its end.
    if (text.size() > kMaxFileBytes) {
      std::fclose(f);
      throw RunFileError(path + ": is over 4 GB, too large for a " + what + " file");
    }
  }
  // The error flag belongs to the stream, so it has to be read before fclose. A return of 0 from
  // fread alone does not tell the end of the file from a failure.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw RunFileError(path + ": the " + what + " file cannot be read");
  return text;
}

// A field's text as a message shows it: one line, at most 40 characters,
// what is not printable ASCII as \xNN.
std::string shown(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  // The limit counts input bytes, not output characters: an escaped byte takes four characters, so
  // the result can be longer than 40.
  if (s.size() > 40) out += "...";
  return out;
}

// The shortest text that reads back as v.
std::string exact(double v) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 suffice. to_chars writes no terminating zero, hence the string is built from the end
  // pointer.
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// One field after quotes and outer blanks are removed. `quoted` survives because an empty quoted
// field is not a blank line, and because blanks inside quotes are still in the text.
struct Field {
  std::string text;
  bool quoted = false;
};

// Splits the text into records, one at a time.
class Csv {
 public:
  // Keeps a view of the text and a reference to the path, so both must outlive the reader.
  Csv(std::string_view text, const std::string& path) : t_(text), path_(path) {
    if (t_.substr(0, 3) == "\xef\xbb\xbf") t_.remove_prefix(3);
  }

  // The next record that is not blank, into fields; false at the end.
  // line() is then the line on which it starts.
  bool next(std::vector<Field>& fields) {
    for (;;) {
      if (i_ >= t_.size()) return false;
      start_ = line_;
      fields.clear();
      read_record(fields);
      // An empty line reads as one unquoted empty field. A line holding only \"\" is a real
      // record, which matters in a file of one column.
      const bool blank = fields.size() == 1 && !fields[0].quoted && fields[0].text.empty();
      if (!blank) return true;
    }
  }
  int64_t line() const { return start_; }

 private:
  static bool space(char c) { return c == ' ' || c == '\t'; }

  // Reads up to and over the record's line end (or the text's end).
  void read_record(std::vector<Field>& fields) {
    for (;;) {
      Field f;
      while (i_ < t_.size() && space(t_[i_])) ++i_;
      // Only a quote that comes first, after any blanks, opens a quoted field. Later in an
      // unquoted field it is ordinary text, so 5\" keeps its quote.
      if (i_ < t_.size() && t_[i_] == '"') {
        f.quoted = true;
        // The opening line is remembered because an unclosed quote swallows the rest of the text,
        // and line_ would then point at the end of the file.
        const int64_t opened = line_;
        const std::size_t field = fields.size() + 1;
        ++i_;
        for (;;) {
          if (i_ >= t_.size())
            throw RunFileError(path_ + ":" + std::to_string(opened) + ":" + std::to_string(field) +
                               ": a quoted field that is never closed (a '\"' is missing)");
          const char c = t_[i_++];
          if (c == '"') {
            // A doubled quote stands for one and the field goes on: \"a\"\"b\" gives a\"b. A
            // single one ends the field.
            if (i_ < t_.size() && t_[i_] == '"') {
              f.text += '"';
              ++i_;
              continue;
            }
            break;
          }
          // Counts line ends inside the quotes so that later line numbers stay right. The CR of a
          // CR LF pair is passed over here and its LF counted, so the pair adds one line.
          if (c == '\n' || (c == '\r' && (i_ >= t_.size() || t_[i_] != '\n'))) ++line_;
          f.text += c;
        }
        while (i_ < t_.size() && space(t_[i_])) ++i_;
        if (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '\n' && t_[i_] != '\r')
          throw RunFileError(path_ + ":" + std::to_string(line_) + ":" + std::to_string(field) +
                             ": text after the closing quote of a quoted field");
      } else {
        const std::size_t b = i_;
        while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '\n' && t_[i_] != '\r') ++i_;
        // Trailing blanks are dropped down to the field's start; blanks between words stay.
        std::size_t e = i_;
        while (e > b && space(t_[e - 1])) --e;
        f.text.assign(t_.substr(b, e - b));
      }
      fields.push_back(std::move(f));
      // The end of the text closes the last record without a line end. After a final comma the
      // loop runs once more, so a text ending in \"a,\" yields two fields, the second empty.
      if (i_ >= t_.size()) return;
      const char c = t_[i_++];
      if (c == ',') continue;
      // A line end: LF, CR LF or a lone CR.
      if (c == '\r' && i_ < t_.size() && t_[i_] == '\n') ++i_;
      ++line_;
      return;
    }
  }

  std::string_view t_;
  const std::string& path_;
  std::size_t i_ = 0;
  int64_t line_ = 1;
  int64_t start_ = 1;
};

// A comma between two digits: what a decimal comma leaves.
bool digit_comma_digit(std::string_view s) {
  // Starts at 1 and stops one short of the end, so both neighbours exist; texts under three
  // characters give false.
  for (std::size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] == ',' && s[i - 1] >= '0' && s[i - 1] <= '9' && s[i + 1] >= '0' && s[i + 1] <= '9') return true;
  return false;
}

// True only if the whole text is consumed: 1.5 passes, 1.5x stops at the x and fails, and an empty
// text fails too.
bool is_number(std::string_view s) {
  double v = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

constexpr const char* kDecimal =
    "decimal commas are not accepted: '.' is the decimal point and ',' separates the fields";

// The columns a reader needs, found in the header.
class Table {
 public:
  // The first record that is not blank is the header, wherever it stands, so its line is stored
  // for later messages. Path and text are referred to, not copied, and must outlive the table.
  Table(const std::string& path, std::string_view text, const char* what) : path_(path), csv_(text, path) {
    if (!csv_.next(header_))
      throw RunFileError(path + ": the " + std::string(what) + " file is empty (it needs a header line)");
    header_line_ = csv_.line();
  }

  // The index of the column named name (for `role`, as the message names it).
  std::size_t column(const std::string& name, const std::string& role) const {
    // The header's size serves as \"not found\". The search goes on after a match, since a
    // repeated name must be refused rather than settled by position; repeated names that nobody
    // asks for do no harm.
    std::size_t found = header_.size();
    for (std::size_t j = 0; j < header_.size(); ++j) {
      if (header_[j].text != name) continue;
      if (found != header_.size())
        throw RunFileError(where(header_line_, j) + ": a second column of that name (the first is column " +
                           std::to_string(found + 1) + "), so " + role + " is ambiguous");
      found = j;
    }
    if (found != header_.size()) return found;
    std::string msg = path_ + ":" + std::to_string(header_line_) + ": no column '" + shown(name) + "' (" + role +
                      "); the header has ";
    for (std::size_t j = 0; j < header_.size(); ++j) {
      if (j == 20) {
        msg += ", ... (" + std::to_string(header_.size()) + " columns)";
        break;
      }
      msg += (j == 0 ? "'" : ", '") + shown(header_[j].text) + "'";
    }
    // A semicolon in a one-column header points to the wrong separator, so that hint replaces the
    // search for a similar name.
    if (header_.size() == 1 && header_[0].text.find(';') != std::string::npos) {
      msg += " (one column: the fields are separated by ',', not ';')";
    } else {
      // A name that differs only in case, blanks or '_' is suggested.
      const auto folded = [](std::string_view n) {
        // \"Grain_Size\" and \"grain size\" both fold to \"grainsize\". Only ASCII letters are
        // lowered; other bytes must match exactly. The result feeds a suggestion and never selects
        // a column.
        std::string f;
        for (char c : n)
          if (c != ' ' && c != '_' && c != '\t') f += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return f;
      };
      for (const Field& h : header_)
        if (folded(h.text) == folded(name)) {
          msg += " (did you mean '" + shown(h.text) + "'?)";
          break;
        }
    }
    throw RunFileError(msg);
  }

  // The next record, checked to have the header's fields; false at the end.
  bool next(std::vector<Field>& f) {
    if (!csv_.next(f)) return false;
    // Equal counts are what make an index from column() valid in each record handed out, so
    // callers index fields without a further check.
    if (f.size() != header_.size()) {
      std::string msg = path_ + ":" + std::to_string(csv_.line()) + ": " + std::to_string(f.size()) +
                        (f.size() == 1 ? " field" : " fields") + " where the header has " +
                        std::to_string(header_.size());
      // Too many fields, every one a number: decimal commas, most likely.
      bool numbers = f.size() > header_.size();
      // With a header of 3 fields, the record 1,5,2,5,3,1 has 6, each a number, and gets the
      // decimal comma hint. Empty fields do not rule it out, and with too few fields the loop
      // never starts.
      for (std::size_t j = 0; j < f.size() && numbers; ++j) numbers = f[j].text.empty() || is_number(f[j].text);
      if (numbers) msg += std::string(" (") + kDecimal + ")";
      throw RunFileError(msg);
    }
    return true;
  }

  int64_t line() const { return csv_.line(); }

  // Takes j from 0 and prints it from 1; j must be an index into the header. The line is a
  // parameter because header errors concern another line than the current record.
  std::string where(int64_t line, std::size_t j) const {
    return path_ + ":" + std::to_string(line) + ":" + std::to_string(j + 1) + ": column '" + shown(header_[j].text) +
           "'";
  }

  // The number in field j of the current record; NaN for a missing value
  // (an empty field or NA) when missing_ok, else an error naming `what`.
  double number(const std::vector<Field>& f, std::size_t j, bool missing_ok, const char* what) const {
    std::string_view s = f[j].text;
    // Unquoted fields were trimmed while splitting; a quoted \" 3 \" still has its blanks, which
    // from_chars would refuse.
    if (f[j].quoted) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    }
    if (s.empty() || s == "NA") {
      if (missing_ok) return std::nan("");
      throw RunFileError(where(line(), j) + ": a missing " + what +
                         (std::string_view(what) == "coordinate" ? " (every sample needs both)" : ""));
    }
    std::string_view digits = s;
    // from_chars accepts no leading plus, so it is removed. In \"+-5\" it stays, which keeps that
    // text an error instead of reading it as -5.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Tested before the general failure, so that 1e999 is reported as out of range and not as
    // something that is no number.
    if (r.ec == std::errc::result_out_of_range)
      throw RunFileError(where(line(), j) + ": '" + shown(s) + "' is beyond the range of a number");
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      std::string msg = where(line(), j) + ": '" + shown(s) + "' is not a number";
      if (digit_comma_digit(s))
        msg += std::string(": ") + kDecimal;
      else
        msg += " (a missing value is an empty field or NA)";
      throw RunFileError(msg);
    }
    // from_chars also reads the words inf and nan. Refusing them leaves NaN with one meaning in
    // the result: a missing value.
    if (!std::isfinite(v))
      throw RunFileError(where(line(), j) + ": '" + shown(s) +
                         "' is not a finite number (a missing value is an empty field or NA)");
    return v;
  }

 private:
  const std::string& path_;
  Csv csv_;
  std::vector<Field> header_;
  int64_t header_line_ = 1;
};

// A location as a key: the bits of x and y, -0 taken as 0.
struct Place {
  uint64_t x, y;
  bool operator==(const Place& o) const { return x == o.x && y == o.y; }
};
// Equal places hash alike because only their bits enter. x is multiplied before y is mixed in, so
// the two coordinates do not play the same part; collisions are settled by operator==.
struct PlaceHash {
  std::size_t operator()(const Place& p) const {
    uint64_t h = p.x * 0x9e3779b97f4a7c15ULL;
    h ^= (p.y + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2));
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ULL);
  }
};
// Expects finite coordinates, which number() ensures. For those, once the zeros are unified, equal
// bits mean equal values, so only exactly equal places match; there is no tolerance.
Place place_of(double x, double y) {
  x += 0.0;  // -0 + 0 = +0
  y += 0.0;
  uint64_t bx = 0, by = 0;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  return {bx, by};
}

}  // namespace

// An absolute name, or a run path without a directory, leaves the name as given. Otherwise it is
// joined to the run file's directory: runs/a with data.csv looks for data.csv in runs.
std::string run_relative(const FieldRun& run, const std::string& file) {
  const std::filesystem::path p = platform::path_from_utf8(file);
  if (p.is_absolute()) return file;
  const std::filesystem::path dir = platform::path_from_utf8(run.path).parent_path();
  if (dir.empty()) return file;
  return platform::join_path(platform::path_to_utf8(dir), file);
}

// The loaded text is a temporary that lives until parse_samples returns, which is long enough for
// the views taken of it. run.data must be set.
Samples read_samples(const FieldRun& run, std::vector<std::string>& warnings) {
  const std::string path = run_relative(run, run.data->file);
  return parse_samples(read_whole(path, "data"), path, run, warnings);
}

Points read_points(const FieldRun& run) {
  const std::string path = run_relative(run, run.points->file);
  return parse_points(read_whole(path, "points"), path, run);
}

// Reads the records in order, merging those at one place into the first, then turns the sums into
// means. New warnings are appended, and the kept samples follow the order of their first lines.
Samples parse_samples(std::string_view text, const std::string& path, const FieldRun& run,
                      std::vector<std::string>& warnings) {
  const FieldData& d = *run.data;
  Table t(path, text, "data");
  const std::size_t nvar = run.variables.size();
  const std::size_t cx = t.column(d.x, "the x coordinate");
  const std::size_t cy = t.column(d.y, "the y coordinate");
  // The column of each variable, or none.
  std::vector<std::size_t> cv(nvar, SIZE_MAX);
  for (const auto& [var, col] : d.columns)
    for (std::size_t v = 0; v < nvar; ++v)
      if (run.variables[v].name == var) cv[v] = t.column(col, "variable " + var);
  // Column index 0 is a placeholder when no weights are named; cw is used only under `weighted`.
  const bool weighted = !d.weights.empty();
  const std::size_t cw = weighted ? t.column(d.weights, "the weights") : 0;

  Samples s;
  s.data.values.assign(nvar, {});
  std::vector<int64_t> count;   // [sample * nvar + v]: values summed there (duplicates)
  std::vector<double> running;  // [sample * nvar + v]: their running mean, should the sum overflow
  std::unordered_map<Place, std::size_t, PlaceHash> seen;
  std::vector<Field> f;
  std::vector<double> value(nvar);
  int64_t empty = 0, first_empty = 0;
  while (t.next(f)) {
    const double x = t.number(f, cx, false, "coordinate");
    const double y = t.number(f, cy, false, "coordinate");
    bool any = false;
    for (std::size_t v = 0; v < nvar; ++v) {
      // A variable without a column is treated as missing in each record, so it ends as NaN for
      // each sample.
      value[v] = cv[v] == SIZE_MAX ? std::nan("") : t.number(f, cv[v], true, "value");
      any = any || !std::isnan(value[v]);
    }
    double w = 1.0;
    if (weighted) {
      w = t.number(f, cw, false, "weight");
      if (w < 0.0) throw RunFileError(t.where(t.line(), cw) + ": a negative weight, " + shown(f[cw].text));
    }
    // Coordinates and weight have been checked by now, so a bad one is an error even in a record
    // that is then left out for lack of values.
    if (!any) {
      if (empty++ == 0) first_empty = t.line();
      continue;
    }
    // The size before the push is the index the new sample will get. For a known place the map
    // keeps the first index and `fresh` is false.
    const auto [it, fresh] = seen.try_emplace(place_of(x, y), s.data.x.size());
    if (fresh) {
      s.data.x.push_back(x);
      s.data.y.push_back(y);
      // Missing values enter as 0.0 so that a later duplicate can simply be added; the count of 0
      // tells them from a measured zero. Each array gets nvar entries per sample here, which the
      // index k * nvar + v relies on.
      for (std::size_t v = 0; v < nvar; ++v) s.data.values[v].push_back(std::isnan(value[v]) ? 0.0 : value[v]);
      for (std::size_t v = 0; v < nvar; ++v) count.push_back(std::isnan(value[v]) ? 0 : 1);
      for (std::size_t v = 0; v < nvar; ++v) running.push_back(std::isnan(value[v]) ? 0.0 : value[v]);
      if (weighted) s.weights.push_back(w);
      s.line.push_back(t.line());
      continue;
    }
    const std::size_t k = it->second;
    warnings.push_back(path + ": lines " + std::to_string(s.line[k]) + " and " + std::to_string(t.line()) +
                       " are at the same place (" + exact(x) + ", " + exact(y) + "): their values are averaged");
    for (std::size_t v = 0; v < nvar; ++v) {
      if (std::isnan(value[v])) continue;
      s.data.values[v][k] += value[v];
      const double n = static_cast<double>(++count[k * nvar + v]);
      double& m = running[k * nvar + v];
      // With n = 1, after a missing first value, this gives value[v] itself. For two values of
      // 1e308 the sum overflows, while this gives 1e308 - 0.5e308 + 0.5e308 = 1e308.
      m = m - m / n + value[v] / n;  // no term beyond the values' range
    }
    if (weighted) {
      // Weights are added, not averaged: two samples of weight 1 at one place count as one of
      // weight 2. They do not weight the mean of the values.
      s.weights[k] += w;
      if (!std::isfinite(s.weights[k]))
        throw RunFileError(t.where(t.line(), cw) + ": the weights of the samples at the place of line " +
                           std::to_string(s.line[k]) + " add up beyond the range of a number");
    }
  }
  for (std::size_t k = 0; k < s.data.x.size(); ++k)
    for (std::size_t v = 0; v < nvar; ++v) {
      // Counts are per variable, so a gap does not dilute the mean: 2, missing and 4 give a sum of
      // 6 over 2 values, hence 3.
      const int64_t n = count[k * nvar + v];
      double& val = s.data.values[v][k];
      if (n == 0) {
        val = std::nan("");
      } else if (n > 1) {
        // The plain sum is preferred; the running mean steps in only where the sum overflowed.
        val = std::isfinite(val) ? val / static_cast<double>(n) : running[k * nvar + v];
      }
    }
  if (s.data.x.empty())
    throw RunFileError(path +
                       ": no usable sample (a sample needs both coordinates and a value of at least one variable)");
  if (empty > 0)
    warnings.push_back(path + ": " + std::to_string(empty) + (empty == 1 ? " sample has" : " samples have") +
                       " no value of any variable and " + (empty == 1 ? "is" : "are") + " left out (line " +
                       std::to_string(first_empty) + (empty == 1 ? ")" : " the first)"));
  return s;
}

// Unlike samples, points at the same place are all kept, in file order, so x, y and line stay
// parallel to the records. Other columns are ignored, and both coordinates are required.
Points parse_points(std::string_view text, const std::string& path, const FieldRun& run) {
  const FieldPoints& d = *run.points;
  Table t(path, text, "points");
  const std::size_t cx = t.column(d.x, "the x coordinate");
  const std::size_t cy = t.column(d.y, "the y coordinate");
  Points p;
  std::vector<Field> f;
  while (t.next(f)) {
    p.x.push_back(t.number(f, cx, false, "coordinate"));
    p.y.push_back(t.number(f, cy, false, "coordinate"));
    p.line.push_back(t.line());
  }
  if (p.x.empty()) throw RunFileError(path + ": no point (only a header line)");
  return p;
}

}  // namespace bandsim::field
