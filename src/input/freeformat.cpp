// The list-directed reader. Its structure follows the way the Fortran
// runtime reads a list-directed record character by character (separators,
// nulls, repeats and slashes are all decided by the same few steps), because
// the corner cases of the free format - a comma that starts a continuation
// line, a slash on a continuation line, stray NUL bytes - come out of that
// structure and nowhere else.
#include "freeformat.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"

namespace bandsim {

namespace {

constexpr int kNoChar = -2;
// Characters of a value kept for a diagnostic.
constexpr std::size_t kShownMax = 60;

bool is_separator(int c) { return c == ' ' || c == ',' || c == '/' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }
bool starts_inf_nan(int c) { return c == 'i' || c == 'I' || c == 'n' || c == 'N'; }
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

void ListReader::ValueText::push_back(char c) {
  if (len_ + 1 < kInline) {
    inline_[len_++] = c;
    inline_[len_] = '\0';
    return;
  }
  if (len_ + 1 == kInline) spill_.assign(inline_.data(), len_);
  spill_.push_back(c);
  ++len_;
}

void ListReader::ValueText::clear() {
  len_ = 0;
  inline_[0] = '\0';
  spill_.clear();
}

ListReader::ListReader(std::FILE* f, std::string_view file, Warnings* warnings)
    : f_(f), file_(file), warnings_(warnings) {}

void ListReader::fail(int32_t line, const std::string& message) const {
  throw Failure(std::string(file_) + ":" + std::to_string(line) + ": " + message);
}

// ---------------------------------------------------------------------------
// Characters

// The next byte of the file, after a byte-order mark at its start.
int ListReader::raw_byte() {
  if (at_start_) {
    at_start_ = false;
    static constexpr int kMark[3] = {0xEF, 0xBB, 0xBF};
    int n = 0;
    bool mark = true;
    while (n < 3) {
      const int c = std::getc(f_);
      replay_[static_cast<std::size_t>(n++)] = c;
      if (c != kMark[n - 1]) {
        mark = false;
        break;
      }
    }
    replay_len_ = mark ? 0 : n;
    replay_pos_ = 0;
  }
  if (replay_pos_ < replay_len_) return replay_[static_cast<std::size_t>(replay_pos_++)];
  return std::getc(f_);
}

int ListReader::next_char() {
  int c;
  if (pending_ != kNoChar) {
    c = pending_;
    pending_ = kNoChar;
  } else {
    c = raw_byte();
    if (c == EOF) {
      if (std::ferror(f_)) {
        const int e = errno;
        throw Failure(std::string(file_) + ": cannot read: " + std::strerror(e));
      }
    } else {
      last_byte_ = c;
      if (line_done_) {
        line_len_ = 0;
        line_done_ = false;
      }
      if (line_len_ < kLineKept) line_text_[line_len_] = static_cast<char>(c);
      ++line_len_;
      line_done_ = c == '\n';
    }
  }
  if (c == '\n') ++line_;
  at_eol_ = (c == '\n' || c == EOF);
  return c;
}

void ListReader::unget_char(int c) {
  // A NUL cannot be pushed back: it is lost, as in the runtime.
  if (c == 0) return;
  pending_ = c;
  if (c == '\n') --line_;
}

int ListReader::eat_spaces() {
  int c;
  do {
    c = next_char();
  } while (c == ' ' || c == '\t' || c == '\r');
  unget_char(c);
  return c;
}

// The separator after a value or null: blanks, then one comma (with the
// blanks after it), a slash, a line end, or nothing.
void ListReader::eat_separator() {
  eat_spaces();
  comma_flag_ = false;
  const int c = next_char();
  switch (c) {
    case EOF:
    case '\n':
      break;
    case ',':
      comma_flag_ = true;
      eat_spaces();
      break;
    case '/':
      input_complete_ = true;
      break;
    default:
      unget_char(c);
      break;
  }
}

// After a line end: skips blank lines and lets one comma that starts a line
// merge with the line end before it (unless a comma already ended the line).
// A slash ends the record. Returns false at the end of the file.
bool ListReader::finish_separator() {
  for (;;) {
    eat_spaces();
    int c = next_char();
    switch (c) {
      case EOF:
        return false;
      case ',':
        if (comma_flag_) {
          unget_char(c);
          return true;
        }
        c = eat_spaces();
        if (c == EOF) return false;
        if (c == '\n') continue;
        return true;
      case '/':
        input_complete_ = true;
        return true;
      case '\n':
        continue;
      default:
        unget_char(c);
        return true;
    }
  }
}

void ListReader::eat_line() {
  int c;
  do {
    c = next_char();
  } while (c != '\n' && c != EOF);
}

// ---------------------------------------------------------------------------
// Records and items

void ListReader::begin_record(const char* name, int32_t number) {
  first_item_ = true;
  eof_hint_ = nullptr;
  before_ = record_;
  record_ = RecordSpan{name, number, false, 0, 0};
}

void ListReader::end_record() {
  if (at_eol_) {
    // The line end was only looked at: the next record starts after it.
    if (pending_ == '\n') {
      pending_ = kNoChar;
      ++line_;
    }
  } else {
    // The bytes of the line not yet taken: from the one pushed back, if any.
    const std::size_t from = line_len_ - (pending_ != kNoChar ? 1 : 0);
    const int32_t line = line_;
    const int c = next_char();
    if (c != EOF && c != '\n') eat_line();
    if (warnings_ != nullptr && !input_complete_) warn_ignored(from, line);
  }
  at_eol_ = false;
  first_item_ = true;
}

bool ListReader::ignored_numbers(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto digits = [&] {
    const std::size_t b = i;
    while (i < n && is_digit(text[i])) ++i;
    return i > b;
  };
  int tokens = 0;
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == ',' || text[i] == '\n')) ++i;
    if (i == n) return tokens > 0;
    // An optional repeat count: digits and '*', then a value or nothing.
    const std::size_t start = i;
    if (digits() && i < n && text[i] == '*') {
      ++i;
      if (i == n || is_separator(text[i])) {
        ++tokens;
        continue;
      }
    } else {
      i = start;
    }
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    bool mantissa = digits();
    if (i < n && text[i] == '.') {
      ++i;
      mantissa = digits() || mantissa;
    }
    if (!mantissa) return false;
    if (i < n && is_exponent_letter(text[i])) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      if (!digits()) return false;
    }
    if (i < n && !is_separator(text[i])) return false;
    if (i < n && text[i] == '/') return false;
    ++tokens;
  }
}

