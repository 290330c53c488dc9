// The report writer: line protocol, field rendering and line assembly.
#pragma once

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

// Places s so that its first character lands in column col (1-based) of the
// line, padding with blanks. A line never ends in blanks from a skip, because
// blanks are only added in front of something placed.
void put(std::string& line, int col, std::string_view s);

// Field rendering; each returns exactly w characters.
std::string fmt_i(int32_t v, int w);             // Iw
std::string fmt_f(float v, int w, int d);        // Fw.d, single precision (7 digits)
std::string fmt_f(double v, int w, int d);       // Fw.d, double precision (16 digits)
std::string fmt_e(float v, int w, int d);        // Ew.d, single precision
std::string fmt_d(double v, int w, int d);       // Dw.d, double precision

}  // namespace bandsim
