// The pictures' SVG toolkit, for every picture of the program: text and
// number helpers, SVG elements, axes with round ticks and the colour table.
// Implemented in src/pictures (svg.cpp, axes.cpp, colour.cpp,
// ensemble_histogram.cpp).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bandsim::pictures {

// ---- text -------------------------------------------------------------------------

// Appends printf-style formatted text to s.
__attribute__((format(printf, 2, 3))) void add(std::string& s, const char* format, ...);
// Escapes text for XML and HTML content and attribute values.
std::string esc(const std::string& in);
// Seven significant digits, as a single-precision value is read by a person.
std::string num(float v);
// Four significant digits, for legends.
std::string short_num(double v);
// ---- SVG elements (svg.cpp) -----------------------------------------------------

// The XML declaration, the <svg> element of w x h pixels with its style
// sheet, and a white background.
void svg_open(std::string& s, double w, double h, const std::string& label);
void text(std::string& s, double x, double y, const char* cls, const char* anchor, const std::string& str);
// Text rotated to read upwards, centred on (x, y).
void vtext(std::string& s, double x, double y, const char* cls, const std::string& str);
void line(std::string& s, double x1, double y1, double x2, double y2, const char* attrs);

// ---- axes ---------------------------------------------------------------------------

// Round tick values 1, 2 or 5 times a power of ten covering [lo, hi].
struct Ticks {
  std::vector<double> at;
  int decimals = 0;
};
Ticks nice_ticks(double lo, double hi, int target);
// A pixel position with at most two decimals and no trailing zeros.
std::string px(double v);
std::string tick_label(double v, int decimals);

// The frame of a plot of PW x PH at (ML, MT): the box, the ticks tx below
// it and ty beside it with their labels, and the axis labels; X and Y map
// values to the page. whole_y: only the whole-number ticks of ty, labelled
// without decimals (counts).
template <typename XF, typename YF>
void plot_axes(std::string& out, double ML, double MT, double PW, double PH, const Ticks& tx, XF X, const char* xlabel,
               const Ticks& ty, YF Y, const char* ylabel, bool whole_y = false) {
  add(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n", ML, MT, PW,
      PH);
  for (const double x : tx.at) {
    line(out, X(x), MT + PH, X(x), MT + PH + 5, "stroke=\"#333\"");
    text(out, X(x), MT + PH + 18, "tick", "middle", tick_label(x, tx.decimals));
  }
  text(out, ML + PW / 2, MT + PH + 38, "lab", "middle", xlabel);
  for (const double y : ty.at) {
    if (whole_y && y != std::floor(y)) continue;
    line(out, ML - 5, Y(y), ML, Y(y), "stroke=\"#333\"");
    text(out, ML - 8, Y(y) + 4, "tick", "end", tick_label(y, whole_y ? 0 : ty.decimals));
  }
  vtext(out, 18, MT + PH / 2, "lab", ylabel);
}

// The ticks that lie at least gap pixels from the last one kept, so that
// their labels do not run into each other on a narrow axis.
template <class T, class Pos>
std::vector<T> spaced(const std::vector<T>& at, Pos pos, double gap) {
  std::vector<T> out;
  for (const T& v : at) {
    if (out.empty() || std::fabs(pos(static_cast<double>(v)) - pos(static_cast<double>(out.back()))) >= gap) {
      out.push_back(v);
    }
  }
  return out;
}

// Rough width in pixels of a text line in the pictures' sans-serif font.
double text_width(const std::string& s, double font_px);
// ---- colour ---------------------------------------------------------------------------

// The control points of the viridis scale, at even steps from 0 to 1.
extern const std::array<uint32_t, 33> VIRIDIS;
// "#rrggbb".
std::string hex_colour(uint32_t rgb);

// The standard normal quantile of p in (0, 1).
double normal_quantile(double p);
}  // namespace bandsim::pictures
