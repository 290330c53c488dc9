// Pictures of the reported fields: per field a colour map, a histogram and
// the row-direction variogram as self-contained SVG (no scripts, no fonts,
// no links), and index.html showing them in report order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/export.hpp"
#include "bandsim/failure.hpp"
#include "bandsim/grid.hpp"
#include "bandsim/pictures.hpp"
#include "bandsim/report.hpp"
#include "bandsim/vario.hpp"

namespace bandsim {

namespace {

namespace fs = std::filesystem;

// ---- text helpers -----------------------------------------------------------

__attribute__((format(printf, 2, 3))) void add(std::string& s, const char* format, ...) {
  // Shorter results are formatted on the stack and appended; longer ones need a second pass at
  // their measured length, so no text is cut off.
  char buf[512];
  std::va_list ap;
  va_start(ap, format);
  // vsnprintf returns the full length without the closing NUL, even when the text did not fit. A
  // result of 511 characters fits in buf, while 512 already needs the larger string because the
  // NUL takes one place.
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // A negative count means a formatting error; s then stays as it was.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    s.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first vsnprintf used up ap, so the argument list has to be started again before it is read
  // a second time.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  // The extra character held the NUL written by vsnprintf; dropping it keeps a stray zero byte out
  // of the document.
  big.resize(static_cast<std::size_t>(n));
  s += big;
}

// Escapes text for XML and HTML content and attribute values.
std::string esc(const std::string& in) {
  // The ampersands produced here would be escaped again on a second call, so a string must pass
  // through once. text, vtext and svg_open escape their own string argument, and callers hand them
  // plain text.
  std::string out;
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

// A report field without its leading blanks: the text exactly as printed.
std::string trimmed(std::string_view field) {
  // A field of nothing but blanks gives an empty string; without the npos test, substr would throw
  // for it.
  const auto at = field.find_first_not_of(' ');
  return at == std::string_view::npos ? std::string() : std::string(field.substr(at));
}

// Seven significant digits, as a single-precision value is read by a person.
std::string num(float v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

// Four significant digits, for legends.
std::string short_num(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Gives plain text without escaping. It serves picture titles, aria labels and index.html, so one
// field carries the same name in all of them.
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

// ---- colour scale ---------------------------------------------------------------

// Viridis, a perceptually uniform scale from dark blue-violet to yellow:
// 33 control points at even steps, interpolated linearly in sRGB.
constexpr std::array<uint32_t, 33> VIRIDIS = {
    0x440154, 0x470d60, 0x48186a, 0x482374, 0x472d7b, 0x453781, 0x424086, 0x3e4989, 0x3b528b,
    0x375b8d, 0x33638d, 0x2f6b8e, 0x2c728e, 0x297a8e, 0x26828e, 0x23898e, 0x21918c, 0x1f978b,
    0x1f9f88, 0x21a685, 0x27ad81, 0x31b57b, 0x3dbc74, 0x4cc26c, 0x5cc863, 0x6ece58, 0x81d34d,
    0x95d840, 0xaadc32, 0xc0df25, 0xd5e21a, 0xeae51a, 0xfde725};

std::string hex_colour(uint32_t rgb) {
  // Room for exactly the hash sign, six digits and the NUL. The mask below limits the value to six
  // hexadecimal digits, so the result cannot be truncated.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb & 0xffffffu));
  return buf;
}

}  // namespace

// Maps a position from 0 to 1 onto the scale; values outside are held at the end colours. For u =
// 0.5, x is 16 and w is 0, so the result is control point 16 unchanged. The histogram and the map
// share this function, which is why equal values get equal colours in both.
std::string viridis(double u) {
  // Written as a negated comparison because each comparison with NaN is false; a plain u < 0.0
  // would let NaN through to the integer conversion below.
  if (!(u >= 0.0)) u = 0.0;  // NaN too
  if (u > 1.0) u = 1.0;
  const double x = u * static_cast<double>(VIRIDIS.size() - 1);
  auto i = static_cast<std::size_t>(x);
  // At u = 1 the index would be 32 and i + 1 would read past the table. Stepping back to segment
  // 31 gives w = 1, which yields the last control point exactly.
  if (i >= VIRIDIS.size() - 1) i = VIRIDIS.size() - 2;
  const double w = x - static_cast<double>(i);
  uint32_t rgb = 0;
  // Red, green and blue are taken apart, interpolated and put back one byte at a time. Both ends
  // are in 0..255 and w is in 0..1, so the rounded channel cannot spill into its neighbour.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double a = static_cast<double>((VIRIDIS[i] >> shift) & 0xffu);
    const double b = static_cast<double>((VIRIDIS[i + 1] >> shift) & 0xffu);
    const auto c = static_cast<uint32_t>(std::lround(a + (b - a) * w));
    rgb |= c << shift;
  }
  return hex_colour(rgb);
}

namespace {

// ---- axes -----------------------------------------------------------------------

// Round tick values 1, 2 or 5 times a power of ten covering [lo, hi].
struct Ticks {
  std::vector<double> at;
  int decimals = 0;
};

// Target is a wish, not a promise: the step is rounded up to a round value, so there are usually
// fewer intervals than asked for. With lo = 0, hi = 50 and target = 6, raw is 8.33, mag is 1 and
// the step becomes 10, giving 0, 10, 20, 30, 40, 50 with no decimals.
Ticks nice_ticks(double lo, double hi, int target) {
  Ticks t;
  // An empty, reversed or NaN range gets a single tick at lo, since the logarithm below needs a
  // positive width.
  if (!(hi > lo)) {
    t.at.push_back(lo);
    t.decimals = 3;
    return t;
  }
  const double raw = (hi - lo) / target;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  // Raw lies between mag and ten times mag, so the last factor, 10, is the fallback when 5 is
  // still too small. A raw of 0.3 has mag 0.1, rejects 0.1 and 0.2 and takes 0.5.
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  // The first multiple of the step at or above lo. The small allowance keeps a tick that sits on
  // lo when rounding has pushed the quotient just above a whole number.
  const double first = std::ceil(lo / step - 1e-9) * step;
  // Ticks are computed from k rather than by repeated addition, so rounding errors do not build
  // up. The count of 100 bounds the loop even if v stops growing.
  for (int k = 0; k < 100; ++k) {
    double v = first + k * step;
    if (v > hi + step * 1e-9) break;
    // A tick meant to be zero can come out as a tiny negative residue, which would be printed as
    // minus zero.
    if (std::fabs(v) < step * 1e-9) v = 0.0;
    t.at.push_back(v);
  }
  // Enough places to show the step: 0.5 gives 1, 0.02 gives 2, and steps of 1 or more give 0. The
  // allowance keeps an exact power of ten from falling to the next lower whole number through
  // rounding in log10.
  t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return t;
}

// A pixel position with at most two decimals and no trailing zeros.
std::string px(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string t = buf;
  // The zeros go first and then the bare point: 12.50 becomes 12.5 and 3.00 becomes 3. The point
  // stops the loop, so the zeros of a whole number such as 100 are kept.
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  // Small negative positions round to -0.00 and arrive here as -0.
  if (t == "-0") t = "0";
  return t;
}

// Takes the decimals from the Ticks the value belongs to, so labels along one axis have the same
// number of places.
std::string tick_label(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The ticks that lie at least gap pixels from the last one kept, so that
// their labels do not run into each other on a narrow axis.
template <class T, class Pos>
std::vector<T> spaced(const std::vector<T>& at, Pos pos, double gap) {
  // Pos turns a value into a pixel position. The first value is kept whatever the gap, and later
  // ones are measured from the last one kept, not from their direct neighbour.
  std::vector<T> out;
  for (const T& v : at) {
    // The absolute distance makes this work for the north axis too, where pixel positions fall as
    // values rise.
    if (out.empty() || std::fabs(pos(static_cast<double>(v)) - pos(static_cast<double>(out.back()))) >= gap) {
      out.push_back(v);
    }
  }
  return out;
}

// Rough width in pixels of a text line in the pictures' sans-serif font.
double text_width(const std::string& s, double font_px) { return 0.58 * font_px * static_cast<double>(s.size()); }

// Integer ticks for row and column numbers: 1 and multiples of the step.
std::vector<int32_t> index_ticks(int32_t n) {
  // Up to 10 rows or columns every number is listed, up to 30 every fifth, beyond that every
  // tenth. For n = 25 the list is 1, 5, 10, 15, 20, 25.
  const int32_t step = n <= 10 ? 1 : n <= 30 ? 5 : 10;
  std::vector<int32_t> out{1};
  for (int32_t k = step; k <= n; k += step) {
    // With a step of 1 the loop starts at 1, which is already in the list.
    if (k != 1) out.push_back(k);
  }
  return out;
}

// The class names here are the ones passed as cls to text and vtext; a name used there but absent
// here would fall back to the default font size.
const char* const SVG_STYLE =
    "<style>text{font-family:sans-serif;fill:#222}.title{font-size:16px;font-weight:bold}"
    ".sub{font-size:12px;fill:#555}.lab{font-size:13px}.tick{font-size:12px}"
    ".small{font-size:11px}</style>\n";

// Starts a picture and leaves the svg element open; the caller appends the closing tag after its
// last shape. Width and height are rounded to whole pixels here.
void svg_open(std::string& s, double w, double h, const std::string& label) {
  add(s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  add(s,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "role=\"img\" aria-label=\"%s\">\n",
      w, h, w, h, esc(label).c_str());
  s += SVG_STYLE;
  // SVG paints in document order, so the white background has to come before the other shapes. The
  // doubled percent signs are printf escapes for a single one.
  add(s, "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n");
}

void text(std::string& s, double x, double y, const char* cls, const char* anchor, const std::string& str) {
  // Str goes in through a %s argument, never as the format, so percent signs in a title are
  // harmless.
  add(s, "<text x=\"%.1f\" y=\"%.1f\" class=\"%s\" text-anchor=\"%s\">%s</text>\n", x, y, cls, anchor,
      esc(str).c_str());
}

void vtext(std::string& s, double x, double y, const char* cls, const std::string& str) {
  // The translation moves the origin to (x, y) before the turn, so the text is centred on that
  // point and reads from bottom to top.
  add(s, "<text transform=\"translate(%.1f %.1f) rotate(-90)\" class=\"%s\" text-anchor=\"middle\">%s</text>\n", x,
      y, cls, esc(str).c_str());
}

// Attrs is inserted without escaping and must be ready-made SVG attributes.
void line(std::string& s, double x1, double y1, double x2, double y2, const char* attrs) {
  add(s, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" %s/>\n", x1, y1, x2, y2, attrs);
}

// Finite minimum and maximum of a field; lo > hi when it holds none.
void field_range(const Deck& t, const FieldRecord& f, double& lo, double& hi) {
  // Starting from plus and minus infinity lets the first finite value set both ends. If none is
  // found, hi stays below lo, which callers detect with !(hi > lo).
  lo = HUGE_VAL;
  hi = -HUGE_VAL;
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      const double z = f.z(r, c);
      if (!std::isfinite(z)) continue;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  }
}

// ---- conditioning data on a map ---------------------------------------------------

bool datum_missing(const Deck& t, int32_t i, int32_t k) { return t.IUNDER == 1 && t.cval(i, k) == 0.0f; }

// The value of datum i for a field, false when it is missing there.
bool datum_value(const Deck& t, const StageView& v, int32_t i, float& value) {
  // A sum exists only where both variables were measured. With values 3.0 and 0.0 and IUNDER equal
  // to 1, the second counts as missing and so does the sum; with another IUNDER the zero is a real
  // value and the sum is 3.0. On false, value is left untouched.
  if (v.stage == Stage::PairSum) {
    if (datum_missing(t, i, v.var) || datum_missing(t, i, v.var2)) return false;
    value = t.cval(i, v.var) + t.cval(i, v.var2);
    return true;
  }
  if (datum_missing(t, i, v.var)) return false;
  value = t.cval(i, v.var);
  return true;
}

// ---- the colour map ----------------------------------------------------------------

std::string map_svg(const Deck& t, const FieldRecord& f) {
  const StageView& v = f.view;
  // Data and test locations belong on the conditioned fields and their sums; on raw and
  // transformed fields both counts become 0 and the symbols and legend are left out.
  const bool conditioned = v.stage == Stage::Conditioned || v.stage == Stage::PairSum;
  // The counts are held to the array limits because they drive the loops over the location arrays
  // below.
  const int32_t ndata = conditioned ? std::clamp(t.NDATA, 0, MAXDATA) : 0;
  const int32_t ntest = conditioned ? std::clamp(t.NTEST, 0, MAXTEST) : 0;

  const double dx = t.DX;
  const double dy = t.DY;
  const double width_units = t.NCOL * dx;
  const double height_units = t.NROW * dy;
  const double box = 480.0;
  // One scale for both directions keeps the cells in true proportion. A grid 500 units wide and
  // 250 high gets min(0.96, 1.92) = 0.96 and is drawn 480 by 240 pixels. The division relies on
  // the positive cell sizes and the row and column limits checked in write_plots.
  const double scale = std::min(box / width_units, box / height_units);
  const double pw = width_units * scale;
  const double ph = height_units * scale;

  const double ML = 78.0;  // north labels
  const double MT = 72.0;  // title, subtitle, column numbers
  const double bar_x = ML + pw + 44.0;
  const double bar_w = 18.0;
  // The bar follows the height of the map within limits, so a very flat grid still gets a bar tall
  // enough for its labels.
  const double bar_h = std::clamp(ph, 240.0, 360.0);
  const std::string title = field_title(v);
  const std::string subtitle = "mean " + trimmed(fmt_e(v.mean, 15, 3)) + ", variance " +
                               trimmed(fmt_e(v.variance, 15, 3)) + "; " + std::to_string(t.NROW) + " rows x " +
                               std::to_string(t.NCOL) + " columns, row 1 north, column 1 west";
  const double legend_w = conditioned ? 480.0 : 0.0;
  // The picture is as wide as its widest part: the map with colour bar and labels, the title, the
  // subtitle or the legend. On a narrow grid the text decides, since the map alone would cut it
  // off.
  const double W = std::max({bar_x + bar_w + 96.0, ML + text_width(title, 16.5) + 16.0,
                             ML + text_width(subtitle, 12.0) + 16.0, ML + legend_w});
  // Below the map: the east axis; beside it the colour bar and its labels.
  const double content_h = std::max(ph + 46.0, bar_h + 8.0);
  const int legend_lines = conditioned ? 1 : 0;
  // The legend line adds 22 pixels; the legend further down is placed from MT + content_h, so the
  // two have to change together.
  const double H = MT + content_h + 22.0 * legend_lines + 6.0;

  const double xmin = t.XMIN;
  const double ymax = t.YMAX;
  auto X = [&](double east) { return ML + (east - xmin) * scale; };
  // North grows upward but SVG y grows downward, hence the subtraction from ymax: YMAX itself
  // lands on MT, the upper edge of the map.
  auto Y = [&](double north) { return MT + (ymax - north) * scale; };

  double lo = 0.0;
  double hi = 0.0;
  field_range(t, f, lo, hi);
  // True for a constant field and also for one without finite values, where field_range leaves hi
  // below lo.
  const bool flat = !(hi > lo);
  auto colour_of = [&](double z) {
    // Non-finite nodes are grey, a colour outside the scale, so they cannot be mistaken for low
    // values.
    if (!std::isfinite(z)) return std::string("#999999");
    // A flat field takes the middle colour, which avoids dividing by a zero range. A datum beyond
    // the range of the field is given an end colour, because viridis limits its argument.
    return viridis(flat ? 0.5 : (z - lo) / (hi - lo));
  };

  std::string out;
  svg_open(out, W, H, "Map of " + title);
  text(out, ML, 22, "title", "start", title);
  text(out, ML, 40, "sub", "start", subtitle);

  // Cells, row 1 at the top (north), column 1 at the left (west).
  out += "<g id=\"cells\" shape-rendering=\"crispEdges\">\n";
  for (int32_t r = 1; r <= t.NROW; ++r) {
    // Cells are placed by their upper left corner, so row and column 1 start at offset 0. The
    // values are read with one-based indices.
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      add(out, "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"/>\n", px(ML + (c - 1) * dx * scale).c_str(),
          px(MT + (r - 1) * dy * scale).c_str(), px(dx * scale).c_str(), px(dy * scale).c_str(),
          colour_of(f.z(r, c)).c_str());
    }
  }
  out += "</g>\n";
  add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#333\"/>\n", ML, MT, pw,
      ph);

  // East axis below, north axis on the left, in grid coordinates.
  const Ticks te = nice_ticks(xmin, xmin + width_units, std::max(2, static_cast<int>(pw / 80.0)));
  // The tick marks are thinned together with their labels, so no mark is left without a number.
  for (const double e : spaced(te.at, X, 44.0)) {
    line(out, X(e), MT + ph, X(e), MT + ph + 5, "stroke=\"#333\"");
    text(out, X(e), MT + ph + 18, "tick", "middle", tick_label(e, te.decimals));
  }
  text(out, ML + pw / 2, MT + ph + 36, "lab", "middle", "east");
  const Ticks tn = nice_ticks(ymax - height_units, ymax, std::max(2, static_cast<int>(ph / 60.0)));
  for (const double n : spaced(tn.at, Y, 18.0)) {
    line(out, ML - 5, Y(n), ML, Y(n), "stroke=\"#333\"");
    text(out, ML - 8, Y(n) + 4, "tick", "end", tick_label(n, tn.decimals));
  }
  vtext(out, 16, MT + ph / 2, "lab", "north");

  // Column numbers on top, row numbers on the right, as the digit map counts.
  text(out, ML - 8, MT - 8, "small", "end", "col");
  // Numbers stand at cell centres, half a cell back from the outer edge: column 1 is centred at
  // 0.5 cells from the left side. The coordinate axes, by contrast, measure cell edges.
  auto col_x = [&](double c) { return ML + (c - 0.5) * dx * scale; };
  auto row_y = [&](double r) { return MT + (r - 0.5) * dy * scale; };
  for (const int32_t c : spaced(index_ticks(t.NCOL), col_x, 22.0)) {
    const double x = col_x(c);
    line(out, x, MT - 4, x, MT, "stroke=\"#333\"");
    text(out, x, MT - 8, "small", "middle", std::to_string(c));
  }
  text(out, ML + pw + 6, MT - 8, "small", "start", "row");
  for (const int32_t r : spaced(index_ticks(t.NROW), row_y, 14.0)) {
    const double y = row_y(r);
    line(out, ML + pw, y, ML + pw + 4, y, "stroke=\"#333\"");
    text(out, ML + pw + 6, y + 4, "small", "start", std::to_string(r));
  }

  // Data and test locations, clipped to the map.
  if (conditioned) {
    // The clip rectangle must be defined under the id that the data and test groups refer to. A
    // location outside the grid is still written to the file but does not show, and a symbol on
    // the edge is cut there.
    add(out, "<clipPath id=\"area\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/></clipPath>\n", ML, MT,
        pw, ph);
    out += "<g id=\"data\" clip-path=\"url(#area)\">\n";
    for (int32_t i = 1; i <= ndata; ++i) {
      // Datum numbers start at 1 for cval and for the reader, while the coordinate arrays start at
      // 0.
      const double x = X(t.EAST[static_cast<std::size_t>(i - 1)]);
      const double y = Y(t.NORTH[static_cast<std::size_t>(i - 1)]);
      float value = 0.0f;
      const std::string where = "east " + num(t.EAST[static_cast<std::size_t>(i - 1)]) + ", north " +
                                num(t.NORTH[static_cast<std::size_t>(i - 1)]);
      if (datum_value(t, v, i, value)) {
        // The white disc underneath leaves a ring around the datum, which stays visible even when
        // its fill matches the cell. The fill uses the field's own scale, so a datum that differs
        // from its surroundings stands out.
        add(out,
            "<g class=\"datum\"><title>datum %d: %s, value %s</title><circle cx=\"%.2f\" cy=\"%.2f\" r=\"6.5\" "
            "fill=\"#fff\"/><circle cx=\"%.2f\" cy=\"%.2f\" r=\"4.8\" fill=\"%s\" stroke=\"#000\" "
            "stroke-width=\"1.2\"/></g>\n",
            i, where.c_str(), num(value).c_str(), x, y, x, y, colour_of(value).c_str());
      } else {
        // A missing value has no colour to show, so the circle is hollow; the white stroke below
        // the dashed black one keeps it readable on dark cells.
        add(out,
            "<g class=\"missing\"><title>datum %d: %s, value missing</title><circle cx=\"%.2f\" cy=\"%.2f\" "
            "r=\"4.8\" fill=\"none\" stroke=\"#fff\" stroke-width=\"3\"/><circle cx=\"%.2f\" cy=\"%.2f\" "
            "r=\"4.8\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\" stroke-dasharray=\"2 2\"/></g>\n",
            i, where.c_str(), x, y, x, y);
      }
    }
    out += "</g>\n<g id=\"tests\" clip-path=\"url(#area)\">\n";
    for (int32_t i = 1; i <= ntest; ++i) {
      const double x = X(t.XTEST[static_cast<std::size_t>(i - 1)]);
      const double y = Y(t.YTEST[static_cast<std::size_t>(i - 1)]);
      add(out, "<g class=\"test\"><title>test location %d: east %s, north %s</title>\n", i,
          num(t.XTEST[static_cast<std::size_t>(i - 1)]).c_str(), num(t.YTEST[static_cast<std::size_t>(i - 1)]).c_str());
      // The wide white cross is drawn first and the thin black one over it, which gives the black
      // lines a light border on dark cells.
      for (const char* pen : {"stroke=\"#fff\" stroke-width=\"4.5\"", "stroke=\"#000\" stroke-width=\"2\""}) {
        line(out, x - 6, y, x + 6, y, pen);
        line(out, x, y - 6, x, y + 6, pen);
      }
      // Painting the stroke before the fill puts the white outline behind the letters instead of
      // over them. The group opened with the title above is closed here.
      add(out,
          "<text x=\"%.2f\" y=\"%.2f\" class=\"small\" font-weight=\"bold\" stroke=\"#fff\" stroke-width=\"3\" "
          "paint-order=\"stroke\">T%d</text></g>\n",
          x + 7, y - 6, i);
    }
    out += "</g>\n";
  }

  // Colour bar: low values at the bottom.
  out += "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
  // The stops sit at i/32, the same even steps viridis uses, and SVG interpolates linearly between
  // them, so the bar agrees with the cell colours.
  for (std::size_t i = 0; i < VIRIDIS.size(); ++i) {
    add(out, "<stop offset=\"%.4f\" stop-color=\"%s\"/>\n",
        static_cast<double>(i) / static_cast<double>(VIRIDIS.size() - 1), hex_colour(VIRIDIS[i]).c_str());
  }
  out += "</linearGradient></defs>\n";
  // Both ends give up 16 pixels for the captions with the maximum above and the minimum below,
  // which is why the bar is 32 shorter than bar_h.
  const double bar_top = MT + 16;
  const double bar_bottom = bar_top + bar_h - 32;
  // A field without spread gets one solid colour and one number, since the tick positions in the
  // other branch divide by hi - lo.
  if (flat) {
    add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" stroke=\"#333\"/>\n", bar_x,
        bar_top, bar_w, bar_bottom - bar_top, colour_of(lo).c_str());
    text(out, bar_x + bar_w + 6, (bar_top + bar_bottom) / 2 + 4, "tick", "start", num(static_cast<float>(lo)));
  } else {
    add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#scale)\" stroke=\"#333\"/>\n",
        bar_x, bar_top, bar_w, bar_bottom - bar_top);
    const Ticks tv = nice_ticks(lo, hi, 6);
    for (const double z : tv.at) {
      // Larger values lie higher, so the fraction is taken off the bottom: lo falls on bar_bottom
      // and hi on bar_top.
      const double y = bar_bottom - (z - lo) / (hi - lo) * (bar_bottom - bar_top);
      line(out, bar_x + bar_w, y, bar_x + bar_w + 5, y, "stroke=\"#333\"");
      text(out, bar_x + bar_w + 8, y + 4, "tick", "start", tick_label(z, tv.decimals));
    }
    text(out, bar_x, bar_top - 6, "small", "start", "max " + num(static_cast<float>(hi)));
    text(out, bar_x, bar_bottom + 16, "small", "start", "min " + num(static_cast<float>(lo)));
  }
  text(out, bar_x, MT - 8, "small", "start", "value");