void ListReader::warn_ignored(std::size_t from, int32_t line) {
  const std::size_t kept = line_len_ < kLineKept ? line_len_ : kLineKept;
  if (from >= kept) return;
  std::size_t end = kept;
  while (end > 0 && (line_text_[end - 1] == '\n' || line_text_[end - 1] == '\r')) --end;
  if (from >= end) return;
  const std::string_view all(line_text_.data(), end);
  std::string_view rest = all.substr(from);
  if (!ignored_numbers(rest)) return;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == ',')) rest.remove_suffix(1);
  const bool several = rest.find_first_of(" \t,") != std::string_view::npos;
  std::string m(file_);
  m.append(":").append(std::to_string(line)).append(": ");
  append_record_name(m, record_);
  m.append(" is complete before \"").append(rest).append("\", which is ignored though it reads as ");
  m.append(several ? "numbers" : "a number").append(" (a decimal comma?); the line is \"");
  m.append(all);
  if (line_len_ > kLineKept) m.append("...");
  m.append("\"");
  warnings_->add(m);
}

void ListReader::item(int32_t& v, const char* what) { read_item(Kind::Integer, &v, what); }
void ListReader::item(float& v, const char* what) { read_item(Kind::Real, &v, what); }
void ListReader::item(double& v, const char* what) { read_item(Kind::Double, &v, what); }

void ListReader::read_item(Kind kind, void* dest, const char* what) {
  settle_item(kind, dest, what);
  record_.started = true;
  record_.last = item_line_;
}

