// The colour map of a field: its nodes as cells, the grid axes, the
// conditioning data and test locations, and the colour bar.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/pictures/pictures.hpp"
#include "bandsim/report/report.hpp"
#include "svg.hpp"

namespace bandsim::pictures {

namespace {

// The value of datum i for a field, false when it is missing there.
bool datum_value(const Deck& t, const StageView& v, int32_t i, float& value) {
  // The sum needs both variables: when either is missing the datum counts as missing, and value is
  // left as it was. With 1.2 and 0.3 the marker carries 1.5, which compares with the summed field
  // under it.
  if (v.stage == Stage::PairSum) {
    if (datum_missing(t, i, v.var) || datum_missing(t, i, v.var2)) return false;
    value = t.cval(i, v.var) + t.cval(i, v.var2);
    return true;
  }
  if (datum_missing(t, i, v.var)) return false;
  value = t.cval(i, v.var);
  return true;
}

}  // namespace

// Turns a field of a single run into a MapPicture and leaves the drawing to the overload below,
// which the maps of an ensemble use too. The picture points at the nodes of f without copying
// them.
std::string map_svg(const Deck& t, const FieldRecord& f) {
  const StageView& v = f.view;
  // Sums of pairs count as conditioned, so they show the data and the test locations. For other
  // stages both counts become 0 and the two loops below do nothing.
  const bool conditioned = v.stage == Stage::Conditioned || v.stage == Stage::PairSum;
  const int32_t ndata = conditioned ? std::clamp(t.NDATA, 0, MAXDATA) : 0;
  const int32_t ntest = conditioned ? std::clamp(t.NTEST, 0, MAXTEST) : 0;

  MapPicture m;
  m.title = field_title(v);
  m.subtitle = "mean " + trimmed(fmt_e(v.mean, 15, 3)) + ", variance " + trimmed(fmt_e(v.variance, 15, 3)) + "; " +
               std::to_string(t.NROW) + " rows x " + std::to_string(t.NCOL) + " columns, row 1 north, column 1 west";
  m.set_grid(t);
  m.Z = &f.Z;
  m.conditioned = conditioned;
  for (int32_t i = 1; i <= ndata; ++i) {
    MapPicture::Datum d = MapPicture::datum_of(t, i);
    // The value is filled in through the reference; when the result is false the datum is still
    // added, because a missing one is drawn as a hollow marker.
    d.present = datum_value(t, v, i, d.value);
    m.data.push_back(d);
  }
  m.missing_legend = t.undersampled();
  for (int32_t i = 1; i <= ntest; ++i) {
    m.tests.push_back(MapPicture::test_of(t, i));
  }
  return map_svg(m);
}

// The layout is settled first, since the outer size must be known when the SVG is opened. What is
// written later covers what came before: cells, axes, lines to given locations, data, test
// locations. m.Z must point at a field that fits NROW and NCOL.
std::string map_svg(const MapPicture& m) {
  const bool conditioned = m.conditioned;
  const auto ndata = static_cast<int32_t>(m.data.size());
  const auto ntest = static_cast<int32_t>(m.tests.size());
  auto z_of = [&](int32_t r, int32_t c) { return (*m.Z)[static_cast<std::size_t>(node_index(r, c))]; };

  const double dx = m.DX;
  const double dy = m.DY;
  const double width_units = m.NCOL * dx;
  const double height_units = m.NROW * dy;
  const double box = 480.0;
  // One scale for both directions keeps the cells in proportion, and the longer side fills the box
  // of 480. A grid of 1000 by 500 units gets a scale of 0.48 and is drawn 480 by 240. Widths and
  // heights of 0 would make this a division by 0.
  const double scale = std::min(box / width_units, box / height_units);
  const double pw = width_units * scale;
  const double ph = height_units * scale;

  const double ML = 78.0;  // north labels
  const double MT = 72.0;  // title, subtitle, column numbers
  const double bar_x = ML + pw + 44.0;
  const double bar_w = 18.0;
  // The bar keeps at least 240 pixels so that its labels do not crowd beside a low, wide map;
  // content_h below takes the larger of the two heights.
  const double bar_h = std::clamp(ph, 240.0, 360.0);
  const double xmin = m.XMIN;
  const double ymax = m.YMAX;
  // X and Y place coordinates, while col_x and row_y place the centre of a column or row by its
  // number from 1. Y subtracts from ymax because north is up while SVG counts downwards.
  auto X = [&](double east) { return ML + (east - xmin) * scale; };
  auto Y = [&](double north) { return MT + (ymax - north) * scale; };
  auto col_x = [&](double c) { return ML + (c - 0.5) * dx * scale; };
  auto row_y = [&](double r) { return MT + (r - 0.5) * dy * scale; };
  // A location as given less than a twentieth of a pixel from the centre of
  // its node counts as the same point.
  auto offset = [&](const MapPicture::Location& p) {
    return std::hypot(X(p.east) - col_x(p.node.col), Y(p.north) - row_y(p.node.row)) >= 0.05;
  };
  // Must be known before the size is fixed, since one displaced location is enough to add a second
  // legend line and its width.
  bool any_offset = false;
  if (conditioned) {
    for (const MapPicture::Datum& d : m.data) any_offset = any_offset || offset(d);
    for (const MapPicture::Test& p : m.tests) any_offset = any_offset || offset(p);
  }
  const std::string offset_legend =
      "markers stand on the node whose value they carry; line and dot: the location as given";

  const std::string& title = m.title;
  const std::string& subtitle = m.subtitle;
  const double legend_w = conditioned ? m.legend_w : 0.0;
  // The width is the largest need among the colour bar with its labels, the title, the subtitle,
  // the legend and the note on displaced markers, so that none of them is cut off.
  const double W =
      std::max({bar_x + bar_w + 96.0, ML + text_width(title, 16.5) + 16.0, ML + text_width(subtitle, 12.0) + 16.0,
                ML + legend_w, any_offset ? ML + 30.0 + text_width(offset_legend, 11.0) + 16.0 : 0.0});
  // Below the map: the east axis; beside it the colour bar and its labels.
  const double content_h = std::max(ph + 46.0, bar_h + 8.0);
  const int legend_lines = conditioned ? (any_offset ? 2 : 1) : 0;
  const double H = MT + content_h + 22.0 * legend_lines + 6.0;

  double lo = 0.0;
  double hi = 0.0;
  // A fixed scale is taken from the picture, whatever the field holds; otherwise the colours
  // stretch over the field's own range.
  if (m.fixed_scale) {
    lo = m.scale_lo;
    hi = m.scale_hi;
  } else {
    field_range(m.NROW, m.NCOL, *m.Z, lo, hi);
  }
  const bool flat = !(hi > lo);
  auto colour_of = [&](double z) {
    // Tested before the scale is applied, so that a node without a finite value turns grey and
    // does not pass through the division. A flat field gets the middle colour, which avoids
    // dividing by 0.
    if (!std::isfinite(z)) return std::string("#999999");
    return viridis(flat ? 0.5 : (z - lo) / (hi - lo));
  };
  auto datum_fill = [&](float value) {
    switch (m.fill) {
      case MapPicture::Fill::Above:
        // Strictly above: with a threshold of 5, a datum of 5 takes the colour of lo and one of
        // 5.1 that of hi. On a probability map these are the colours of 0 and 1.
        return colour_of(value > m.threshold ? hi : lo);
      case MapPicture::Fill::Plain:
        return std::string("#fff");
      case MapPicture::Fill::Value:
        break;
    }
    return colour_of(value);
  };

  std::string out;
  svg_open(out, W, H, "Map of " + title);
  text(out, ML, 22, "title", "start", title);
  text(out, ML, 40, "sub", "start", subtitle);

  // Cells, row 1 at the top (north), column 1 at the left (west).
  out += "<g id=\"cells\" shape-rendering=\"crispEdges\">\n";
  // The cells go first so that the frame, the ticks and the markers lie over them.
  for (int32_t r = 1; r <= m.NROW; ++r) {
    for (int32_t c = 1; c <= m.NCOL; ++c) {
      add(out, "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"/>\n",
          px(ML + (c - 1) * dx * scale).c_str(), px(MT + (r - 1) * dy * scale).c_str(), px(dx * scale).c_str(),
          px(dy * scale).c_str(), colour_of(z_of(r, c)).c_str());
    }
  }
  out += "</g>\n";
  add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#333\"/>\n", ML, MT, pw,
      ph);