  if (conditioned) {
    // The legend entries run from left to right; x moves on by the room each one takes, so an
    // omitted entry leaves no hole.
    const double y = MT + content_h + 12;
    double x = ML;
    add(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.8\" fill=\"%s\" stroke=\"#000\" stroke-width=\"1.2\"/>\n", x + 5,
        y - 4, viridis(0.5).c_str());
    text(out, x + 15, y, "small", "start", "conditioning datum (fill: its value)");
    x += 230;
    // Missing values can occur only when IUNDER is 1, so their symbol is explained only then.
    if (t.IUNDER == 1) {
      add(out,
          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.8\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\" "
          "stroke-dasharray=\"2 2\"/>\n",
          x + 5, y - 4);
      text(out, x + 15, y, "small", "start", "missing value");
      x += 110;
    }
    if (ntest > 0) {
      line(out, x - 1, y - 4, x + 11, y - 4, "stroke=\"#000\" stroke-width=\"2\"");
      line(out, x + 5, y - 10, x + 5, y + 2, "stroke=\"#000\" stroke-width=\"2\"");
      text(out, x + 15, y, "small", "start", "test location");
    }
  }
  out += "</svg>\n";
  return out;
}

// ---- the histogram ------------------------------------------------------------------

constexpr int32_t NBIN = 20;

std::string hist_svg(const Deck& t, const FieldRecord& f) {
  const StageView& v = f.view;
  double lo = 0.0;
  double hi = 0.0;
  field_range(t, f, lo, hi);
  const bool flat = !(hi > lo);
  std::array<int32_t, NBIN> count{};
  // Counts the finite nodes, which may be fewer than the grid holds; the subtitle reports this
  // number.
  int32_t n = 0;
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      const double z = f.z(r, c);
      if (!std::isfinite(z)) continue;
      int32_t b = 0;
      // The maximum itself would fall into class 20, one past the end, and is put in the last
      // class. With lo = 0 and hi = 10, 2.5 goes to class 5 and 10 gives 20, reduced to 19. A
      // value on an inner boundary belongs to the upper class.
      if (!flat) b = std::min(NBIN - 1, static_cast<int32_t>((z - lo) / (hi - lo) * NBIN));
      ++count[static_cast<std::size_t>(b)];
      ++n;
    }
  }
  // At least 1, so that the vertical scale has no zero divisor when nothing was counted.
  const int32_t cmax = std::max(1, *std::max_element(count.begin(), count.end()));
  const double ytop = cmax * 1.15;  // room for the mean's label above the bars

  const double ML = 64;
  const double MT = 56;
  const double PW = 400;
  const double PH = 220;
  const double W = ML + PW + 28;
  const double H = MT + PH + 54;
  // A flat field is drawn as one bar over a unit-wide range around its value.
  const double xlo = flat ? lo - 0.5 : lo;
  const double xhi = flat ? lo + 0.5 : hi;
  auto X = [&](double z) { return ML + (z - xlo) / (xhi - xlo) * PW; };
  // Counts grow upward from the bottom edge. With a largest count of 100, ytop is 115 and the
  // tallest bar reaches 100/115 of 220, about 191 pixels.
  auto Y = [&](double k) { return MT + PH - k / ytop * PH; };

  std::string out;
  svg_open(out, W, H, "Histogram of " + field_title(v));
  text(out, ML, 22, "title", "start", field_title(v) + ": histogram");
  const double width = flat ? 0.0 : (hi - lo) / NBIN;
  text(out, ML, 40, "sub", "start",
       std::to_string(n) + " nodes in " + std::to_string(flat ? 1 : NBIN) + " classes" +
           (flat ? std::string(" (constant field)") : ", class width " + num(static_cast<float>(width))));
  out += "<g id=\"bars\">\n";
  for (int32_t b = 0; b < (flat ? 1 : NBIN); ++b) {
    // The bar of a flat field is 0.2 wide in the middle of the unit range; otherwise neighbouring
    // bars share an edge.
    const double a = flat ? lo - 0.1 : lo + b * width;
    const double e = flat ? lo + 0.1 : lo + (b + 1) * width;
    const int32_t k = count[static_cast<std::size_t>(b)];
    // Each bar has the colour of its class centre on the scale the map uses, so a bar can be
    // matched to cells of that colour. The first class, for instance, is drawn at 0.5/20 = 0.025.
    add(out,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" stroke=\"#fff\" "
        "stroke-width=\"0.5\"><title>%s to %s: %d nodes</title></rect>\n",
        X(a), Y(k), X(e) - X(a), PH - (Y(k) - MT), viridis(flat ? 0.5 : (b + 0.5) / NBIN).c_str(),
        num(static_cast<float>(a)).c_str(), num(static_cast<float>(e)).c_str(), k);
  }
  out += "</g>\n";
  add(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n", ML, MT, PW,
      PH);
  const Ticks tx = nice_ticks(xlo, xhi, 6);
  for (const double z : tx.at) {
    line(out, X(z), MT + PH, X(z), MT + PH + 5, "stroke=\"#333\"");
    text(out, X(z), MT + PH + 18, "tick", "middle", tick_label(z, tx.decimals));
  }
  text(out, ML + PW / 2, MT + PH + 38, "lab", "middle", "value");
  const Ticks ty = nice_ticks(0, ytop, 5);
  for (const double k : ty.at) {
    // Counts are whole numbers. A largest count of 1 gives ytop 1.15 and a step of 0.5; the tick
    // at 0.5 is dropped, leaving 0 and 1.
    if (k != std::floor(k)) continue;
    line(out, ML - 5, Y(k), ML, Y(k), "stroke=\"#333\"");
    text(out, ML - 8, Y(k) + 4, "tick", "end", tick_label(k, 0));
  }
  vtext(out, 18, MT + PH / 2, "lab", "number of nodes");
  // The mean comes from the stage record, not from the nodes counted here, so it is tested for
  // being finite and inside the axis before it is drawn.
  if (std::isfinite(v.mean) && v.mean >= xlo && v.mean <= xhi) {
    line(out, X(v.mean), MT, X(v.mean), MT + PH, "stroke=\"#c0392b\" stroke-width=\"2\" stroke-dasharray=\"6 4\"");
    // Past 70 percent of the plot width the label moves to the left of the line, where it does not
    // run out of the frame.
    const bool right_half = X(v.mean) > ML + PW * 0.7;
    text(out, X(v.mean) + (right_half ? -4 : 4), MT + 13, "small", right_half ? "end" : "start",
         "mean " + short_num(v.mean));
  }
  out += "</svg>\n";
  return out;
}

