// The variogram reproduction of an ensemble: the row-direction variogram
// of each drawn realisation, their mean and 5-95 % envelope by lag class,
// and the variogram model the realisations should reproduce.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bandsim/pictures/pictures.hpp"
#include "svg.hpp"

namespace bandsim::pictures {

// The height of the scale is found first, from what will be drawn, because the mapping of both
// axes must be fixed before any point is written. The drawing then goes from back to front:
// envelope, single realisations, variance, model, mean and its markers.
std::string ensemble_vario_svg(const Deck& d, const EnsembleSummary& s, const EnsemblePicture& p) {
  const VariableSummary& v = s.vars[static_cast<std::size_t>(p.var - 1)];
  const VarModel& model = d.VMODEL[static_cast<std::size_t>(p.var - 1)];
  const bool has_model = v.has_model;
  // With a LAGINC of 0 there are no lag classes. The envelope, the curves and the mean are then
  // left out, and the variance and the model remain.
  const bool classes = v.LAGINC > 0;

  // The distance covered by one class along a row. With a LAGINC of 2 and a DX of 5 it is 10, so
  // class 3 stands at a lag of 30.
  const double lag_unit = static_cast<double>(v.LAGINC) * d.DX;
  // The axis ends at the last class or, without classes, at the full width of the grid. X divides
  // by this, so DX must be above 0, which ensemble_plan checks for the pictures it plans.
  const double xmax = classes ? NLAG * lag_unit : d.NCOL * static_cast<double>(d.DX);
  // classes is tested first, so NP is not read without lag classes. A class without pairs is
  // passed over alike in the scale, the curves and the markers.
  auto has_pairs = [&](int32_t L) { return classes && v.NP[static_cast<std::size_t>(L - 1)] > 0; };

  ModelCurve curve;
  // The model is sampled up to xmax, so that its curve spans the same axis as the realisations.
  if (has_model) curve = model_curve(model, xmax);

  const float variance = v.of_variance.mean;
  double ytop = 0.0;
  // Values that are not finite are ignored: a single infinity would otherwise press all the finite
  // points onto the axis.
  auto take = [&](double y) {
    if (std::isfinite(y)) ytop = std::max(ytop, y);
  };
  for (int32_t L = 1; L <= NLAG; ++L) {
    if (!has_pairs(L)) continue;
    const auto k = static_cast<std::size_t>(L - 1);
    take(v.gam_mean[k]);
    take(v.gam_p95[k]);
    // The curves are taken one by one because a single realisation can rise above the 95 % value.
    for (const auto& c : v.vario_curves) take(c[k]);
  }
  take(variance);
  if (has_model) {
    for (const double y : curve.gamma) take(y);
  }
  // With nothing above 0 to draw, a height of 1 keeps the division in Y defined. Otherwise 12 % is
  // added as headroom: a largest value of 2.0 gives an axis up to 2.24.
  if (!(ytop > 0.0)) ytop = 1.0;
  ytop *= 1.12;

  // This count must agree with the entries written at the end, since the picture's height is made
  // from it. With classes, curves and a model it is 3 + 1 + 1 = 5 lines, or 90 pixels; an entry
  // added below without a change here would run off the picture.
  const int legend_lines = (classes ? (v.vario_curves.empty() ? 2 : 3) : 0) + 1 + (has_model ? 1 : 0);
  // Two lines under the title: the realisations, then the lag classes in
  // columns and in the grid's units; the picture is widened for a long one.
  const std::string span = ensemble_span(s);
  const std::string lags = classes ? "along the rows: class L at a lag of L x " + std::to_string(v.LAGINC) + " column" +
                                         (v.LAGINC > 1 ? "s" : "") + " = L x " + num(static_cast<float>(lag_unit))
                                   : "fewer than 20 columns: no lag classes (every class is 0)";
  const double ML = 64;
  const double MT = 72;
  const double PW = 400;
  const double PH = 220;
  const double W = std::max(ML + PW + 28, ML + std::max(text_width(span, 12.0), text_width(lags, 12.0)) + 16);
  const double H = MT + PH + 54 + 18.0 * legend_lines + 4;
  // SVG counts y downwards, so Y subtracts: a value of 0 falls on MT + PH = 292 and ytop on MT =
  // 72.
  auto X = [&](double h) { return ML + h / xmax * PW; };
  auto Y = [&](double y) { return MT + PH - y / ytop * PH; };

  std::string out;
  svg_open(out, W, H, p.title);
  text(out, ML, 22, "title", "start", p.title);
  text(out, ML, 40, "sub", "start", span);
  text(out, ML, 56, "sub", "start", lags);
  variogram_axes(out, ML, MT, PW, PH, xmax, ytop, X, Y);

  if (classes) {
    // The envelope: up along the 95 % values, back along the 5 % values.
    out += "<polygon id=\"envelope\" fill=\"#1f4e99\" fill-opacity=\"0.18\" stroke=\"none\" points=\"";
    for (int32_t L = 1; L <= NLAG; ++L) {
      if (has_pairs(L)) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(v.gam_p95[static_cast<std::size_t>(L - 1)]));
    }
    // The lower edge is walked backwards so that the outline closes around the band; in rising
    // order the polygon would cross itself.
    for (int32_t L = NLAG; L >= 1; --L) {
      if (has_pairs(L)) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(v.gam_p05[static_cast<std::size_t>(L - 1)]));
    }
    out += "\"/>\n<g id=\"realisations\" fill=\"none\" stroke=\"#888\" stroke-width=\"0.7\" stroke-opacity=\"0.7\">\n";
    for (const auto& c : v.vario_curves) {
      out += "<polyline points=\"";
      for (int32_t L = 1; L <= NLAG; ++L) {
        const auto k = static_cast<std::size_t>(L - 1);
        // A value that is not finite is left out of the points, so the line joins its neighbours
        // directly across the gap.
        if (has_pairs(L) && std::isfinite(c[k])) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(c[k]));
      }
      out += "\"/>\n";
    }
    out += "</g>\n";
  }
  // Without a finite variance the line is dropped, but its legend entry stays, which is why
  // legend_lines counts it without a condition.
  if (std::isfinite(variance)) {
    line(out, ML, Y(variance), ML + PW, Y(variance), "stroke=\"#888\" stroke-dasharray=\"5 4\"");
  }
  if (has_model) draw_model(out, curve, X, Y);
  if (classes) {
    out += "<polyline id=\"mean\" fill=\"none\" stroke=\"#1f4e99\" stroke-width=\"2\" points=\"";
    for (int32_t L = 1; L <= NLAG; ++L) {
      if (has_pairs(L)) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(v.gam_mean[static_cast<std::size_t>(L - 1)]));
    }
    out += "\"/>\n<g id=\"classes\">\n";
    // The markers come after the mean's line and lie on top of it, so that their tooltips can be
    // reached with the pointer.
    for (int32_t L = 1; L <= NLAG; ++L) {
      if (!has_pairs(L)) continue;
      const auto k = static_cast<std::size_t>(L - 1);
      add(out,
          "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"#1f4e99\"><title>class %d: lag %s, mean gamma %s, 5 to 95 "
          "%%: %s to %s, %d pairs</title></circle>\n",
          X(L * lag_unit), Y(v.gam_mean[k]), L, num(static_cast<float>(L * lag_unit)).c_str(),
          num(v.gam_mean[k]).c_str(), num(v.gam_p05[k]).c_str(), num(v.gam_p95[k]).c_str(), v.NP[k]);
    }
    out += "</g>\n";
  }

  // Legend below the plot.
  double ly = MT + PH + 62;
  if (classes) {
    // curves_legend moves ly on by itself; the entries written here add their 18 by hand.
    if (!v.vario_curves.empty())
      curves_legend(out, ML, ly, v.vario_curves.size(), "stroke=\"#888\" stroke-width=\"0.7\"");
    add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"10\" fill=\"#1f4e99\" fill-opacity=\"0.18\"/>\n",
        ML + 4, ly - 9);
    text(out, ML + 30, ly, "small", "start", "5 to 95 % of the realisations, by lag class");
    ly += 18;
    line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#1f4e99\" stroke-width=\"2\"");
    text(out, ML + 30, ly, "small", "start", "mean over the realisations");
    ly += 18;
  }
  line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#888\" stroke-dasharray=\"5 4\"");
  text(out, ML + 30, ly, "small", "start", "mean variance of the realisations, " + short_num(variance));
  ly += 18;
  // The anisotropy ratio is named only when it differs from 1, to keep the usual entry short.
  if (has_model) {
    line(out, ML + 4, ly - 4, ML + 24, ly - 4, "stroke=\"#c0392b\" stroke-width=\"2\"");
    text(out, ML + 30, ly, "small", "start",
         "variogram model: nugget " + num(model.NUGGET) + ", sill " + num(model.SILL) + ", range " + num(model.RANGE) +
             (model.RATIO != 1.0f ? ", anisotropy ratio " + num(model.RATIO) : std::string()));
  }
  out += "</svg>\n";
  return out;
}

}  // namespace bandsim::pictures
