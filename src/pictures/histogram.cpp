// The histogram of a field in 20 classes of equal width, with its mean.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bandsim/pictures/pictures.hpp"
#include "svg.hpp"

namespace bandsim::pictures {

// The number of classes for a field that varies; a constant field uses class 0 alone.
constexpr int32_t NBIN = 20;

std::string hist_svg(const Deck& t, const FieldRecord& f) {
  const StageView& v = f.view;
  double lo = 0.0;
  double hi = 0.0;
  field_range(t, f, lo, hi);
  // Written as a negation so that equal bounds, and bounds that cannot be ordered, both count as
  // flat. The class index below divides by hi - lo and must not be reached then.
  const bool flat = !(hi > lo);
  std::array<int32_t, NBIN> count{};
  int32_t n = 0;
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t c = 1; c <= t.NCOL; ++c) {
      const double z = f.z(r, c);
      // Nodes without a finite value are left out of the bars and of n, so the subtitle counts the
      // nodes shown and not the whole grid.
      if (!std::isfinite(z)) continue;
      int32_t b = 0;
      // The maximum would land one past the end, so it is put in the last class. From 0 to 10, a
      // value of 2.5 goes to class 5, while 10 gives 20 and is brought back to 19.
      if (!flat) b = std::min(NBIN - 1, static_cast<int32_t>((z - lo) / (hi - lo) * NBIN));
      ++count[static_cast<std::size_t>(b)];
      ++n;
    }
  }
  // At least 1, so that a field without any finite value does not make Y divide by 0.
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
    const double a = flat ? lo - 0.1 : lo + b * width;
    const double e = flat ? lo + 0.1 : lo + (b + 1) * width;
    const int32_t k = count[static_cast<std::size_t>(b)];
    // The height comes to k / ytop * PH, so the bar reaches from Y(k) down to the axis. With a
    // tallest class of 10, ytop is 11.5 and that bar is about 191 of the 220 pixels. The colour is
    // that of the middle of the class on the viridis scale.
    add(out,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" stroke=\"#fff\" "
        "stroke-width=\"0.5\"><title>%s to %s: %d nodes</title></rect>\n",
        X(a), Y(k), X(e) - X(a), PH - (Y(k) - MT), viridis(flat ? 0.5 : (b + 0.5) / NBIN).c_str(),
        num(static_cast<float>(a)).c_str(), num(static_cast<float>(e)).c_str(), k);
  }
  out += "</g>\n";
  plot_axes(out, ML, MT, PW, PH, nice_ticks(xlo, xhi, 6), X, "value", nice_ticks(0, ytop, 5), Y, "number of nodes",
            true);
  // The mean comes from the record and is not computed from the nodes counted here, so it is
  // checked against the axis before a line is drawn at it.
  if (std::isfinite(v.mean) && v.mean >= xlo && v.mean <= xhi) {
    line(out, X(v.mean), MT, X(v.mean), MT + PH, "stroke=\"#c0392b\" stroke-width=\"2\" stroke-dasharray=\"6 4\"");
    // Past 70 % of the width, at x = 344, the label moves to the left of the line so that it does
    // not run out of the plot.
    const bool right_half = X(v.mean) > ML + PW * 0.7;
    text(out, X(v.mean) + (right_half ? -4 : 4), MT + 13, "small", right_half ? "end" : "start",
         "mean " + short_num(v.mean));
  }
  out += "</svg>\n";
  return out;
}

}  // namespace bandsim::pictures
