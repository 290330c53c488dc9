// The free-format (list-directed) reader behind READIN.
//
// One record is one list-directed READ: it starts on a fresh line, takes as
// many lines as its items need, and skips the rest of its last line. Values
// are separated by blanks, tabs, commas or line ends; r*v repeats a value,
// r* and an empty value between commas leave items unchanged, and a slash
// ends the record early. Every detail follows the list-directed READ of the
// Fortran runtime, except that
//  - a real that is not finite (Inf, NaN, or beyond the single-precision
//    range) is refused;
//  - ';' is not a separator and Q is not an exponent letter;
//  - one repeat may fill items of different types where its value is valid
//    for each of them (2*20 over an integer and a real item);
//  - the end of the file counts as a line end after a value has begun and at
//    the end of a record, so a last line without its line end reads like one
//    with it;
//  - a UTF-8 byte-order mark (EF BB BF) as the first three bytes of the file
//    is skipped (editors write one); anywhere else it is an unreadable value.
//
// A value that cannot be read, or the end of the file, on a line after the
// one where its record began adds that line to the diagnostic: a value
// missing there shifts the rest of the record onto the next line. When it
// is the first value of a record, the same is said of the record before it
// if that one read on into later lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bandsim/core/warnings.hpp"

namespace bandsim {

class ListReader {
 public:
  // Reads from f, which stays owned by the caller; file is the name used in
  // the diagnostics and must outlive the reader (it is not copied, so that
  // reading allocates nothing). With warnings, end_record warns there when
  // the text it skips reads as numbers (see ignored_numbers).
  ListReader(std::FILE* f, std::string_view file, Warnings* warnings = nullptr);

  // Starts a record on a fresh line. name says what the record holds for
  // the diagnostics ("the grid" gives "the record of the grid"), with number
  // in place of a "%d" in it ("conditioning datum %d"); it must live as long
  // as the reader (a literal), and null leaves the record unnamed.
  void begin_record(const char* name = nullptr, int32_t number = 0);

  // Reads the next item of the record into v; a null value, or an item after
  // a slash, leaves v unchanged. what names the item in the diagnostics
  // ("the number of rows"); it need only live for the call. Throws Failure
  // "file:line: ..." for an unreadable value, a real that is not finite, or
  // the end of the file.
  void item(int32_t& v, const char* what);
  void item(float& v, const char* what);
  void item(double& v, const char* what);

  // Ends the record: skips the rest of its last line. When what it skips
  // after the record's last value (not after a slash, which ends a record on
  // purpose) reads as numbers, a warning names the line and the text: a
  // decimal comma ("3,4") splits one value in two and pushes the last one
  // off the record.
  void end_record();

  // Whether text consists of numbers only, at least one, separated by
  // blanks, tabs, carriage returns or commas: sign, digits, a point, an
  // exponent (E or D), each optionally after a repeat count "r*", or "r*"
  // alone; as the reader would take them as values.
  static bool ignored_numbers(std::string_view text);

  // Text added to an end-of-file diagnostic within the current record (for
  // example what closes a list); cleared by begin_record.
  void set_eof_hint(const char* hint) { eof_hint_ = hint; }

  // Line of the value (or null) that settled the last item, and of the first
  // item of the current record.
  int32_t item_line() const { return item_line_; }
  int32_t record_line() const { return record_.first; }

  std::string_view file() const { return file_; }

  // Throws Failure "file:line: message".
  [[noreturn]] void fail(int32_t line, const std::string& message) const;

  // The lines after the last record, read to the end of the file (at most
  // kRestScanMax bytes of them): the first and the last line holding
  // anything but blanks, spaces, tabs and carriage returns (0 and 0 when
  // there is none), and whether the scan stopped before the end of the
  // file. Call it after end_record of the last record; nothing is read
  // after it. A read error ends the scan as the end of the file would.
  struct Rest {
    int32_t first = 0;
    int32_t last = 0;
    bool cut = false;
  };
  static constexpr std::size_t kRestScanMax = std::size_t{64} << 20;
  Rest rest_of_file();

 private:
  enum class Kind { Integer, Real, Double };
  // What the last value read was: nothing (a null), a number in num_, or
  // Inf / NaN in special_.
  enum class Saved { None, Number, Special };