  // East axis below, north axis on the left, in grid coordinates.
  const Ticks te = nice_ticks(xmin, xmin + width_units, std::max(2, static_cast<int>(pw / 80.0)));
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
  // The same col_x that places the cells' centres is handed over here, so the numbers stand over
  // their columns. The rows below do likewise with row_y.
  for (const int32_t c : spaced(index_ticks(m.NCOL), col_x, 22.0)) {
    const double x = col_x(c);
    line(out, x, MT - 4, x, MT, "stroke=\"#333\"");
    text(out, x, MT - 8, "small", "middle", std::to_string(c));
  }
  text(out, ML + pw + 6, MT - 8, "small", "start", "row");
  for (const int32_t r : spaced(index_ticks(m.NROW), row_y, 14.0)) {
    const double y = row_y(r);
    line(out, ML + pw, y, ML + pw + 4, y, "stroke=\"#333\"");
    text(out, ML + pw + 6, y + 4, "small", "start", std::to_string(r));
  }

  // Data and test locations, clipped to the map. Each marker stands on the
  // centre of the node whose value it carries; where the location as given
  // lies elsewhere, a thin line with a dot at its end leads there from the
  // marker (drawn first, so that the marker covers its start).
  if (conditioned) {
    auto centre_x = [&](const Node& n) { return col_x(n.col); };
    auto centre_y = [&](const Node& n) { return row_y(n.row); };
    auto node_text = [](const MapPicture::Location& p) {
      return "node row " + std::to_string(p.node.row) + ", column " + std::to_string(p.node.col) + " (east " +
             num(p.node_east) + ", north " + num(p.node_north) + ")";
    };
    // The three groups that follow refer to this clip path by its id, so it has to keep that name.
    add(out, "<clipPath id=\"area\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/></clipPath>\n", ML, MT,
        pw, ph);
    out += "<g id=\"offsets\" clip-path=\"url(#area)\">\n";
    auto offset_line = [&](const char* what, int32_t i, const MapPicture::Location& p) {
      const double x0 = centre_x(p.node);
      const double y0 = centre_y(p.node);
      const double x1 = X(p.east);
      const double y1 = Y(p.north);
      add(out, "<g class=\"offset\"><title>%s %d: given at east %s, north %s</title>\n", what, i, num(p.east).c_str(),
          num(p.north).c_str());
      // The line is drawn twice, a wider white one beneath a thin black one, so that it stands out
      // on dark and light cells alike.
      line(out, x0, y0, x1, y1, "stroke=\"#fff\" stroke-width=\"2.6\"");
      line(out, x0, y0, x1, y1, "stroke=\"#000\" stroke-width=\"1\"");
      add(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"1.8\" fill=\"#000\" stroke=\"#fff\" stroke-width=\"0.8\"/></g>\n",
          x1, y1);
    };
    // i counts from 1 and is the number shown in the tooltip, so the order of m.data must be that
    // of the deck.
    for (int32_t i = 1; i <= ndata; ++i) {
      const MapPicture::Datum& d = m.data[static_cast<std::size_t>(i - 1)];
      if (offset(d)) offset_line("datum", i, d);
    }
    for (int32_t i = 1; i <= ntest; ++i) {
      const MapPicture::Test& p = m.tests[static_cast<std::size_t>(i - 1)];
      if (offset(p)) offset_line("test location", i, p);
    }
    out += "</g>\n<g id=\"data\" clip-path=\"url(#area)\">\n";
    for (int32_t i = 1; i <= ndata; ++i) {
      const MapPicture::Datum& d = m.data[static_cast<std::size_t>(i - 1)];
      const double x = centre_x(d.node);
      const double y = centre_y(d.node);
      const float value = d.value;
      const std::string where = "east " + num(d.east) + ", north " + num(d.north);
      const std::string at = node_text(d);
      // A white disc of radius 6.5 lies under the coloured one of 4.8, since the fill may equal
      // the colour of the cell around it.
      if (d.present) {
        add(out,
            "<g class=\"datum\"><title>datum %d: %s, value %s; %s</title><circle cx=\"%.2f\" cy=\"%.2f\" r=\"6.5\" "
            "fill=\"#fff\"/><circle cx=\"%.2f\" cy=\"%.2f\" r=\"4.8\" fill=\"%s\" stroke=\"#000\" "
            "stroke-width=\"1.2\"/></g>\n",
            i, where.c_str(), num(value).c_str(), at.c_str(), x, y, x, y, datum_fill(value).c_str());
      } else {
        // A missing datum is left hollow, so that the node's colour shows through, and the dashes
        // match the legend's sign for it.
        add(out,
            "<g class=\"missing\"><title>datum %d: %s, value missing; %s</title><circle cx=\"%.2f\" cy=\"%.2f\" "
            "r=\"4.8\" fill=\"none\" stroke=\"#fff\" stroke-width=\"3\"/><circle cx=\"%.2f\" cy=\"%.2f\" "
            "r=\"4.8\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\" stroke-dasharray=\"2 2\"/></g>\n",
            i, where.c_str(), at.c_str(), x, y, x, y);
      }
    }
    out += "</g>\n<g id=\"tests\" clip-path=\"url(#area)\">\n";
    for (int32_t i = 1; i <= ntest; ++i) {
      const MapPicture::Test& p = m.tests[static_cast<std::size_t>(i - 1)];
      const double x = centre_x(p.node);
      const double y = centre_y(p.node);
      add(out, "<g class=\"test\"><title>test location %d: east %s, north %s; %s</title>\n", i, num(p.east).c_str(),
          num(p.north).c_str(), node_text(p).c_str());
      // Both white arms are drawn before the black ones. Finishing one arm in both colours first
      // would let the white of the second cut through the black of the first.
      for (const char* pen : {"stroke=\"#fff\" stroke-width=\"4.5\"", "stroke=\"#000\" stroke-width=\"2\""}) {
        line(out, x - 6, y, x + 6, y, pen);
        line(out, x, y - 6, x, y + 6, pen);
      }
      // The white outline is painted before the letters, so it frames the label without eating
      // into it.
      add(out,
          "<text x=\"%.2f\" y=\"%.2f\" class=\"small\" font-weight=\"bold\" stroke=\"#fff\" stroke-width=\"3\" "
          "paint-order=\"stroke\">T%d</text></g>\n",
          x + 7, y - 6, i);
    }
    out += "</g>\n";
  }

