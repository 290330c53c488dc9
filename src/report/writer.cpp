// The report's line protocol.
//
// Printer style: the control bytes of a line go out before its text, so a
// line stays open until the next line or the end of the report:
//   ' ' (and any unlisted character)  CR LF after an open line, else nothing
//   '0'                               CR LF CR LF after an open line, else CR LF
//   '1'                               CR LF FF BS SP CR, always
//   '+'                               CR, always
// End of report: CR LF "Stop - Program terminated." CR LF CR LF.
//
// Plain style (for screens) prints the same texts, each followed by LF; no
// CR or BS is ever written. A '0' line is preceded by one empty line, a '1'
// line by a line holding only a form feed ("\f\n"), the report's first line
// included; '+' acts like ' '. End: "Stop - Program terminated.\n" and "\n".
//
// In stream mode the bytes are collected in a buffer, reserved once when the
// report is made, and written when it passes 64 KiB, at flush() and at end(). A failed write or flush throws
// Failure; once a write has failed the report never claims success. The
// destructor pushes what is left but cannot report a failure, so a normal
// run ends with end(), which does.
#include <cerrno>
#include <cstring>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {
namespace {

constexpr size_t kFlushAt = 64 * 1024;
constexpr std::string_view kStop = "Stop - Program terminated.";

[[noreturn]] void write_failed(int err) {
  if (err == 0) err = EIO;
  throw Failure(std::string("standard output: write failed: ") + std::strerror(err));
}

// Writes the buffer out and empties it; throws Failure on any error.
void drain(std::FILE* out, std::string& buffer, bool and_flush) {
  if (!buffer.empty()) {
    errno = 0;
    const size_t n = std::fwrite(buffer.data(), 1, buffer.size(), out);
    const int err = errno;
    const bool short_write = n != buffer.size();
    buffer.clear();
    if (short_write || std::ferror(out)) write_failed(err);
  }
  if (and_flush) {
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) write_failed(errno);
  }
}

}  // namespace

Report::Report(ReportStyle style) : style_(style) {}

Report::Report(std::FILE* out, ReportStyle style) : out_(out), style_(style) {
  if (out_ != nullptr) buffer_.reserve(kFlushAt + 4096);
}

Report::~Report() {
  if (out_ == nullptr) return;
  try {
    drain(out_, buffer_, true);
  } catch (const Failure&) {
    // Nothing can be reported from here; end() and flush() report failures.
  }
}

void Report::emit(std::string_view bytes) {
  if (out_ == nullptr) {
    captured_.append(bytes);
    return;
  }
  // The buffer is reserved once, at construction; it is drained before it
  // would have to grow, and a text larger than all of it goes out directly.
  if (bytes.size() > buffer_.capacity() - buffer_.size()) {
    drain(out_, buffer_, false);
    if (bytes.size() > buffer_.capacity()) {
      errno = 0;
      const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), out_);
      const int err = errno;
      if (n != bytes.size() || std::ferror(out_)) write_failed(err);
      return;
    }
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushAt) drain(out_, buffer_, false);
}

void Report::line(char control, std::string_view text) {
  if (style_ == ReportStyle::Plain) {
    if (control == '1') {
      emit("\f\n");
    } else if (control == '0') {
      emit("\n");
    }
    emit(text);
    emit("\n");
    open_ = true;
    return;
  }
  switch (control) {
    case '1':
      emit("\r\n\f\b \r");
      break;
    case '+':
      emit("\r");
      break;
    case '0':
      emit(open_ ? "\r\n\r\n" : "\r\n");
      break;
    default:
      if (open_) emit("\r\n");
      break;
  }
  emit(text);
  open_ = true;
}

void Report::line_at(char control, int col, std::string_view text) {
  LineText l;
  put(l, col, text);
  line(control, l.view());
}

void Report::field_line(std::string_view text_with_control) {
  if (text_with_control.empty()) {
    line(' ', {});
  } else {
    line(text_with_control.front(), text_with_control.substr(1));
  }
}

void Report::end() {
  if (style_ == ReportStyle::Plain) {
    emit(kStop);
    emit("\n\n");
  } else {
    emit("\r\n");
    emit(kStop);
    emit("\r\n\r\n");
  }
  open_ = false;
  flush();
}

void Report::flush() {
  if (out_ != nullptr) drain(out_, buffer_, true);
}

namespace {

[[noreturn]] void line_too_long(std::size_t end) {
  throw Failure("a report line of " + std::to_string(end) + " characters is longer than the " +
                std::to_string(LineText::kLineMax) + " a line can hold");
}

}  // namespace

void LineText::append(std::string_view s) {
  if (s.size() > kLineMax - len) line_too_long(len + s.size());
  s.copy(buf.data() + len, s.size());
  len += s.size();
}

void put(LineText& line, int col, std::string_view s) {
  // As for a std::string line below: pad to the column, then overwrite.
  const size_t at = col > 1 ? static_cast<size_t>(col - 1) : 0;
  if (at > LineText::kLineMax || s.size() > LineText::kLineMax - at) line_too_long(at + s.size());
  for (size_t k = line.len; k < at; ++k) line.buf[k] = ' ';
  s.copy(line.buf.data() + at, s.size());
  if (at + s.size() > line.len) line.len = at + s.size();
}

void put(std::string& line, int col, std::string_view s) {
  // A field placed left of the line's end is a layout fault; it overwrites
  // from its column, keeping whatever lies beyond it.
  const size_t at = col > 1 ? static_cast<size_t>(col - 1) : 0;
  if (line.size() < at) line.append(at - line.size(), ' ');
  line.replace(at, s.size(), s);
}

}  // namespace bandsim
