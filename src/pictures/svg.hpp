// What the picture files share: the SVG writer, text and number helpers,
// axes and the colour table. Private to src/pictures.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/grid.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/pictures/svg.hpp"

namespace bandsim::pictures {

// ---- text (svg.cpp) -----------------------------------------------------------

// "Variable 1, raw field", "Sum of conditioned variables 1 and 2", ...
std::string field_title(const StageView& v);

// ---- axes (axes.cpp) --------------------------------------------------------------

// The variogram model along the rows from 0 to xmax: the origin, a point
// just past it that shows the nugget as a jump, then even steps.
struct ModelCurve {
  static constexpr int kSteps = 200;
  std::array<double, kSteps + 2> h{};
  std::array<double, kSteps + 2> gamma{};
};
ModelCurve model_curve(const VarModel& m, double xmax);  // variogram.cpp

// The model curve as a red polyline; X and Y map values to the page.
template <typename XF, typename YF>
void draw_model(std::string& out, const ModelCurve& c, XF X, YF Y) {
  out += "<polyline id=\"model\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"";
  for (std::size_t i = 0; i < c.h.size(); ++i) {
    if (!std::isfinite(c.gamma[i])) continue;
    add(out, "%.2f,%.2f ", X(c.h[i]), Y(c.gamma[i]));
  }
  out += "\"/>\n";
}

// The frame of a variogram plot: lag distance 0..xmax, semivariogram 0..ytop.
template <typename XF, typename YF>
void variogram_axes(std::string& out, double ML, double MT, double PW, double PH, double xmax, double ytop, XF X,
                    YF Y) {
  plot_axes(out, ML, MT, PW, PH, nice_ticks(0, xmax, 6), X, "lag distance (east-west)", nice_ticks(0, ytop, 5), Y,
            "semivariogram");
}

// Integer ticks for row and column numbers: 1 and multiples of the step.
std::vector<int32_t> index_ticks(int32_t n);
// Finite minimum and maximum of a field; lo > hi when it holds none.
void field_range(const Deck& t, const FieldRecord& f, double& lo, double& hi);
// The same of the nodes of an NROW x NCOL grid held as a slab (row fastest).
using NodeValues = std::array<float, MAXROW * MAXCOL>;
void field_range(int32_t NROW, int32_t NCOL, const NodeValues& Z, double& lo, double& hi);

// ---- colour (colour.cpp) ------------------------------------------------------------

// ---- colour maps (map.cpp) -----------------------------------------------------------

// What a colour map shows: a value per node, and for a conditioned field
// the conditioning data and the test locations.
struct MapPicture {
  // Takes the grid of the deck.
  void set_grid(const Deck& d) {
    NROW = d.NROW;
    NCOL = d.NCOL;
    DX = d.DX;
    DY = d.DY;
    XMIN = d.XMIN;
    YMAX = d.YMAX;
  }

  std::string title;     // first line; "Map of " + title labels the picture
  std::string subtitle;  // second line
  int32_t NROW = 0;
  int32_t NCOL = 0;
  float DX = 0.0f;
  float DY = 0.0f;
  float XMIN = 0.0f;
  float YMAX = 0.0f;
  const NodeValues* Z = nullptr;
  // The colour scale spans the finite values of Z, or [scale_lo, scale_hi].
  bool fixed_scale = false;
  double scale_lo = 0.0;
  double scale_hi = 1.0;
  std::string scale_label = "value";  // above the colour bar

  // Conditioning data and test locations, drawn when conditioned. Each is
  // drawn at the centre of the node whose value it carries (node_of: the
  // node at the point or less than one cell north and west of it, clamped
  // to the grid), with a thin line to the location as given when the two
  // differ.
  bool conditioned = false;
  // A location as given and its node.
  // A location as given, the node whose value it carries and that node's
  // centre as the exports give it.
  struct Location {
    float east = 0.0f;
    float north = 0.0f;
    Node node;
    float node_east = 0.0f;
    float node_north = 0.0f;
    void place(const Deck& d, float e, float n) {
      east = e;
      north = n;
      node = node_of(d, e, n);
      node_east = bandsim::node_east(d, node.col);
      node_north = bandsim::node_north(d, node.row);
    }
  };
  struct Datum : Location {
    bool present = false;  // false: the value is missing (Deck::missing)
    float value = 0.0f;
  };
  std::vector<Datum> data;
  // How a datum is filled: with the colour of its value, with the colour
  // of 1 when its value is above threshold and of 0 otherwise, or white.
  enum class Fill { Value, Above, Plain };
  Fill fill = Fill::Value;
  float threshold = 0.0f;
  std::string datum_legend = "conditioning datum (fill: its value)";
  double datum_legend_w = 230.0;  // advance past that legend entry
  double legend_w = 480.0;        // width the legend line needs
  bool missing_legend = false;    // an under-sampled deck
  using Test = Location;
  std::vector<Test> tests;

  // Datum i and test location i of deck d, each with its node.
  static Datum datum_of(const Deck& d, int32_t i) {
    Datum m;
    m.place(d, d.EAST[static_cast<std::size_t>(i - 1)], d.NORTH[static_cast<std::size_t>(i - 1)]);
    return m;
  }
  static Test test_of(const Deck& d, int32_t i) {
    Test m;
    m.place(d, d.XTEST[static_cast<std::size_t>(i - 1)], d.YTEST[static_cast<std::size_t>(i - 1)]);
    return m;
  }
};
std::string map_svg(const MapPicture& m);

// ---- the pictures of one field ------------------------------------------------------

std::string map_svg(const Deck& t, const FieldRecord& f);    // map.cpp
std::string hist_svg(const Deck& t, const FieldRecord& f);   // histogram.cpp
std::string vario_svg(const Deck& t, const FieldRecord& f);  // variogram.cpp

// A datum is missing for variable k when the deck is under-sampled and its
// value is 0.0 (Deck::missing).
inline bool datum_missing(const Deck& t, int32_t i, int32_t k) { return t.missing(i, k); }

// ---- ensemble pictures ----------------------------------------------------------------

// One picture of an ensemble: what it shows and its file.
struct EnsemblePicture {
  enum class Kind { Mean, Variance, Quantile, Above, Variogram, Cdf };
  Kind kind = Kind::Mean;
  int32_t var = 0;     // 1..nvar
  std::size_t at = 0;  // quantile or exceedance map: index into its vector
  std::string file;    // "ensemble_var1_mean_map.svg"
  std::string title;   // the picture's first line
};
// The pictures of s in the order they are written. Throws Failure when s
// does not fit d or is inconsistent in itself.
std::vector<EnsemblePicture> ensemble_plan(const Deck& d, const EnsembleSummary& s);

// "N realisations (K to K + N - 1) of the conditioned field".
std::string ensemble_span(const EnsembleSummary& s);
std::string ensemble_vario_svg(const Deck& d, const EnsembleSummary& s,
                               const EnsemblePicture& p);  // ensemble_variogram.cpp
std::string ensemble_cdf_svg(const Deck& d, const EnsembleSummary& s,
                             const EnsemblePicture& p);  // ensemble_histogram.cpp
// The legend entry of the n curves of single realisations an ensemble plot
// draws with pen (a line's attributes), at (ML, ly); moves ly to the next
// entry.
void curves_legend(std::string& out, double ML, double& ly, std::size_t n, const char* pen);  // ensemble.cpp

}  // namespace bandsim::pictures
