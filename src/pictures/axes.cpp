// Axes of the pictures: round tick values, tick labels, and the value
// range of a field.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "svg.hpp"

namespace bandsim::pictures {

Ticks nice_ticks(double lo, double hi, int target) {
  Ticks t;
  if (!(hi > lo)) {
    t.at.push_back(lo);
    t.decimals = 3;
    return t;
  }
  const double raw = (hi - lo) / target;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  const double first = std::ceil(lo / step - 1e-9) * step;
  for (int k = 0; k < 100; ++k) {
    double v = first + k * step;
    if (v > hi + step * 1e-9) break;
    if (std::fabs(v) < step * 1e-9) v = 0.0;
    t.at.push_back(v);
  }
  t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return t;
}

// A pixel position with at most two decimals and no trailing zeros.
std::string px(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string t = buf;
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  if (t == "-0") t = "0";
  return t;
}

std::string tick_label(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Rough width in pixels of a text line in the pictures' sans-serif font.
double text_width(const std::string& s, double font_px) { return 0.58 * font_px * static_cast<double>(s.size()); }

// Integer ticks for row and column numbers: 1 and multiples of the step.
std::vector<int32_t> index_ticks(int32_t n) {
  const int32_t step = n <= 10 ? 1 : n <= 30 ? 5 : 10;
  std::vector<int32_t> out{1};
  for (int32_t k = step; k <= n; k += step) {
    if (k != 1) out.push_back(k);
  }
  return out;
}

// Finite minimum and maximum of a field; lo > hi when it holds none.
void field_range(const Deck& t, const FieldRecord& f, double& lo, double& hi) {
  field_range(t.NROW, t.NCOL, f.Z, lo, hi);
}

void field_range(int32_t NROW, int32_t NCOL, const NodeValues& Z, double& lo, double& hi) {
  lo = HUGE_VAL;
  hi = -HUGE_VAL;
  for (int32_t r = 1; r <= NROW; ++r) {
    for (int32_t c = 1; c <= NCOL; ++c) {
      const double z = Z[static_cast<std::size_t>(node_index(r, c))];
      if (!std::isfinite(z)) continue;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  }
}

}  // namespace bandsim::pictures