  void read_item(Kind kind, void* dest, const char* what);
  void settle_item(Kind kind, void* dest, const char* what);

  // Characters, with a pushback of one. A NUL pushed back is lost, as in the
  // runtime, which is what makes stray NUL bytes between values vanish.
  int raw_byte();
  int next_char();
  void unget_char(int c);
  int eat_spaces();
  void eat_separator();
  bool finish_separator();
  void eat_line();

  // Value readers: each leaves a value in saved_ (and a repeat count in
  // repeat_count_), or a null.
  void start_value();
  void read_integer();
  void read_real();
  void read_inf_nan(int c);
  bool start_mantissa(int& c, bool& seen_dp);
  void got_repeat();
  void finish_value(int c, Saved kind);
  void store(Kind kind, void* dest);

  // Diagnostics.
  void keep(int c);
  std::string shown_token() const;
  const char* kind_name() const;
  [[noreturn]] void bad_value(int c);
  [[noreturn]] void bad_repeat();
  [[noreturn]] void not_finite() const;
  [[noreturn]] void end_of_file() const;
  // Throws Failure "file:line: message" for a value, with where the record
  // began when that is an earlier line (see above). tail goes into the same
  // parentheses as that hint, before it; null for none.
  [[noreturn]] void fail_value(int32_t line, const std::string& message, const char* tail = nullptr) const;

  // What the diagnostics say of a record: its name, the line of its first
  // value and the line of its last item so far.
  struct RecordSpan {
    const char* name = nullptr;  // null: unnamed
    int32_t number = 0;
    bool started = false;  // a first value (or null) was read
    int32_t first = 0;
    int32_t last = 0;
  };
  // Appends "the record of NAME" (or "the record") to s.
  static void append_record_name(std::string& s, const RecordSpan& r);

  // The characters of one value: kept in place up to kInline characters,
  // in a string only beyond that (a number written with that many digits).
  class ValueText {
   public:
    static constexpr std::size_t kInline = 128;
    void push_back(char c);
    void clear();
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    char operator[](std::size_t i) const { return c_str()[i]; }
    const char* c_str() const { return len_ < kInline ? inline_.data() : spill_.c_str(); }
    const char* begin() const { return c_str(); }
    const char* end() const { return c_str() + len_; }

   private:
    std::array<char, kInline> inline_{};  // NUL-terminated while len_ < kInline
    std::string spill_;
    std::size_t len_ = 0;
  };

  std::FILE* f_;
  std::string_view file_;
  Warnings* warnings_;

  // The current line as read so far (its first kLineKept bytes; line_len_
  // counts them all), for the warning of end_record.
  static constexpr std::size_t kLineKept = 200;
  std::array<char, kLineKept> line_text_{};
  std::size_t line_len_ = 0;
  bool line_done_ = false;  // the last byte read ended a line
  void warn_ignored(std::size_t from, int32_t line);

  // Position.
  int pending_ = -2;  // the character pushed back, -2 for none
  // The first bytes of the file, read to look for a byte-order mark and
  // handed out again when they are none.
  bool at_start_ = true;
  std::array<int, 3> replay_{};
  int replay_pos_ = 0;
  int replay_len_ = 0;
  int32_t line_ = 1;  // line of the next character
  int last_byte_ = -1;

  // State of the current record.
  bool first_item_ = true;
  bool input_complete_ = false;  // a slash was read
  bool at_eol_ = false;          // the last character looked at ended a line
  bool comma_flag_ = false;      // the last separator held a comma
  int32_t repeat_count_ = 0;

  // The value last read, kept for its repeats.
  Saved saved_ = Saved::None;
  bool int_form_ = false;  // sign and digits only: valid for an integer item too
  double special_ = 0.0;
  ValueText num_;  // the number, cleaned up for conversion
  ValueText tok_;  // the text as written, for diagnostics (kept up to 61 characters)
  int32_t value_line_ = 1;

  Kind kind_ = Kind::Integer;
  const char* what_ = "";
  const char* eof_hint_ = nullptr;
  int32_t item_line_ = 1;
  RecordSpan record_;  // the current record
  RecordSpan before_;  // the record before it
};

}  // namespace bandsim
