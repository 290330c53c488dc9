// The histogram reproduction of an ensemble: the cumulative distribution
// of each drawn realisation against the distribution the transformation
// aims at.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/transform/transform.hpp"
#include "svg.hpp"

namespace bandsim {

namespace pictures {

namespace {

// Points of the target curve.
constexpr int32_t NTARGET = 400;

// text broken at blanks into lines of at most width pixels.
std::vector<std::string> wrapped(const std::string& text, double width) {
  // Greedy filling: words join the current line until the estimated width at 11 pixels would pass
  // the limit. At 0.58 * 11 = 6.38 pixels a character, a width of 390 holds 61 characters. Empty
  // text gives no lines.
  std::vector<std::string> lines;
  std::string line_text;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    const std::string joined = line_text.empty() ? word : line_text + " " + word;
    // The empty check lets a word wider than the limit stand on its own line instead of pushing
    // out a blank one first.
    if (!line_text.empty() && text_width(joined, 11.0) > width) {
      lines.push_back(line_text);
      line_text = word;
    } else {
      line_text = joined;
    }
    at = end + 1;
  }
  if (!line_text.empty()) lines.push_back(line_text);
  return lines;
}

}  // namespace

// p.var counts from 1 and must name a variable of the summary, since it is used as an index before
// anything checks it. The value range is settled first, because the axes and both kinds of curve
// share the scales X and Y.
std::string ensemble_cdf_svg(const Deck& d, const EnsembleSummary& s, const EnsemblePicture& p) {
  const VariableSummary& v = s.vars[static_cast<std::size_t>(p.var - 1)];
  const std::vector<double> target = target_quantiles(d, p.var, NTARGET);
  const std::string caption = target_caption(d, p.var);

  // The range starts inverted, so lo > hi afterwards means that no finite value was seen.
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  auto take = [&](double x) {
    if (!std::isfinite(x)) return;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  };
  for (const auto& c : v.cdf_curves) {
    for (const float x : c) take(x);
  }
  for (const double x : target) take(x);
  // Nothing finite to draw: an axis from 0 to 1 still gives a valid picture.
  if (!(lo <= hi)) {
    lo = 0.0;
    hi = 1.0;
  }
  // A single repeated value, say 3, is widened to 2.5 to 3.5; otherwise X would divide by zero.
  if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }

  const double ML = 64;
  const double MT = 56;
  const double PW = 400;
  const double PH = 220;
  const double W = ML + PW + 28;
  const std::vector<std::string> caption_lines = wrapped(caption, W - (ML + 30) - 8);
  // The target keeps one line even with an empty caption, as its sample stroke is drawn
  // regardless. Curves and a caption of two lines make 3, so H = 56 + 220 + 54 + 54 + 4 = 388.
  const auto legend_lines =
      (v.cdf_curves.empty() ? 0 : 1) + static_cast<int>(std::max<std::size_t>(caption_lines.size(), 1));
  const double H = MT + PH + 54 + 18.0 * legend_lines + 4;
  auto X = [&](double x) { return ML + (x - lo) / (hi - lo) * PW; };
  // SVG y grows downwards, so probability 0 lies at 276 and probability 1 at 56.
  auto Y = [&](double q) { return MT + PH - q * PH; };

  std::string out;
  svg_open(out, W, H, p.title);
  text(out, ML, 22, "title", "start", p.title);
  text(out, ML, 40, "sub", "start", ensemble_span(s));
  plot_axes(out, ML, MT, PW, PH, nice_ticks(lo, hi, 6), X, "value", nice_ticks(0, 1, 5), Y, "cumulative probability");

  out += "<g id=\"realisations\" fill=\"none\" stroke=\"#1f4e99\" stroke-width=\"0.8\" stroke-opacity=\"0.45\">\n";
  for (const auto& c : v.cdf_curves) {
    out += "<polyline points=\"";
    for (int32_t k = 0; k < NCDF; ++k) {
      const double x = c[static_cast<std::size_t>(k)];
      // Dividing by NCDF - 1 puts the first value at probability 0 and the last at 1. A value that
      // is not finite is skipped, and its neighbours are joined directly.
      if (std::isfinite(x)) add(out, "%.2f,%.2f ", X(x), Y(static_cast<double>(k) / (NCDF - 1)));
    }
    out += "\"/>\n";
  }
  out += "</g>\n<polyline id=\"target\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"";
  for (std::size_t j = 0; j < target.size(); ++j) {
    if (!std::isfinite(target[j])) continue;
    // Target values sit at the middle of equal probability steps: with 400 of them the first is at
    // 0.00125 and the last at 0.99875.
    add(out, "%.2f,%.2f ", X(target[j]), Y((static_cast<double>(j) + 0.5) / static_cast<double>(target.size())));
  }
  out += "\"/>\n";

  double ly = MT + PH + 62;
  if (!v.cdf_curves.empty()) {
    curves_legend(out, ML, ly, v.cdf_curves.size(), "stroke=\"#1f4e99\" stroke-width=\"0.8\" stroke-opacity=\"0.45\"");
  }
  // Drawn before ly moves on, so the stroke stands beside the first caption line only.
  line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#c0392b\" stroke-width=\"2\"");
  for (const std::string& l : caption_lines) {
    text(out, ML + 30, ly, "small", "start", l);
    ly += 16;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace pictures

// A variable out of range gives an empty caption, not a failure. The Hermite text is fixed and
// names no deck values.
std::string target_caption(const Deck& d, int32_t var) {
  if (var < 1 || var > MAXVAR) return "";
  const auto k = static_cast<std::size_t>(var - 1);
  if (d.hermite()) {
    return "target: sum of HCOEF(n) He(n-1)(Y), n = 1..10, for a standard normal Y (Hermite transformation)";
  }
  std::string c = "target: normal, mean " + pictures::num(d.TMEAN[k]) + ", variance " + pictures::num(d.TVAR[k]);
  // The noise is described by its half-width: VNOISE 0.04 gives 2.5 * 0.2 = 0.5. The test also
  // keeps negative values away from the square root.
  if (d.VNOISE[k] > 0.0f) {
    c += ", plus noise uniform on +-" + pictures::short_num(2.5 * std::sqrt(static_cast<double>(d.VNOISE[k]))) +
         " (2.5 sqrt(VNOISE), VNOISE " + pictures::num(d.VNOISE[k]) + ")";
  }
  return c;
}

}  // namespace bandsim