void ListReader::settle_item(Kind kind, void* dest, const char* what) {
  what_ = what;
  kind_ = kind;
  const bool first = first_item_;
  if (first_item_) {
    first_item_ = false;
    input_complete_ = false;
    repeat_count_ = 1;
    at_eol_ = false;
    saved_ = Saved::None;
    const int c = eat_spaces();
    if (c == EOF) end_of_file();
    if (is_separator(c)) {
      // A null value, unless it is a line end: then the record starts on a
      // later line, and a comma that starts that line is no null.
      item_line_ = line_;
      repeat_count_ = 0;
      eat_separator();
      if (c != '\n') {
        record_.first = item_line_;
        return;
      }
      at_eol_ = true;
      if (!finish_separator()) end_of_file();
    }
  } else {
    if (repeat_count_ > 0) {
      item_line_ = value_line_;
      if (saved_ != Saved::None) store(kind, dest);
      if (--repeat_count_ <= 0) saved_ = Saved::None;
      return;
    }
    if (input_complete_) {
      item_line_ = line_;
      return;
    }
    if (at_eol_) {
      finish_separator();
    } else {
      eat_spaces();
      if (at_eol_) finish_separator();
    }
    saved_ = Saved::None;
    repeat_count_ = 1;
  }

  if (kind == Kind::Integer) {
    read_integer();
  } else {
    read_real();
  }
  item_line_ = value_line_;
  if (first) record_.first = item_line_;
  if (saved_ != Saved::None) store(kind, dest);
  if (--repeat_count_ <= 0) saved_ = Saved::None;
}

// ---------------------------------------------------------------------------
// Values

void ListReader::keep(int c) {
  if (tok_.size() < kShownMax + 1) tok_.push_back(static_cast<char>(c));
}

void ListReader::start_value() {
  value_line_ = line_;
  tok_.clear();
  num_.clear();
  int_form_ = false;
}

void ListReader::got_repeat() {
  // num_ holds the digits of the count.
  int64_t r = 0;
  for (const char ch : num_) {
    r = r * 10 + (ch - '0');
    if (r > kMaxRepeat) bad_repeat();
  }
  if (r == 0) bad_repeat();
  repeat_count_ = static_cast<int32_t>(r);
  num_.clear();
}

void ListReader::finish_value(int c, Saved kind) {
  unget_char(c);
  eat_separator();
  saved_ = kind;
}

void ListReader::read_integer() {
  start_value();
  int c = next_char();
  if (is_separator(c)) {  // a null value
    unget_char(c);
    eat_separator();
    return;
  }
  if (c == EOF) end_of_file();
  if (c == '+' || c == '-') {
    keep(c);
    num_.push_back(static_cast<char>(c));
    c = next_char();
  } else if (is_digit(c)) {
    // Digits that are the value, or the count of a repeat.
    keep(c);
    num_.push_back(static_cast<char>(c));
    for (;;) {
      c = next_char();
      if (is_digit(c)) {
        keep(c);
        num_.push_back(static_cast<char>(c));
      } else if (c == '*') {
        break;
      } else if (is_separator(c) || c == EOF) {
        int_form_ = true;
        finish_value(c, Saved::Number);
        return;
      } else {
        bad_value(c);
      }
    }
    keep(c);
    got_repeat();
    c = next_char();
    if (is_separator(c) || c == EOF) {  // r*: r null values
      unget_char(c);
      eat_separator();
      return;
    }
    if (c == '+' || c == '-') {
      keep(c);
      num_.push_back(static_cast<char>(c));
      c = next_char();
    }
  } else {
    bad_value(c);
  }
  if (!is_digit(c)) bad_value(c);
  for (;;) {
    keep(c);
    num_.push_back(static_cast<char>(c));
    c = next_char();
    if (is_digit(c)) continue;
    if (is_separator(c) || c == EOF) break;
    bad_value(c);
  }
  int_form_ = true;
  finish_value(c, Saved::Number);
}

// An optional sign and the first character of a mantissa, a digit or a
// point. On entry c is the first character, on return the one after. False
// when the value turned out to be an infinity or a NaN, which is then read.
bool ListReader::start_mantissa(int& c, bool& seen_dp) {
  if (c == '+' || c == '-') {
    keep(c);
    num_.push_back(static_cast<char>(c));
    c = next_char();
  }
  if (!is_digit(c) && c != '.') {
    if (starts_inf_nan(c)) {
      read_inf_nan(c);
      return false;
    }
    bad_value(c);
  }
  keep(c);
  num_.push_back(static_cast<char>(c));
  seen_dp = (c == '.');
  c = next_char();
  return true;
}

