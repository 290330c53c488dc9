// The row-direction variogram of a field, with the variogram model of a
// conditioned variable or pair.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bandsim/models/classic.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/vario.hpp"
#include "svg.hpp"

namespace bandsim {

namespace pictures {

// Draws a field's variogram along its rows as a complete SVG page, with the fitting model curve
// when the field's stage has one. vario_svg computes the experimental classes, asks field_model
// for the model and samples it through model_curve. Only then can it fix the vertical scale, which
// has to cover points, variance line and curve alike. Two lambdas built on that scale map lag and
// semivariogram to page coordinates for the axes, curves and markers, and the legend follows below
// the plot.
ModelCurve model_curve(const VarModel& m, double xmax) {
  ModelCurve c;
  for (int i = 0; i <= ModelCurve::kSteps + 1; ++i) {
    // Index 0 is the origin, index 1 lies a millionth of xmax past it, and the rest are even
    // steps: index 2 is xmax/200 and index 201 is xmax itself.
    const double h = i == 0 ? 0.0 : i == 1 ? xmax * 1e-6 : xmax * (i - 1) / ModelCurve::kSteps;
    c.h[static_cast<std::size_t>(i)] = h;
    c.gamma[static_cast<std::size_t>(i)] = models::model_variogram(m, static_cast<float>(h));
  }
  return c;
}

std::string vario_svg(const Deck& t, const FieldRecord& f) {
  const StageView& v = f.view;
  const RowVariogram g = vario_of(f.view_of(t.NROW, t.NCOL)).gamma;
  VarModel model;
  // When this is false, model keeps its defaults and must not be drawn or quoted; has_model guards
  // each later use.
  const bool has_model = field_model(t, v, model);

  const double lag_unit = static_cast<double>(g.LAGINC) * t.DX;  // distance of one class step
  // The axis ends at class 20. With LAGINC 2 and DX 10, one class step is 20 and xmax is 400.
  // Without lag classes the width of the grid is used, which keeps xmax from being 0 through
  // LAGINC.
  const double xmax = g.LAGINC > 0 ? 20.0 * lag_unit : t.NCOL * static_cast<double>(t.DX);

  ModelCurve curve;
  if (has_model) curve = model_curve(model, xmax);

  double ytop = 0.0;
  for (std::size_t L = 0; L < 20; ++L) {
    // Classes without pairs and non-finite values are left out so they cannot set the scale.
    if (g.NP[L] > 0 && g.LAGINC > 0 && std::isfinite(g.GAM[L])) ytop = std::max(ytop, static_cast<double>(g.GAM[L]));
  }
  if (std::isfinite(v.variance)) ytop = std::max(ytop, static_cast<double>(v.variance));
  if (has_model) {
    for (const double y : curve.gamma) {
      if (std::isfinite(y)) ytop = std::max(ytop, y);
    }
  }
  // Y divides by ytop, so a field with nothing above 0 gets a unit scale.
  if (!(ytop > 0.0)) ytop = 1.0;
  // Headroom: the largest value is drawn at 1/1.12, about 89 percent, of the plot height.
  ytop *= 1.12;

  const double ML = 64;
  const double MT = 56;
  const double PW = 400;
  const double PH = 220;
  const double W = ML + PW + 28;
  // The height grows by 18 per legend entry; the variance entry is always counted. With all three,
  // H is 388 and the last legend baseline is at 374.
  const double H = MT + PH + 54 + 18.0 * ((g.LAGINC > 0 ? 1 : 0) + 1 + (has_model ? 1 : 0)) + 4;
  auto X = [&](double h) { return ML + h / xmax * PW; };
  // SVG y grows downwards, so 0 maps to the bottom edge at 276 and ytop to the top edge at 56.
  auto Y = [&](double y) { return MT + PH - y / ytop * PH; };

  std::string out;
  svg_open(out, W, H, "Variogram of " + field_title(v));
  text(out, ML, 22, "title", "start", field_title(v) + ": variogram");
  if (g.LAGINC > 0) {
    text(out, ML, 40, "sub", "start",
         "along the rows: class L at a lag of L x " + std::to_string(g.LAGINC) + " column" + (g.LAGINC > 1 ? "s" : "") +
             " = L x " + num(static_cast<float>(lag_unit)));
  } else {
    text(out, ML, 40, "sub", "start", "fewer than 20 columns: no lag classes (every class is 0)");
  }
  variogram_axes(out, ML, MT, PW, PH, xmax, ytop, X, Y);

  if (std::isfinite(v.variance)) {
    line(out, ML, Y(v.variance), ML + PW, Y(v.variance), "stroke=\"#888\" stroke-dasharray=\"5 4\"");
  }
  if (has_model) draw_model(out, curve, X, Y);
  if (g.LAGINC > 0) {
    out += "<polyline fill=\"none\" stroke=\"#1f4e99\" stroke-width=\"1\" points=\"";
    for (int32_t L = 1; L <= 20; ++L) {
      const auto k = static_cast<std::size_t>(L - 1);
      // Empty classes are skipped, so the line joins the neighbours on either side directly.
      if (g.NP[k] > 0) add(out, "%.2f,%.2f ", X(L * lag_unit), Y(g.GAM[k]));
    }
    out += "\"/>\n<g id=\"experimental\">\n";
    for (int32_t L = 1; L <= 20; ++L) {
      const auto k = static_cast<std::size_t>(L - 1);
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
    text(out, ML + 30, ly, "small", "start",
         std::string(v.stage == Stage::PairSum ? "model of the sum" : "variogram model") + ": nugget " +
             num(model.NUGGET) + ", sill " + num(model.SILL) + ", range " + num(model.RANGE) +
             (model.RATIO != 1.0f ? ", anisotropy ratio " + num(model.RATIO) : std::string()));
  }
  out += "</svg>\n";
  return out;
}

}  // namespace pictures

// Finds the model that belongs to a view and copies it to m. Returns false and leaves m untouched
// for other stages, a variable outside 1..MAXVAR or a pair that is not found.
bool field_model(const Deck& t, const StageView& v, VarModel& m) {
  if (v.stage == Stage::Conditioned) {
    if (v.var < 1 || v.var > MAXVAR) return false;
    m = t.VMODEL[static_cast<std::size_t>(v.var - 1)];
    return true;
  }
  if (v.stage == Stage::PairSum) {
    // Pairs are numbered in the order the loops over I < J meet them.
    int32_t P = 0;
    // NVAR is clamped so that a bad count cannot run the pair number beyond the pairs of MAXVAR
    // variables.
    for (int32_t I = 1; I <= std::clamp(t.NVAR, 0, MAXVAR); ++I) {
      for (int32_t J = I + 1; J <= std::clamp(t.NVAR, 0, MAXVAR); ++J) {
        ++P;
        // With three variables, pairs (1,2), (1,3) and (2,3) get P 1, 2 and 3. Since I < J, a view
        // naming the pair in reverse order finds no model.
        if (I == v.var && J == v.var2) {
          m = t.PMODEL[static_cast<std::size_t>(P - 1)];
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace bandsim
