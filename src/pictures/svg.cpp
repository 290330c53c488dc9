// The SVG writer of the pictures and its text helpers: formatted
// appending, escaping for XML and HTML, numbers as a person reads them.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "svg.hpp"

namespace bandsim::pictures {

// Builds SVG markup by appending pieces to a string the caller owns, so elements are drawn in call
// order and later ones cover earlier ones. The drawing helpers pass their coordinates through add,
// which formats printf-style into a stack buffer and falls back to a heap string sized from the
// first pass when the result is too long. Free text goes through esc on its way in, while class
// names, anchors and attribute strings are inserted as given. svg_open must come first, and the
// caller appends the closing svg tag itself.
__attribute__((format(printf, 2, 3))) void add(std::string& s, const char* format, ...) {
  char buf[512];
  std::va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  // The returned length excludes the terminator, so 511 characters still fit in buf and 512 do
  // not.
  if (static_cast<std::size_t>(n) < sizeof buf) {
    s.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass consumed the argument list, so it has to be started again before a second read.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  // Drops the extra byte that held the terminator.
  big.resize(static_cast<std::size_t>(n));
  s += big;
}

// Escapes text for XML and HTML content and attribute values.
std::string esc(const std::string& in) {
  std::string out;
  // Each input character is looked at once, so the ampersand of an entity just written is not
  // escaped again: a<b gives a&lt;b.
  for (const char ch : in) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Seven significant digits, as a single-precision value is read by a person.
std::string num(float v) {
  char buf[48];
  // Widening 0.1f gives about 0.100000001; seven digits round that back to 0.1.
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

// Four significant digits, for legends.
std::string short_num(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::string field_title(const StageView& v) {
  switch (v.stage) {
    case Stage::Raw:
      return "Variable " + std::to_string(v.var) + ", raw field";
    case Stage::Transformed:
      return "Variable " + std::to_string(v.var) + ", transformed field";
    case Stage::Conditioned:
      return "Variable " + std::to_string(v.var) + ", conditioned field";
    case Stage::PairSum:
      return "Sum of conditioned variables " + std::to_string(v.var) + " and " + std::to_string(v.var2);
  }
  return "Field";
}

const char* const SVG_STYLE =
    "<style>text{font-family:sans-serif;fill:#222}.title{font-size:16px;font-weight:bold}"
    ".sub{font-size:12px;fill:#555}.lab{font-size:13px}.tick{font-size:12px}"
    ".small{font-size:11px}</style>\n";

void svg_open(std::string& s, double w, double h, const std::string& label) {
  add(s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  add(s,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "role=\"img\" aria-label=\"%s\">\n",
      w, h, w, h, esc(label).c_str());
  s += SVG_STYLE;
  // The doubled percent signs are needed because the string is a format; the page gets 100%.
  add(s, "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n");
}

void text(std::string& s, double x, double y, const char* cls, const char* anchor, const std::string& str) {
  add(s, "<text x=\"%.1f\" y=\"%.1f\" class=\"%s\" text-anchor=\"%s\">%s</text>\n", x, y, cls, anchor,
      esc(str).c_str());
}

void vtext(std::string& s, double x, double y, const char* cls, const std::string& str) {
  add(s, "<text transform=\"translate(%.1f %.1f) rotate(-90)\" class=\"%s\" text-anchor=\"middle\">%s</text>\n", x, y,
      cls, esc(str).c_str());
}

// attrs lands inside the tag unescaped, so it must already be well-formed attributes.
void line(std::string& s, double x1, double y1, double x2, double y2, const char* attrs) {
  add(s, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" %s/>\n", x1, y1, x2, y2, attrs);
}

}  // namespace bandsim::pictures