void ListReader::read_real() {
  start_value();
  bool seen_dp = false;
  bool seen_exp = false;
  int c = next_char();
  if (is_separator(c)) {  // a null value
    unget_char(c);
    eat_separator();
    return;
  }
  if (c == EOF) end_of_file();

  if (starts_inf_nan(c)) {
    read_inf_nan(c);
    return;
  }
  if (is_digit(c) || c == '.') {
    // Digits that may turn out to be the count of a repeat.
    keep(c);
    num_.push_back(static_cast<char>(c));
    seen_dp = (c == '.');
    for (;;) {
      c = next_char();
      if (is_digit(c)) {
        keep(c);
        num_.push_back(static_cast<char>(c));
        continue;
      }
      break;
    }
    if (c == '*') {
      if (seen_dp) bad_value(c);
      keep(c);
      got_repeat();
      c = next_char();
      if (is_separator(c) || c == EOF) {  // r*: r null values
        unget_char(c);
        eat_separator();
        return;
      }
      if (!start_mantissa(c, seen_dp)) return;
    }
  } else if (c == '+' || c == '-') {
    if (!start_mantissa(c, seen_dp)) return;
  } else {
    bad_value(c);
  }

  // The rest of the mantissa; c is the next character.
  for (;; c = next_char()) {
    if (is_digit(c)) {
      keep(c);
      num_.push_back(static_cast<char>(c));
    } else if (c == '.') {
      if (seen_dp) bad_value(c);
      seen_dp = true;
      keep(c);
      num_.push_back(static_cast<char>(c));
    } else {
      break;
    }
  }
  if (is_exponent_letter(c) || c == '+' || c == '-') {
    // An exponent: a letter with an optional sign, or a sign alone.
    seen_exp = true;
    num_.push_back('e');
    if (is_exponent_letter(c)) {
      keep(c);
      c = next_char();
    }
    if (c == '+' || c == '-') {
      keep(c);
      num_.push_back(static_cast<char>(c));
      c = next_char();
    }
    if (!is_digit(c)) bad_value(c);
    while (is_digit(c)) {
      keep(c);
      num_.push_back(static_cast<char>(c));
      c = next_char();
    }
  }
  if (!is_separator(c) && c != EOF) bad_value(c);
  int_form_ = !seen_dp && !seen_exp;
  finish_value(c, Saved::Number);
}

void ListReader::read_inf_nan(int c) {
  // Inf, Infinity, NaN or NaN(...), in any case, with an optional sign.
  char word[10];
  std::size_t n = 0;
  bool too_long = false;
  while (is_letter(c)) {
    keep(c);
    if (n < sizeof word - 1) {
      word[n++] = static_cast<char>(lower(c));
    } else {
      too_long = true;
    }
    c = next_char();
  }
  if (too_long) bad_value(c);
  word[n] = '\0';
  const bool neg = !num_.empty() && num_[0] == '-';
  if (std::strcmp(word, "inf") == 0 || std::strcmp(word, "infinity") == 0) {
    special_ = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  } else if (std::strcmp(word, "nan") == 0) {
    special_ = std::numeric_limits<double>::quiet_NaN();
    if (c == '(') {
      keep(c);
      for (;;) {
        c = next_char();
        if (is_separator(c) || c == EOF) bad_value(c);
        keep(c);
        if (c == ')') break;
      }
      c = next_char();
    }
  } else {
    bad_value(c);
  }
  if (!is_separator(c) && c != EOF) bad_value(c);
  finish_value(c, Saved::Special);
}