// ---- the variogram --------------------------------------------------------------------

std::string vario_svg(const Deck& t, const FieldRecord& f, const ModelFunctions& mf) {
  const StageView& v = f.view;
  // The experimental classes are computed from the field itself, and everything drawn for them
  // below comes from this result.
  const RowVariogram g = vario_of(f.view_of(t.NROW, t.NCOL)).gamma;
  VarModel model;
  // Needs both a model for this stage and the two functions that evaluate it. Model holds
  // meaningful values only when this is true; the uses below depend on it.
  const bool has_model = field_model(t, v, model) && mf.covar != nullptr && mf.anisdist != nullptr;

  const double lag_unit = static_cast<double>(g.LAGINC) * t.DX;  // distance of one class step
  // The axis ends at class 20. With LAGINC = 2 and DX = 10 a class step is 20 and the axis runs to
  // 400. Without lag classes it spans the width of the grid, since a zero xmax would break the
  // division in X.
  const double xmax = g.LAGINC > 0 ? 20.0 * lag_unit : t.NCOL * static_cast<double>(t.DX);

  constexpr int NCURVE = 200;
  std::array<double, NCURVE + 2> ch{};
  std::array<double, NCURVE + 2> cg{};
  if (has_model) {
    // Sample 0 is the origin (0.0); sample 1 sits just past it and shows the
    // nugget as a jump.
    for (int i = 0; i <= NCURVE + 1; ++i) {
      // From i = 2 on the samples are evenly spaced and the last, i = 201, is xmax itself. For
      // xmax = 400 they are 0, 0.0004, 2, 4 and so on up to 400. This is why the arrays have two
      // places more than NCURVE.
      const double h = i == 0 ? 0.0 : i == 1 ? xmax * 1e-6 : xmax * (i - 1) / NCURVE;
      ch[static_cast<std::size_t>(i)] = h;
      cg[static_cast<std::size_t>(i)] = model_variogram(model, mf, static_cast<float>(h));
    }
  }

  // The vertical axis has to hold the experimental classes, the variance line and the model curve.
  // Classes without pairs and non-finite values are passed over, so they cannot distort the scale.
  double ytop = 0.0;
  for (std::size_t L = 0; L < 20; ++L) {
    if (g.NP[L] > 0 && g.LAGINC > 0 && std::isfinite(g.GAM[L])) ytop = std::max(ytop, static_cast<double>(g.GAM[L]));
  }
  if (std::isfinite(v.variance)) ytop = std::max(ytop, static_cast<double>(v.variance));
  if (has_model) {
    for (const double y : cg) {
      if (std::isfinite(y)) ytop = std::max(ytop, y);
    }
  }
  // A constant field without a model leaves ytop at 0, which Y would divide by.
  if (!(ytop > 0.0)) ytop = 1.0;
  ytop *= 1.12;

  const double ML = 64;
  const double MT = 56;
  const double PW = 400;
  const double PH = 220;
  const double W = ML + PW + 28;
  // Adds 18 pixels for each legend line. The conditions are those that print the lines at the end,
  // and a new line there needs its place counted here.
  const double H = MT + PH + 54 + 18.0 * ((g.LAGINC > 0 ? 1 : 0) + 1 + (has_model ? 1 : 0)) + 4;
  auto X = [&](double h) { return ML + h / xmax * PW; };
  auto Y = [&](double y) { return MT + PH - y / ytop * PH; };

  std::string out;
  svg_open(out, W, H, "Variogram of " + field_title(v));
  text(out, ML, 22, "title", "start", field_title(v) + ": variogram");
  // The wording gives the lag in columns and in distance: for LAGINC = 2 and DX = 10, class L lies
  // at L x 2 columns, or L x 20.
  if (g.LAGINC > 0) {
    text(out, ML, 40, "sub", "start",
         "along the rows: class L at a lag of L x " + std::to_string(g.LAGINC) + " column" +
             (g.LAGINC > 1 ? "s" : "") + " = L x " + num(static_cast<float>(lag_unit)));
  } else {
    text(out, ML, 40, "sub", "start", "fewer than 20 columns: no lag classes (every class is 0)");
  }
  add(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n", ML, MT, PW,
      PH);
  const Ticks tx = nice_ticks(0, xmax, 6);
  for (const double h : tx.at) {
    line(out, X(h), MT + PH, X(h), MT + PH + 5, "stroke=\"#333\"");
    text(out, X(h), MT + PH + 18, "tick", "middle", tick_label(h, tx.decimals));
  }
  text(out, ML + PW / 2, MT + PH + 38, "lab", "middle", "lag distance (east-west)");
  const Ticks ty = nice_ticks(0, ytop, 5);
  for (const double y : ty.at) {
    line(out, ML - 5, Y(y), ML, Y(y), "stroke=\"#333\"");
    text(out, ML - 8, Y(y) + 4, "tick", "end", tick_label(y, ty.decimals));
  }
  vtext(out, 18, MT + PH / 2, "lab", "semivariogram");

  if (std::isfinite(v.variance)) {
    line(out, ML, Y(v.variance), ML + PW, Y(v.variance), "stroke=\"#888\" stroke-dasharray=\"5 4\"");
  }
  if (has_model) {
    out += "<polyline id=\"model\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"";
    // The first two points share practically the same x, so a nugget shows as a vertical rise at
    // the axis. Non-finite samples are left out and the line joins their neighbours.
    for (std::size_t i = 0; i < ch.size(); ++i) {
      if (!std::isfinite(cg[i])) continue;
      add(out, "%.2f,%.2f ", X(ch[i]), Y(cg[i]));
    }
    out += "\"/>\n";
  }
  if (g.LAGINC > 0) {
    // The connecting line is written before the circles so that they lie on top of it.
    out += "<polyline fill=\"none\" stroke=\"#1f4e99\" stroke-width=\"1\" points=\"";
    for (int32_t L = 1; L <= 20; ++L) {
      const auto k = static_cast<std::size_t>(L - 1);
      // A class without pairs has no estimate; the line runs straight from the class before it to
      // the one after.
      if (g.NP[k] > 0) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(g.GAM[k]));
    }
    out += "\"/>\n<g id=\"experimental\">\n";
    for (int32_t L = 1; L <= 20; ++L) {
      const auto k = static_cast<std::size_t>(L - 1);
      // The same condition as for the line, so both show the same classes. The tooltip gives the
      // number of pairs, which tells how much a point can be relied on.
      if (g.NP[k] == 0) continue;
      add(out,
          "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3.5\" fill=\"#1f4e99\"><title>class %d: lag %s, gamma %s, %d "
          "pairs</title></circle>\n",
          X(L * lag_unit), Y(g.GAM[k]), L, num(static_cast<float>(L * lag_unit)).c_str(),
          trimmed(fmt_f(g.GAM[k], 10, 3)).c_str(), g.NP[k]);
    }
    out += "</g>\n";
  }

  // Legend below the plot.
  double ly = MT + PH + 62;
  if (g.LAGINC > 0) {
    add(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#1f4e99\"/>\n", ML + 14, ly - 4);
    text(out, ML + 30, ly, "small", "start", "experimental semivariogram of the field along its rows");
    ly += 18;
  }
  line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#888\" stroke-dasharray=\"5 4\"");
  text(out, ML + 30, ly, "small", "start", "variance of the field, " + short_num(v.variance));
  ly += 18;
  if (has_model) {
    line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#c0392b\" stroke-width=\"2\"");
    // The ratio is mentioned only when it differs from exactly 1, the case without anisotropy.
    text(out, ML + 30, ly, "small", "start",
         std::string(v.stage == Stage::PairSum ? "model of the sum" : "variogram model") + ": nugget " +
             num(model.NUGGET) + ", sill " + num(model.SILL) + ", range " + num(model.RANGE) +
             (model.RATIO != 1.0f ? ", anisotropy ratio " + num(model.RATIO) : std::string()));
  }
  out += "</svg>\n";
  return out;
}

