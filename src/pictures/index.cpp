// index.html, showing the pictures of every field in report order, and
// the writing of the pictures.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/report/report.hpp"
#include "svg.hpp"

namespace bandsim {

namespace {

using namespace pictures;

// key is escaped here but value_html goes in as it is, so that callers can pass markup such as
// &times;. Text that comes from the input must therefore go through esc before the call.
void row(std::string& s, const std::string& key, const std::string& value_html) {
  s += "<tr><th scope=\"row\">" + esc(key) + "</th><td>" + value_html + "</td></tr>\n";
}

// With ensemble not null, index.html of an ensemble run: that section
// after the fields'.
std::string index_html(const Deck& t, bool singular, const FieldCollection& c, const RunSummary& info,
                       const std::string* ensemble) {
  // The page is built as one string in reading order and nothing is written to disk here. The
  // anchors and file names in it are made from field_stem, as in write_plots, and the two must
  // stay in step.
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>bandsim: " + esc(info.input) + "</title>\n";
  h += "<style>\n"
       "body{font-family:sans-serif;color:#222;margin:24px auto;max-width:1320px;padding:0 16px;line-height:1.4}\n"
       "h1{font-size:24px}h2{font-size:19px;margin:32px 0 4px;border-top:1px solid #ccc;padding-top:16px}\n"
       "table{border-collapse:collapse;margin:8px 0}th,td{text-align:left;padding:3px 12px 3px 0;"
       "vertical-align:top}\n"
       "table.values td,table.values th{text-align:right;padding:3px 10px}\n"
       ".pics{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}\n"
       ".stack{display:flex;flex-direction:column;gap:16px}\n"
       "figure{margin:0}img{display:block;max-width:100%;height:auto;border:1px solid #ddd}\n"
       ".note{color:#555}\n";
  // The rules for warnings and, below, for the ensemble are added only when such a section
  // follows, so a page without them carries no unused style.
  if (!info.warnings.empty()) {
    h += ".warnings{border:2px solid #b35900;background:#fff4e5;padding:0 16px 8px;margin:16px 0}\n"
         ".warnings h2{border:0;margin:12px 0 4px;padding:0;color:#8a4500}\n";
  }
  if (ensemble != nullptr) {
    h += "figcaption{font-size:13px;color:#555;max-width:560px;margin-top:4px}\n"
         ".ensemble{display:grid;grid-template-columns:repeat(auto-fill,minmax(560px,1fr))}\n";
  }
  h += "</style>\n</head>\n<body>\n";
  h += "<h1>bandsim run of " + esc(info.input) + "</h1>\n";
  if (!info.warnings.empty()) {
    h += "<section class=\"warnings\" id=\"warnings\">\n<h2>Warnings</h2>\n<p>What the input makes of the run (the run "
         "went on; they change neither the report nor the exit status):</p>\n<ul>\n";
    // Warnings are plain text and are escaped one by one as they enter the list.
    for (const std::string& w : info.warnings) h += "<li>" + esc(w) + "</li>\n";
    h += "</ul>\n</section>\n";
  }

  h += "<h2 id=\"summary\">Run summary</h2>\n<table>\n";
  row(h, "Input file", esc(info.input));
  row(h, "Variables", std::to_string(t.NVAR));
  // The far edges are narrowed to float so that num prints them in the same manner as the other
  // grid numbers of this row.
  const auto east_end = static_cast<float>(grid_east_end(t));
  const auto north_end = static_cast<float>(grid_north_end(t));
  row(h, "Grid",
      std::to_string(t.NROW) + " rows &times; " + std::to_string(t.NCOL) + " columns, cells of " + esc(num(t.DX)) +
          " (DX) &times; " + esc(num(t.DY)) + " (DY); east " + esc(num(t.XMIN)) + " to " + esc(num(east_end)) +
          ", north " + esc(num(north_end)) + " to " + esc(num(t.YMAX)) +
          "; row 1 is the north row, column 1 the "
          "west column");
  char seed[64];
  // Written without decimals or exponent, so that a large seed can be read as a whole number.
  // snprintf keeps within the buffer.
  std::snprintf(seed, sizeof seed, "%.0f", t.SEED0);
  row(h, "Beginning random seed", seed);
  std::string trans;
  if (t.hermite()) {
    trans = "Hermite polynomial expansion (ten coefficients per variable)";
  } else {
    trans = "linear";
    // The first variable follows a colon and the later ones a semicolon. The count is held to
    // MAXVAR because the three tables read here have no more entries.
    for (int32_t k = 1; k <= std::clamp(t.NVAR, 0, MAXVAR); ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      trans += std::string(k == 1 ? ": " : "; ") + "variable " + std::to_string(k) + " to mean " + num(t.TMEAN[i]) +
               ", variance " + num(t.TVAR[i]) + ", noise variance " + num(t.VNOISE[i]);
    }
  }
  row(h, "Transformation", esc(trans));
  std::string cond;
  // The text grows by clauses: the number of data first, then a note on missing values, then the
  // early stop when the matrix was singular. The last explains to a reader why no conditioned
  // pictures follow.
  if (!t.conditioned()) {
    cond = "none (unconditional run)";
  } else {
    cond = "ordinary co-kriging on " + std::to_string(t.NDATA) + " data";
    if (t.undersampled()) cond += ", some variables under-sampled (a value of 0.0 is missing)";
    if (singular) cond += "; the A-matrix was singular, so the run stopped after the unconditional fields";
  }
  row(h, "Conditioning", esc(cond));
  // The row appears for a conditioned run even when the number of test locations is 0.
  if (t.conditioned()) row(h, "Test locations", std::to_string(t.NTEST));
  row(h, "Options", esc(info.options.empty() ? std::string("none") : info.options));
  h += "</table>\n";

  h += "<p>Pictures in the order of the report:</p>\n<ol>\n";
  for (int32_t i = 0; i < c.count; ++i) {
    // The link's target is the stem, which the heading of the field's section below uses as its
    // id. A change to one must be made to the other.
    const StageView& v = c.fields[static_cast<std::size_t>(i)].view;
    h += "<li><a href=\"#" + esc(field_stem(v)) + "\">" + esc(field_title(v)) + "</a></li>\n";
  }
  if (ensemble != nullptr) h += "<li><a href=\"#ensemble\">Ensemble summaries</a></li>\n";
  h += "</ol>\n";

  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& f = c.fields[static_cast<std::size_t>(i)];
    const StageView& v = f.view;
    const std::string stem = esc(field_stem(v));
    const std::string title = esc(field_title(v));
    h += "<section>\n<h2 id=\"" + stem + "\">" + std::to_string(i + 1) + ". " + title + "</h2>\n";
    // The same format as in the subtitle of the field's map, so the two places show the same
    // digits.
    h += "<p>Mean " + esc(trimmed(fmt_e(v.mean, 15, 3))) + ", variance " + esc(trimmed(fmt_e(v.variance, 15, 3))) +
         " (as printed on the variogram page).</p>\n";
    // The three names are the stem with "_map.svg", "_hist.svg" and "_vario.svg", the endings
    // write_plots gives its files. They are relative, so the page works wherever its directory is
    // moved to.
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
    // One table serves all the variables, so it waits for the end of a run of conditioned fields.
    // In the test above, the end of the collection is checked before the next record is read, so
    // the last field does not look past the count.
    if (last_conditioned && t.lists_tests() && t.NTEST > 0) {
      h += "<h3>Simulated values at the test locations</h3>\n<table class=\"values\">\n<tr><th>test</th>"
           "<th>row</th><th>column</th><th>east</th><th>north</th>";
      // The headings count the variables while the cells below are taken from the conditioned
      // fields in collection order. The columns agree when there is one such field for each
      // variable, in the order of their numbers.
      for (int32_t k = 1; k <= std::clamp(t.NVAR, 0, MAXVAR); ++k) h += "<th>variable " + std::to_string(k) + "</th>";
      h += "</tr>\n";
      for (int32_t j = 1; j <= std::clamp(t.NTEST, 0, MAXTEST); ++j) {
        const float xt = t.XTEST[static_cast<std::size_t>(j - 1)];
        const float yt = t.YTEST[static_cast<std::size_t>(j - 1)];
        // The value shown is that of the node found for the location, without interpolation. Row
        // and column name that node, while east and north are the location as given. The number
        // after T is the one beside the marker on the map.
        const Node n = node_of(t, xt, yt);
        h += "<tr><td>T" + std::to_string(j) + "</td><td>" + std::to_string(n.row) + "</td><td>" +
             std::to_string(n.col) + "</td><td>" + esc(trimmed(fmt_f(xt, 10, 3))) + "</td><td>" +
             esc(trimmed(fmt_f(yt, 10, 3))) + "</td>";
        for (int32_t k = 0; k < c.count; ++k) {
          const FieldRecord& g = c.fields[static_cast<std::size_t>(k)];
          // Fields of other stages, such as sums of pairs, are passed over and get no cell.
          if (g.view.stage == Stage::Conditioned) h += "<td>" + esc(trimmed(fmt_f(g.z(n.row, n.col), 10, 3))) + "</td>";
        }
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    h += "</section>\n";
  }
  // The note is held back when an ensemble section follows, since the page then does have
  // something to show.
  if (c.count == 0 && ensemble == nullptr) h += "<p class=\"note\">The run reported no field.</p>\n";
  // The section is finished markup from ensemble_index_section and goes in unescaped.
  if (ensemble != nullptr) h += *ensemble;
  h += "<p class=\"note\">Written by bandsim. Colour scale: viridis, low values dark, high values yellow.</p>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace

// The form for a run without an ensemble; a null pointer leaves out all that belongs to one.
std::vector<std::string> write_plots(const Deck& t, bool singular, const FieldCollection& c, const RunSummary& info,
                                     const std::string& dir) {
  return write_plots(t, singular, c, info, dir, nullptr);
}

// The order matters: the checks come first, then the old index.html is removed, then the pictures
// are written, and the new index.html comes last. A run that breaks off between them does not
// leave an earlier page beside a half-written set.
std::vector<std::string> write_plots(const Deck& t, bool singular, const FieldCollection& c, const RunSummary& info,
                                     const std::string& dir, const EnsembleSummary* ensemble) {
  const Deck& d = t;
  // The assertion states what the caller must have ensured. It is compiled out when NDEBUG is
  // defined, so the loops elsewhere clamp their counts themselves.
  assert(d.fits_tables());
  if (!cells_drawable(t)) throw Failure("the pictures need cells of positive size");
  // The section is made first: a summary that does not fit the deck stops
  // the pictures before any is written.
  std::string section;
  if (ensemble != nullptr) section = ensemble_index_section(d, *ensemble);
  remove_output_file(dir, "index.html");

  std::vector<std::string> written;
  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& r = c.fields[static_cast<std::size_t>(i)];
    // index_html forms the same stem from the same record, which is how its links find these
    // files.
    const std::string stem = field_stem(r.view);
    write_output_file(dir, stem + "_map.svg", map_svg(t, r));
    written.push_back(stem + "_map.svg");
    write_output_file(dir, stem + "_hist.svg", hist_svg(t, r));
    written.push_back(stem + "_hist.svg");
    write_output_file(dir, stem + "_vario.svg", vario_svg(t, r));
    written.push_back(stem + "_vario.svg");
  }
  if (ensemble != nullptr) {
    // The returned list is a temporary that ends with the loop, so its strings can be moved from.
    // It is planned again from the same deck and summary as the section above, so both use the
    // same names.
    for (std::string& name : write_ensemble_plots(d, *ensemble, dir)) written.push_back(std::move(name));
  }
  // A null pointer, and not an empty string, tells index_html that there is no ensemble. section
  // is a local that outlives the call.
  write_output_file(dir, "index.html", index_html(t, singular, c, info, ensemble != nullptr ? &section : nullptr));
  written.push_back("index.html");
  return written;
}

// Foretells the failure of write_plots by the same test, cells_drawable, so that the user learns
// of it from the input before the run has spent its time. If the condition there changes, it must
// change here too.
void plot_warnings(const Deck& d, std::string_view file, Warnings& w) {
  if (cells_drawable(d)) return;
  // The negated comparison also catches a DX that is not a number. When both sizes are bad, DX
  // alone is named; when DX is in order, the fault is put down to DY.
  const bool x = !(d.DX > 0.0f);
  WarningText t = warning_at(file, x ? d.lines.DX : d.lines.DY);
  t << "the cell size in " << (x ? "X (DX)" : "Y (DY)") << " is " << (x ? d.DX : d.DY)
    << ", not above 0: --plots cannot draw pictures of such cells, so the run will stop with an error after its "
       "report, with no picture written";
  w.add(t.view());
}

// ensemble_plan runs before any markup is made, so a summary that does not fit the deck, or cells
// without a positive size, end in its exception and not in half a section.
std::string ensemble_index_section(const Deck& d, const EnsembleSummary& s) {
  const std::vector<EnsemblePicture> plan = ensemble_plan(d, s);
  std::string h;
  h += "<section>\n<h2 id=\"ensemble\">Ensemble of " + std::to_string(s.count) +
       (s.count == 1 ? " realisation" : " realisations") + "</h2>\n<table>\n";
  const std::string numbers = s.count == 1 ? std::to_string(s.first)
                                           : std::to_string(s.first) + " to " + std::to_string(s.first + (s.count - 1));
  // The numbers are escaped as text, and the count is appended as plain digits.
  row(h, "Realisations", esc(numbers) + " (N = " + std::to_string(s.count) + ")");
  row(h, "Field summarised",
      std::string("the ") + (s.conditioned ? "conditioned" : "transformed") + " field of each realisation");
  std::string quantiles;
  // The quantiles appear as they were given, not reformatted. They are joined first and escaped
  // together in the row.
  for (const std::string& q : s.request.quantile_text) quantiles += (quantiles.empty() ? "" : ", ") + q;
  row(h, "Quantiles", esc(quantiles.empty() ? std::string("none") : quantiles));
  std::string thresholds;
  // A variable number of 0 marks a threshold that applies to every variable. A threshold without a
  // text shows its number through num, as threshold_text does in the picture's title.
  for (const EnsembleRequest::Threshold& t : s.request.thresholds) {
    thresholds += (thresholds.empty() ? "" : "; ") + (t.text.empty() ? num(t.value) : t.text) +
                  (t.var == 0 ? std::string(" (every variable)") : " (variable " + std::to_string(t.var) + ")");
  }
  row(h, "Exceedance thresholds", esc(thresholds.empty() ? std::string("none") : thresholds));
  h += "</table>\n";
  h += "<p class=\"note\">In this method the variables are simulated independently, the field is isotropic whatever "
       "the model's anisotropy and every realisation is rescaled to the target mean and variance, so these summaries "
       "are not the uncertainty that co-kriging describes: see <em>The classic method's statistics</em> in the "
       "README. For uncertainty use the field engine, <code>bandsim simulate</code>.</p>\n";

  // Variables count from 1, so 0 means that no block is open yet. This works because the plan
  // keeps the pictures of a variable together; a mixed order would repeat headings and ids.
  int32_t var = 0;
  for (const EnsemblePicture& p : plan) {
    if (p.var != var) {
      // A change of variable closes the block before it. With two variables, one block is closed
      // here and the last one after the loop.
      if (var != 0) h += "</div>\n";
      var = p.var;
      const VariableSummary& v = s.vars[static_cast<std::size_t>(var - 1)];
      h += "<h3 id=\"ensemble_var" + std::to_string(var) + "\">Variable " + std::to_string(var) + "</h3>\n";
      h += "<p>Mean of the realisations: " + esc(num(v.of_mean.mean)) + " on average, 5 to 95 % " +
           esc(num(v.of_mean.p05)) + " to " + esc(num(v.of_mean.p95)) + "; variance: " + esc(num(v.of_variance.mean)) +
           " on average, 5 to 95 % " + esc(num(v.of_variance.p05)) + " to " + esc(num(v.of_variance.p95)) +
           " (as the variogram page computes them).</p>\n";
      h += "<div class=\"pics ensemble\">\n";
    }
    h += "<figure><img src=\"" + esc(p.file) + "\" alt=\"" + esc(p.title) + "\">";
    // Of the pictures in the plan, the histogram reproduction alone has a caption, saying what
    // target it is compared with.
    if (p.kind == EnsemblePicture::Kind::Cdf) h += "<figcaption>" + esc(target_caption(d, p.var)) + "</figcaption>";
    h += "</figure>\n";
  }
  // An empty plan has opened no block, so there is none to close.
  if (var != 0) h += "</div>\n";
  h += "</section>\n";
  return h;
}

}  // namespace bandsim
