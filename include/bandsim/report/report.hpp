// The report writer: line protocol, field rendering and line assembly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bandsim {

enum class ReportStyle {
  Printer,  // carriage-control bytes (CR LF, FF BS SP CR), the classic listing
  Plain,    // for screens: LF line ends, form feed on a line of its own
};

// Writes report lines. A line is one carriage-control character and its
// text; the control bytes of a line are sent before its text, so a line is
// terminated only by the next line or by end().
class Report {
 public:
  // Capture into memory (tests, fuzzing); see bytes().
  explicit Report(ReportStyle style = ReportStyle::Printer);
  // Write to a stream. A failed write throws Failure.
  explicit Report(std::FILE* out, ReportStyle style = ReportStyle::Printer);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // One line: control ' ' (single), '0' (double), '1' (new page), '+' (over
  // print); any other character acts like ' '.
  void line(char control, std::string_view text);
  // A line holding one text that starts in column col.
  void line_at(char control, int col, std::string_view text);
  // An empty line (control ' ', no text).
  void empty() { line(' ', {}); }
  // A line whose text begins with a value field: the first character of the
  // text is the control character, the rest is printed.
  void field_line(std::string_view text_with_control);
  // Closes the report with "Stop - Program terminated.".
  void end();
  // Pushes buffered bytes to the stream; throws Failure if that fails.
  void flush();

  // The bytes written so far (memory mode only; empty otherwise).
  const std::string& bytes() const { return captured_; }

 private:
  void emit(std::string_view bytes);

  std::FILE* out_ = nullptr;
  ReportStyle style_;
  bool open_ = false;
  std::string captured_;
  std::string buffer_;
};

// One report line assembled in fixed storage (no allocation). Placing text
// beyond kLineMax characters is a layout fault and throws Failure.
struct LineText {
  static constexpr std::size_t kLineMax = 200;
  std::array<char, kLineMax> buf{};
  std::size_t len = 0;

  std::string_view view() const { return {buf.data(), len}; }
  operator std::string_view() const { return view(); }
  void clear() { len = 0; }
  // Appends s at the end of the line.
  void append(std::string_view s);
};

// Places s so that its first character lands in column col (1-based) of the
// line, padding with blanks. A line never ends in blanks from a skip, because
// blanks are only added in front of something placed.
void put(LineText& line, int col, std::string_view s);
void put(std::string& line, int col, std::string_view s);

// A rendered field: exactly the requested width, kept in fixed storage.
class Field {
 public:
  static constexpr int kFieldMax = 64;  // the widest field that can be rendered

  std::string_view view() const { return {buf_.data(), len_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return len_; }
  const char* data() const { return buf_.data(); }
  friend bool operator==(const Field& a, std::string_view b) { return a.view() == b; }

  // Building (used by the renderers).
  void assign(std::size_t n, char c);
  void assign(std::string_view s);
  void append(std::string_view s);  // up to kFieldMax characters in all

 private:
  std::array<char, kFieldMax> buf_{};
  std::size_t len_ = 0;
};

// Field rendering; each returns exactly w characters (w up to
// Field::kFieldMax; a wider field throws Failure).
Field fmt_i(int32_t v, int w);        // Iw
Field fmt_f(float v, int w, int d);   // Fw.d, single precision (7 digits)
Field fmt_f(double v, int w, int d);  // Fw.d, double precision (16 digits)
Field fmt_e(float v, int w, int d);   // Ew.d, single precision
Field fmt_d(double v, int w, int d);  // Dw.d, double precision

// A rendered field without its leading blanks: the text exactly as printed,
// for titles and captions.
std::string trimmed(std::string_view field);

}  // namespace bandsim