void ListReader::store(Kind kind, void* dest) {
  switch (kind) {
    case Kind::Integer: {
      if (saved_ != Saved::Number || !int_form_) bad_value(kNoChar);
      std::size_t i = 0;
      bool neg = false;
      if (num_[i] == '+' || num_[i] == '-') {
        neg = num_[i] == '-';
        ++i;
      }
      const int64_t limit = neg ? 2147483648LL : 2147483647LL;
      int64_t v = 0;
      for (; i < num_.size(); ++i) {
        v = v * 10 + (num_[i] - '0');
        if (v > limit) {
          fail_value(value_line_, "expected " + std::string(what_) + " (an integer), found '" + shown_token() + "'",
                     "beyond the 32-bit integer range");
        }
      }
      *static_cast<int32_t*>(dest) = static_cast<int32_t>(neg ? -v : v);
      return;
    }
    case Kind::Real: {
      float v;
      if (saved_ == Saved::Special) {
        v = static_cast<float>(special_);
      } else {
        char* end = nullptr;
        v = std::strtof(num_.c_str(), &end);
        if (end != num_.c_str() + num_.size()) bad_value(kNoChar);
      }
      if (!std::isfinite(v)) not_finite();
      *static_cast<float*>(dest) = v;
      return;
    }
    case Kind::Double: {
      double v;
      if (saved_ == Saved::Special) {
        v = special_;
      } else {
        char* end = nullptr;
        v = std::strtod(num_.c_str(), &end);
        if (end != num_.c_str() + num_.size()) bad_value(kNoChar);
      }
      if (!std::isfinite(v)) not_finite();
      *static_cast<double*>(dest) = v;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Diagnostics

std::string ListReader::shown_token() const {
  std::string s;
  const std::size_t n = tok_.size() < kShownMax ? tok_.size() : kShownMax;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(tok_[i]);
    if (ch < 0x20 || ch >= 0x7f) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[ch >> 4];
      s += hex[ch & 15];
    } else {
      s += static_cast<char>(ch);
    }
  }
  if (tok_.size() > kShownMax) s += "...";
  return s;
}

const char* ListReader::kind_name() const {
  switch (kind_) {
    case Kind::Integer:
      return "an integer";
    case Kind::Real:
      return "a real number";
    case Kind::Double:
      return "a number";
  }
  return "";
}

void ListReader::bad_value(int c) {
  // Show the whole word the value is part of.
  while (c != kNoChar && c != EOF && !is_separator(c)) {
    keep(c);
    c = next_char();
  }
  fail_value(value_line_, "expected " + std::string(what_) + " (" + kind_name() + "), found '" + shown_token() + "'");
}

void ListReader::bad_repeat() {
  int c = next_char();
  while (c != EOF && !is_separator(c)) {
    keep(c);
    c = next_char();
  }
  const std::string rule = "a repeat count must be 1 to " + std::to_string(kMaxRepeat);
  fail_value(value_line_, "expected " + std::string(what_) + " (" + kind_name() + "), found '" + shown_token() + "'",
             rule.c_str());
}

void ListReader::not_finite() const {
  fail_value(value_line_, std::string(what_) + " must be a finite number, found '" + shown_token() + "'");
}

void ListReader::end_of_file() const {
  int32_t line = (last_byte_ == '\n') ? line_ - 1 : line_;
  if (line < 1) line = 1;
  fail_value(line, "end of file while reading " + std::string(what_), eof_hint_);
}

void ListReader::append_record_name(std::string& s, const RecordSpan& r) {
  if (r.name == nullptr) {
    s += "the record";
    return;
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, r.name, r.number);
  s += "the record of ";
  s += buf;
}

void ListReader::fail_value(int32_t line, const std::string& message, const char* tail) const {
  std::string hint;
  if (record_.started && record_.first < line) {
    // The value comes from a later line of its own record.
    append_record_name(hint, record_);
    hint += " began on line " + std::to_string(record_.first) + ": a value may be missing there";
  } else if (!record_.started && before_.started && before_.last > before_.first) {
    // The first value of a record, after a record that read on into later
    // lines.
    if (before_.name == nullptr) {
      hint += "the record before it";
    } else {
      append_record_name(hint, before_);
    }
    hint += " began on line " + std::to_string(before_.first) + " and read on into line " +
            std::to_string(before_.last) + ": a value may be missing on line " + std::to_string(before_.first);
  }
  std::string m = message;
  if (tail != nullptr || !hint.empty()) {
    m += " (";
    if (tail != nullptr) m += tail;
    if (tail != nullptr && !hint.empty()) m += "; ";
    m += hint;
    m += ")";
  }
  fail(line, m);
}

// ---------------------------------------------------------------------------
// The rest of the file

ListReader::Rest ListReader::rest_of_file() {
  Rest r;
  int32_t line = line_;
  bool holds = false;
  std::size_t n = 0;
  int c = pending_ != kNoChar ? pending_ : raw_byte();
  pending_ = kNoChar;
  while (c != EOF) {
    if (c == '\n') {
      if (holds) {
        if (r.first == 0) r.first = line;
        r.last = line;
      }
      holds = false;
      ++line;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      holds = true;
    }
    if (++n >= kRestScanMax) {
      r.cut = true;
      break;
    }
    c = raw_byte();
  }
  if (holds) {
    if (r.first == 0) r.first = line;
    r.last = line;
  }
  return r;
}

}  // namespace bandsim