  // Colour bar: low values at the bottom.
  out += "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
  // The stops are spread evenly from 0 to 1, hence the division by one less than their number. The
  // gradient runs from y = 1 to y = 0, which puts the first colour at the bottom.
  for (std::size_t i = 0; i < VIRIDIS.size(); ++i) {
    add(out, "<stop offset=\"%.4f\" stop-color=\"%s\"/>\n",
        static_cast<double>(i) / static_cast<double>(VIRIDIS.size() - 1), hex_colour(VIRIDIS[i]).c_str());
  }
  out += "</linearGradient></defs>\n";
  // 16 pixels are kept free at either end for the max and min labels, so a bar_h of 240 gives a
  // bar 208 high.
  const double bar_top = MT + 16;
  const double bar_bottom = bar_top + bar_h - 32;
  // A flat field has no range to divide by, so the bar becomes a single colour with the one value
  // beside its middle.
  if (flat) {
    add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" stroke=\"#333\"/>\n", bar_x,
        bar_top, bar_w, bar_bottom - bar_top, colour_of(lo).c_str());
    text(out, bar_x + bar_w + 6, (bar_top + bar_bottom) / 2 + 4, "tick", "start", num(static_cast<float>(lo)));
  } else {
    add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#scale)\" stroke=\"#333\"/>\n",
        bar_x, bar_top, bar_w, bar_bottom - bar_top);
    const Ticks tv = nice_ticks(lo, hi, 6);
    for (const double z : tv.at) {
      // lo falls on the bottom edge and hi on the top; the halfway value falls in the middle.
      const double y = bar_bottom - (z - lo) / (hi - lo) * (bar_bottom - bar_top);
      line(out, bar_x + bar_w, y, bar_x + bar_w + 5, y, "stroke=\"#333\"");
      text(out, bar_x + bar_w + 8, y + 4, "tick", "start", tick_label(z, tv.decimals));
    }
    // With a fixed scale the ends are not the extremes of the field, so they must not be labelled
    // max and min.
    if (!m.fixed_scale) {
      text(out, bar_x, bar_top - 6, "small", "start", "max " + num(static_cast<float>(hi)));
      text(out, bar_x, bar_bottom + 16, "small", "start", "min " + num(static_cast<float>(lo)));
    }
  }
  text(out, bar_x, MT - 8, "small", "start", m.scale_label);

  if (conditioned) {
    const double y = MT + content_h + 12;
    double x = ML;
    // The sample matches datum_fill: white where the data are drawn plain, otherwise the middle of
    // the scale, standing for any value.
    add(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.8\" fill=\"%s\" stroke=\"#000\" stroke-width=\"1.2\"/>\n", x + 5,
        y - 4, m.fill == MapPicture::Fill::Plain ? "#fff" : viridis(0.5).c_str());
    text(out, x + 15, y, "small", "start", m.datum_legend);
    // x moves on by the width the caller reserved for the text, so a longer datum_legend needs a
    // larger datum_legend_w or the next entry would overlap it.
    x += m.datum_legend_w;
    if (m.missing_legend) {
      add(out,
          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.8\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\" "
          "stroke-dasharray=\"2 2\"/>\n",
          x + 5, y - 4);
      text(out, x + 15, y, "small", "start", "missing value");
      x += 110;
    }
    // The last entry of this row, so x is not moved on after it.
    if (ntest > 0) {
      line(out, x - 1, y - 4, x + 11, y - 4, "stroke=\"#000\" stroke-width=\"2\"");
      line(out, x + 5, y - 10, x + 5, y + 2, "stroke=\"#000\" stroke-width=\"2\"");
      text(out, x + 15, y, "small", "start", "test location");
    }
    // The second row lies 22 below the first, the same step that legend_lines adds to the height
    // for it.
    if (any_offset) {
      const double y2 = y + 22.0;
      line(out, ML, y2 - 4, ML + 18, y2 - 4, "stroke=\"#000\" stroke-width=\"1\"");
      add(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.8\" fill=\"#000\"/>\n", ML + 18, y2 - 4);
      text(out, ML + 30, y2, "small", "start", offset_legend);
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace bandsim::pictures
