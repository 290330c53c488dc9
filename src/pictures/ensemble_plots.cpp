// The pictures of an ensemble: which there are and their files, the maps
// of the summaries per node, and the writing of them all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/ensemble/catalogue.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "svg.hpp"

namespace bandsim {

namespace pictures {

namespace {

// prefix and a quantile or threshold as given, made safe for a file name
// (safe_name_text); an empty text is written as '_'.
std::string file_token(const char* prefix, const std::string& text) {
  // Only text goes through safe_name_text; prefix is written as it stands, so a caller must pass
  // one that already fits a file name. An empty text after "q" gives "q_", which keeps the stem
  // from ending in the bare prefix.
  std::string out = prefix;
  out += text.empty() ? std::string("_") : safe_name_text(text);
  return out;
}

// The result refers either to the text kept inside s or to scratch, so both must outlive its use.
// scratch is written only when the threshold came without a text of its own.
const std::string& threshold_text(const EnsembleSummary& s, const VariableSummary& v, std::size_t j,
                                  std::string& scratch) {
  // Two steps of indexing: j counts within the thresholds of this variable, and the entry found
  // there is the position in the request's list, which is shared by the variables.
  const EnsembleRequest::Threshold& t = s.request.thresholds[static_cast<std::size_t>(v.thresholds[j])];
  if (!t.text.empty()) return t.text;
  scratch = num(t.value);
  return scratch;
}

// The map of one summary per node, with the grid and the data of the deck.
MapPicture summary_map(const Deck& d, const EnsembleSummary& s, const EnsemblePicture& p) {
  // Variables count from 1 in a picture and from 0 in s.vars, hence the - 1 here.
  const VariableSummary& v = s.vars[static_cast<std::size_t>(p.var - 1)];
  MapPicture m;
  m.title = p.title;
  m.set_grid(d);
  std::string range;
  switch (p.kind) {
    case EnsemblePicture::Kind::Mean:
      // The picture borrows the field through a pointer into s and copies nothing, so s must
      // outlive m.
      m.Z = &v.mean.Z;
      break;
    case EnsemblePicture::Kind::Variance:
      m.Z = &v.variance.Z;
      m.scale_label = "variance";
      // A variance is not on the scale of the data, so a datum coloured by its value would mislead
      // on this map. Plain makes map_svg draw the data white, and the legend points to the tooltip
      // instead.
      m.fill = MapPicture::Fill::Plain;
      m.datum_legend = "conditioning datum (its value in its tooltip)";
      break;
    case EnsemblePicture::Kind::Quantile:
      m.Z = &v.quantile[p.at].Z;
      break;
    case EnsemblePicture::Kind::Above: {
      m.Z = &v.exceed[p.at].Z;
      // A fixed scale from 0 to 1 lets maps of different thresholds be compared by colour. With it
      // map_svg writes no max and min beside the colour bar, which is why the range found goes
      // into the subtitle below.
      m.fixed_scale = true;
      m.scale_lo = 0.0;
      m.scale_hi = 1.0;
      m.scale_label = "probability";
      m.fill = MapPicture::Fill::Above;
      // map_svg compares each datum with this number, strictly above, and gives it the colour of 1
      // or of 0. The legend text names the same threshold, in the words of the request where there
      // are some.
      m.threshold = s.request.thresholds[static_cast<std::size_t>(v.thresholds[p.at])].value;
      std::string scratch;
      m.datum_legend = "conditioning datum (fill: 1 when above " + threshold_text(s, v, p.at, scratch) + ", else 0)";
      double lo = 0.0;
      double hi = 0.0;
      field_range(d.NROW, d.NCOL, *m.Z, lo, hi);
      // The subtitle names a range only when lo does not exceed hi; otherwise it holds the span
      // alone.
      if (lo <= hi) range = "; probabilities " + short_num(lo) + " to " + short_num(hi);
      break;
    }
    // These two are drawn by functions of their own. Z is not set for them here, so such a picture
    // must not be passed on to map_svg, which reads through that pointer.
    case EnsemblePicture::Kind::Variogram:
    case EnsemblePicture::Kind::Cdf:
      break;
  }
  m.subtitle = ensemble_span(s) + range;
  // The width depends on datum_legend, so it is worked out after the switch. 15 is the step from
  // the marker to its text in map_svg and 14 a gap; the 220 below leaves room for the entries that
  // follow. A text 300 wide gives 329 here and a legend of 549.
  m.datum_legend_w = std::max(230.0, 15.0 + text_width(m.datum_legend, 11.0) + 14.0);
  m.legend_w = std::max(480.0, m.datum_legend_w + 220.0);

  m.conditioned = s.conditioned;
  if (s.conditioned) {
    // The count is held to the size of the deck's tables, so the loop cannot run past MAXDATA, and
    // a negative count gives no pass at all.
    for (int32_t i = 1; i <= std::clamp(d.NDATA, 0, MAXDATA); ++i) {
      MapPicture::Datum datum = MapPicture::datum_of(d, i);
      // Whether a datum is missing is asked for this picture's variable, so one location can be
      // filled on one variable's map and hollow on another's.
      datum.present = !datum_missing(d, i, p.var);
      if (datum.present) datum.value = d.cval(i, p.var);
      m.data.push_back(datum);
    }
    m.missing_legend = d.undersampled();
    for (int32_t i = 1; i <= std::clamp(d.NTEST, 0, MAXTEST); ++i) {
      m.tests.push_back(MapPicture::test_of(d, i));
    }
  }
  return m;
}

}  // namespace

// The last number is the first plus the count less one: 10 realisations from number 5 read "5 to
// 14". A single realisation has a wording of its own, with one number and the singular.
std::string ensemble_span(const EnsembleSummary& s) {
  const std::string field = s.conditioned ? "conditioned" : "transformed";
  if (s.count == 1) return "1 realisation (" + std::to_string(s.first) + ") of the " + field + " field";
  return std::to_string(s.count) + " realisations (" + std::to_string(s.first) + " to " +
         std::to_string(s.first + (s.count - 1)) + ") of the " + field + " fields";
}

// ly is the caller's running baseline. It is moved down by one legend line of 18 here, so the
// caller must not add that step again.
void curves_legend(std::string& out, double ML, double& ly, std::size_t n, const char* pen) {
  line(out, ML + 4, ly - 4, ML + 24, ly - 4, pen);
  text(out, ML + 30, ly, "small", "start",
       n == 1 ? std::string("the first realisation") : "each of the first " + std::to_string(n) + " realisations");
  ly += 18;
}

// Pictures come out grouped by variable: the maps in the catalogue's order, then the variogram,
// then the histogram. ensemble_index_section relies on this grouping when it opens and closes its
// blocks.
std::vector<EnsemblePicture> ensemble_plan(const Deck& d, const EnsembleSummary& s) {
  check_summary(d, s);
  if (!cells_drawable(d)) throw Failure("the pictures need cells of positive size");

  std::vector<EnsemblePicture> plan;
  std::set<std::string> used;
  // The file name is built from the variable, the stem and the suffix, such as
  // "ensemble_var1_mean_map.svg". at is the position in the variable's list of quantiles or
  // thresholds, and 0 for kinds that have one picture per variable.
  auto add_picture = [&](EnsemblePicture::Kind kind, int32_t var, std::size_t at, const std::string& stem,
                         const std::string& suffix, const std::string& title) {
    const std::string prefix = "ensemble_var" + std::to_string(var) + "_";
    std::string file = prefix + stem + suffix;
    // Two texts that read the same once made safe keep apart by number.
    if (used.count(file) != 0) file = prefix + stem + "_" + std::to_string(at + 1) + suffix;
    // The name is recorded as finally chosen, so a later picture is compared with what will really
    // be written.
    used.insert(file);
    plan.push_back(EnsemblePicture{kind, var, at, file, title});
  };
  const EnsembleCatalogue cat = ensemble_catalogue(s.request, s.nvar);
  for (int32_t k = 1; k <= s.nvar; ++k) {
    const VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    const std::string var = "Variable " + std::to_string(k);
    for (const SummaryMapEntry& e : cat.vars[static_cast<std::size_t>(k - 1)]) {
      switch (e.kind) {
        case SummaryMapEntry::Kind::Mean:
          add_picture(EnsemblePicture::Kind::Mean, k, 0, "mean", "_map.svg",
                      var + ", E-type (mean of the realisations)");
          break;
        case SummaryMapEntry::Kind::Variance:
          add_picture(EnsemblePicture::Kind::Variance, k, 0, "variance", "_map.svg",
                      var + (s.conditioned ? ", conditional variance" : ", variance over the realisations"));
          break;
        case SummaryMapEntry::Kind::Quantile:
          add_picture(EnsemblePicture::Kind::Quantile, k, e.at, file_token("q", e.text), "_map.svg",
                      var + ", quantile " + e.text + " of the realisations");
          break;
        case SummaryMapEntry::Kind::Above: {
          std::string scratch;
          // text may refer to scratch, so scratch is declared inside the same braces and lives
          // until add_picture has built its strings.
          const std::string& text = threshold_text(s, v, e.at, scratch);
          add_picture(EnsemblePicture::Kind::Above, k, e.at, file_token("above", text), "_map.svg",
                      var + ", probability of a value above " + text);
          break;
        }
      }
    }
    add_picture(EnsemblePicture::Kind::Variogram, k, 0, "vario", ".svg", var + ": variogram reproduction");
    add_picture(EnsemblePicture::Kind::Cdf, k, 0, "cdf", ".svg", var + ": histogram reproduction");
  }
  return plan;
}

}  // namespace pictures

// The names are returned in the order of writing, which is the order of the plan.
std::vector<std::string> write_ensemble_plots(const Deck& d, const EnsembleSummary& s, const std::string& dir) {
  using namespace pictures;
  std::vector<std::string> written;
  // The plan is complete before the loop begins, so whatever ensemble_plan refuses stops the work
  // before a first file is written.
  for (const EnsemblePicture& p : ensemble_plan(d, s)) {
    switch (p.kind) {
      case EnsemblePicture::Kind::Variogram:
        write_output_file(dir, p.file, ensemble_vario_svg(d, s, p));
        break;
      case EnsemblePicture::Kind::Cdf:
        write_output_file(dir, p.file, ensemble_cdf_svg(d, s, p));
        break;
      // The four kinds of map end here. A new kind that is not a map needs a case of its own
      // above, or it would reach map_svg without a field.
      default:
        write_output_file(dir, p.file, map_svg(summary_map(d, s, p)));
    }
    written.push_back(p.file);
  }
  return written;
}

}  // namespace bandsim