// ---- index.html ---------------------------------------------------------------------

void row(std::string& s, const std::string& key, const std::string& value_html) {
  // The key is escaped here but value_html is inserted as it is, because the grid row contains
  // entities. Callers must escape the plain text they put in it.
  s += "<tr><th scope=\"row\">" + esc(key) + "</th><td>" + value_html + "</td></tr>\n";
}

std::string index_html(const Deck& t, bool singular, const FieldCollection& c, const RunSummary& info) {
  // The page holds no picture data; it refers to the SVG files by name and expects them in its own
  // directory, where write_plots puts them.
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>bandsim: " + esc(info.input) + "</title>\n";
  h +=
      "<style>\n"
      "body{font-family:sans-serif;color:#222;margin:24px auto;max-width:1320px;padding:0 16px;line-height:1.4}\n"
      "h1{font-size:24px}h2{font-size:19px;margin:32px 0 4px;border-top:1px solid #ccc;padding-top:16px}\n"
      "table{border-collapse:collapse;margin:8px 0}th,td{text-align:left;padding:3px 12px 3px 0;"
      "vertical-align:top}\n"
      "table.values td,table.values th{text-align:right;padding:3px 10px}\n"
      ".pics{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}\n"
      ".stack{display:flex;flex-direction:column;gap:16px}\n"
      "figure{margin:0}img{display:block;max-width:100%;height:auto;border:1px solid #ddd}\n"
      ".note{color:#555}\n"
      "</style>\n</head>\n<body>\n";
  h += "<h1>bandsim run of " + esc(info.input) + "</h1>\n";

  h += "<h2 id=\"summary\">Run summary</h2>\n<table>\n";
  row(h, "Input file", esc(info.input));
  row(h, "Variables", std::to_string(t.NVAR));
  // The end of the grid is computed in long double and rounded to float once, so the product and
  // the sum do not each add a single-precision rounding error. The north end below is treated the
  // same way.
  const float east_end = static_cast<float>(static_cast<long double>(t.XMIN) +
                                            static_cast<long double>(t.NCOL) * static_cast<long double>(t.DX));
  const float north_end = static_cast<float>(static_cast<long double>(t.YMAX) -
                                             static_cast<long double>(t.NROW) * static_cast<long double>(t.DY));
  row(h, "Grid",
      std::to_string(t.NROW) + " rows &times; " + std::to_string(t.NCOL) + " columns, cells of " + esc(num(t.DX)) +
          " (DX) &times; " + esc(num(t.DY)) + " (DY); east " + esc(num(t.XMIN)) + " to " + esc(num(east_end)) +
          ", north " + esc(num(north_end)) + " to " + esc(num(t.YMAX)) + "; row 1 is the north row, column 1 the "
          "west column");
  char seed[64];
  // Prints the seed as a whole number without an exponent.
  std::snprintf(seed, sizeof seed, "%.0f", t.SEED0);
  row(h, "Beginning random seed", seed);
  std::string trans;
  if (t.ITRANS == 1) {
    trans = "Hermite polynomial expansion (ten coefficients per variable)";
  } else {
    trans = "linear";
    // The parameter arrays are read up to NVAR, held to MAXVAR so that the index stays within
    // them. The text grows to the form: linear: variable 1 to mean ...; variable 2 to mean ...
    for (int32_t k = 1; k <= std::clamp(t.NVAR, 0, MAXVAR); ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      trans += std::string(k == 1 ? ": " : "; ") + "variable " + std::to_string(k) + " to mean " +
               num(t.TMEAN[i]) + ", variance " + num(t.TVAR[i]) + ", noise variance " + num(t.VNOISE[i]);
    }
  }
  row(h, "Transformation", esc(trans));
  std::string cond;
  if (t.ICOND == 0) {
    cond = "none (unconditional run)";
  } else {
    cond = "ordinary co-kriging on " + std::to_string(t.NDATA) + " data";
    if (t.IUNDER == 1) cond += ", some variables under-sampled (a value of 0.0 is missing)";
    // Appears only for a conditional run, since co-kriging is what needs the matrix.
    if (singular) cond += "; the A-matrix was singular, so the run stopped after the unconditional fields";
  }
  row(h, "Conditioning", esc(cond));
  if (t.ICOND != 0) row(h, "Test locations", std::to_string(t.NTEST));
  row(h, "Options", esc(info.options.empty() ? std::string("none") : info.options));
  h += "</table>\n";

  h += "<p>Pictures in the order of the report:</p>\n<ol>\n";
  // The links point to the stem of the field, which the sections below use as their heading id;
  // both must come from field_stem or the jumps fail.
  for (int32_t i = 0; i < c.count; ++i) {
    const StageView& v = c.fields[static_cast<std::size_t>(i)].view;
    h += "<li><a href=\"#" + esc(field_stem(v)) + "\">" + esc(field_title(v)) + "</a></li>\n";
  }
  h += "</ol>\n";

  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& f = c.fields[static_cast<std::size_t>(i)];
    const StageView& v = f.view;
    const std::string stem = esc(field_stem(v));
    const std::string title = esc(field_title(v));
    h += "<section>\n<h2 id=\"" + stem + "\">" + std::to_string(i + 1) + ". " + title + "</h2>\n";
    h += "<p>Mean " + esc(trimmed(fmt_e(v.mean, 15, 3))) + ", variance " + esc(trimmed(fmt_e(v.variance, 15, 3))) +
         " (as printed on the variogram page).</p>\n";
    // These names have to match the stem and suffixes that write_plots uses for the files.
    h += "<div class=\"pics\">\n<figure><img src=\"" + stem + "_map.svg\" alt=\"Map of " + title +
         "\"></figure>\n<div class=\"stack\">\n";
    h += "<figure><img src=\"" + stem + "_hist.svg\" alt=\"Histogram of " + title + "\"></figure>\n";
    h += "<figure><img src=\"" + stem + "_vario.svg\" alt=\"Variogram of " + title + "\"></figure>\n";
    h += "</div>\n</div>\n";

    // The simulated values at the test locations follow the last
    // conditioned field, as in the report.
    const bool last_conditioned =
        v.stage == Stage::Conditioned &&
        (i + 1 == c.count || c.fields[static_cast<std::size_t>(i + 1)].view.stage != Stage::Conditioned);
    // The last conditioned field is recognised by its successor being of another stage or absent.
    // With conditioned fields of variables 1 and 2 followed by their sum, the table comes after
    // variable 2 and appears once.
    if (last_conditioned && t.ITEST > 0 && t.NTEST > 0) {
      h += "<h3>Simulated values at the test locations</h3>\n<table class=\"values\">\n<tr><th>test</th>"
           "<th>row</th><th>column</th><th>east</th><th>north</th>";
      // The headings count variables while the cells below come from the conditioned fields in the
      // collection. The columns line up when it holds one such field per variable, in order of
      // variable.
      for (int32_t k = 1; k <= std::clamp(t.NVAR, 0, MAXVAR); ++k) h += "<th>variable " + std::to_string(k) + "</th>";
      h += "</tr>\n";
      for (int32_t j = 1; j <= std::clamp(t.NTEST, 0, MAXTEST); ++j) {
        const float xt = t.XTEST[static_cast<std::size_t>(j - 1)];
        const float yt = t.YTEST[static_cast<std::size_t>(j - 1)];
        // The values are those of the node that node_of assigns to the location, without
        // interpolation between nodes; the row and column printed are that node's.
        const Node n = node_of(t, xt, yt);
        h += "<tr><td>T" + std::to_string(j) + "</td><td>" + std::to_string(n.row) + "</td><td>" +
             std::to_string(n.col) + "</td><td>" + esc(trimmed(fmt_f(xt, 10, 3))) + "</td><td>" +
             esc(trimmed(fmt_f(yt, 10, 3))) + "</td>";
        // Goes through the whole collection again, because one table row gathers the values of
        // several fields at the same node.
        for (int32_t k = 0; k < c.count; ++k) {
          const FieldRecord& g = c.fields[static_cast<std::size_t>(k)];
          if (g.view.stage == Stage::Conditioned) h += "<td>" + esc(trimmed(fmt_f(g.z(n.row, n.col), 10, 3))) + "</td>";
        }
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    h += "</section>\n";
  }
  // Tells an empty run apart from a page whose pictures did not load.
  if (c.count == 0) h += "<p class=\"note\">The run reported no field.</p>\n";
  h += "<p class=\"note\">Written by bandsim. Colour scale: viridis, low values dark, high values yellow.</p>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace

// Finds the variogram model that belongs to a stage. Conditioned fields have one per variable and
// sums one per pair; for other stages, or a variable or pair out of range, it returns false and
// leaves m unchanged, so the caller must test the result.
bool field_model(const Deck& t, const StageView& v, VarModel& m) {
  if (v.stage == Stage::Conditioned) {
    if (v.var < 1 || v.var > MAXVAR) return false;
    m = t.VMODEL[static_cast<std::size_t>(v.var - 1)];
    return true;
  }
  if (v.stage == Stage::PairSum) {
    // Pairs are numbered in the order the loops over I < J meet them.
    int32_t P = 0;
    for (int32_t I = 1; I <= std::clamp(t.NVAR, 0, MAXVAR); ++I) {
      for (int32_t J = I + 1; J <= std::clamp(t.NVAR, 0, MAXVAR); ++J) {
        // P counts pairs before the test, so it is one-based. For four variables the order is
        // (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), which makes (2,3) number 4 and its model
        // PMODEL[3]. A pair given with the larger variable first is not found.
        ++P;
        if (I == v.var && J == v.var2) {
          m = t.PMODEL[static_cast<std::size_t>(P - 1)];
          return true;
        }
      }
    }
  }
  return false;
}

float model_variogram(const VarModel& m, const ModelFunctions& f, float h) {
  // The lag is purely east-west, matching the rows along which the experimental variogram is
  // taken. Both function pointers are called without a test, so they must not be null; vario_svg
  // checks them beforehand.
  const float H = f.anisdist(h, 0.0f, m);
  // The semivariogram is the sill less the covariance: a sill of 10 and a covariance of 7 give 3,
  // and the curve approaches the sill as the covariance dies out.
  return m.SILL - f.covar(m, H);
}

std::vector<std::string> write_plots(const Deck& t, bool singular, const FieldCollection& c,
                                     const ModelFunctions& f, const RunSummary& info, const std::string& dir) {
  // Checked before any file is touched. The drawing functions index nodes up to NROW and NCOL and
  // divide by the extent of the grid without tests of their own.
  if (t.NROW < 1 || t.NROW > MAXROW || t.NCOL < 1 || t.NCOL > MAXCOL) {
    throw Failure("grid of " + std::to_string(t.NROW) + " x " + std::to_string(t.NCOL) +
                  " nodes is outside 1..50 x 1..50");
  }
  // The negated form also turns away NaN sizes.
  if (!(t.DX > 0.0f) || !(t.DY > 0.0f)) throw Failure("the pictures need cells of positive size");
  std::error_code ec;
  // An index from an earlier run goes first, so that an exception halfway does not leave it beside
  // a partly renewed set of pictures. The error code form does not throw, and a file that is not
  // there is no obstacle.
  fs::remove(fs::path(dir) / "index.html", ec);

  std::vector<std::string> written;
  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& r = c.fields[static_cast<std::size_t>(i)];
    const std::string stem = field_stem(r.view);
    // A name is recorded after its write has returned, so an exception from a write ends the
    // function before the name is added.
    write_output_file(dir, stem + "_map.svg", map_svg(t, r));
    written.push_back(stem + "_map.svg");
    write_output_file(dir, stem + "_hist.svg", hist_svg(t, r));
    written.push_back(stem + "_hist.svg");
    write_output_file(dir, stem + "_vario.svg", vario_svg(t, r, f));
    written.push_back(stem + "_vario.svg");
  }
  // Written last, when the pictures it refers to are in place.
  write_output_file(dir, "index.html", index_html(t, singular, c, info));
  written.push_back("index.html");
  // File names relative to dir in the order of writing: three per field and then the index, so
  // four fields give 13 names.
  return written;
}

}  // namespace bandsim
