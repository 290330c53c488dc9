// What the picture files share: the SVG writer, text and number helpers,
// axes and the colour table. Private to src/pictures.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/pictures.hpp"

namespace bandsim::pictures {

// ---- text (svg.cpp) -----------------------------------------------------------

// Appends printf-style formatted text to s.
__attribute__((format(printf, 2, 3))) void add(std::string& s, const char* format, ...);
// Escapes text for XML and HTML content and attribute values.
std::string esc(const std::string& in);
// A report field without its leading blanks: the text exactly as printed.
std::string trimmed(std::string_view field);
// Seven significant digits, as a single-precision value is read by a person.
std::string num(float v);
// Four significant digits, for legends.
std::string short_num(double v);
// "Variable 1, raw field", "Sum of conditioned variables 1 and 2", ...
std::string field_title(const StageView& v);

// ---- SVG elements (svg.cpp) -----------------------------------------------------

// The XML declaration, the <svg> element of w x h pixels with its style
// sheet, and a white background.
void svg_open(std::string& s, double w, double h, const std::string& label);
void text(std::string& s, double x, double y, const char* cls, const char* anchor, const std::string& str);
// Text rotated to read upwards, centred on (x, y).
void vtext(std::string& s, double x, double y, const char* cls, const std::string& str);
void line(std::string& s, double x1, double y1, double x2, double y2, const char* attrs);

// ---- axes (axes.cpp) --------------------------------------------------------------

// Round tick values 1, 2 or 5 times a power of ten covering [lo, hi].
struct Ticks {
  std::vector<double> at;
  int decimals = 0;
};
Ticks nice_ticks(double lo, double hi, int target);
// A pixel position with at most two decimals and no trailing zeros.
std::string px(double v);
std::string tick_label(double v, int decimals);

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
// Integer ticks for row and column numbers: 1 and multiples of the step.
std::vector<int32_t> index_ticks(int32_t n);
// Finite minimum and maximum of a field; lo > hi when it holds none.
void field_range(const Tables& t, const FieldRecord& f, double& lo, double& hi);

// ---- colour (colour.cpp) ------------------------------------------------------------

// The control points of the viridis scale, at even steps from 0 to 1.
extern const std::array<uint32_t, 33> VIRIDIS;
// "#rrggbb".
std::string hex_colour(uint32_t rgb);

// ---- the pictures of one field ------------------------------------------------------

std::string map_svg(const RunState& s, const FieldRecord& f);                          // map.cpp
std::string hist_svg(const Tables& t, const FieldRecord& f);                           // histogram.cpp
std::string vario_svg(const Tables& t, const FieldRecord& f, const ModelFunctions& mf);  // variogram.cpp

}  // namespace bandsim::pictures
