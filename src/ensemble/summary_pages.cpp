// The report pages of an ensemble.
//
// A summary map is printed as the report prints a field: a histogram page
// (the table of HISTAB), a digit map and its legend, from the classes of
// the field's maps (map_classes), so that a summary map reads exactly like
// the maps of the realisations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/ensemble/catalogue.hpp"
#include "bandsim/ensemble/summary_pages.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

namespace {

// Four decimals, without the padding of the field: 0.05 reads 0.0500 in a title. Probabilities
// that differ only beyond the fourth decimal therefore get the same title.
std::string probability_text(double p) { return trimmed(fmt_f(p, 10, 4)); }
std::string threshold_text(float t) { return trimmed(fmt_e(t, 14, 4)); }

// What a summary map is, for its titles.
struct MapTitles {
  std::string name;     // "E-TYPE OF VARIABLE 1"
  std::string meaning;  // one line under the map title
  // Set for the mean and variance maps; quantile and probability maps go without a histogram page.
  bool histogram = false;
};

// Histogram page (when asked), digit map page and legend page of m.
void summary_map(const Deck& d, const NodeMap& m, const MapTitles& t, Report& r) {
  const SlabView f = m.view_of(d.NROW, d.NCOL);
  // The classes are computed once from this map and passed to the histogram, the digit map and the
  // legend, so a digit means the same class on all three pages.
  const MapClasses c = map_classes(f);
  if (t.histogram) {
    r.line_at('1', 30, "HISTOGRAM OF " + t.name);
    r.empty();
    r.empty();
    HISTAB(r, c.HCOUNT, c.ZMIN, c.ZMAX);
  }

  r.line_at('1', 30, t.name);
  r.empty();
  r.line_at(' ', 19, t.meaning);
  r.line_at(' ', 19, "ONE DIGIT PER NODE, ROW 1 (NORTH) FIRST.");
  r.empty();
  r.empty();
  map_rows(r, f, c);
  legend_page(r, c, "LEGEND OF " + t.name);
}

void header_page(const EnsembleSummary& s, Report& r) {
  const EnsembleRequest& q = s.request;
  r.line_at('1', 30, "*****  ENSEMBLE OF REALISATIONS  *****");
  r.empty();
  labelled(r, "FIRST REALISATION", 50, fmt_i(s.first, 10));
  // Both ends are included: first 5 and count 3 give last 7. Taking 1 from the count before adding
  // keeps the sum from passing the last number itself.
  labelled(r, "LAST REALISATION", 50, fmt_i(s.first + (s.count - 1), 10));
  labelled(r, "NUMBER OF REALISATIONS", 50, fmt_i(s.count, 10));
  labelled(r, "NUMBER OF VARIABLES", 50, fmt_i(s.nvar, 10));
  labelled(r, "STAGE SUMMARISED", 51, s.conditioned ? "CONDITIONED" : "TRANSFORMED");
  r.empty();
  r.line_at(' ', 19, "THE VARIANCE AT A NODE IS DIVIDED BY THE NUMBER OF REALISATIONS.");
  r.line_at(' ', 19, "QUANTILES INTERPOLATE LINEARLY BETWEEN ORDER STATISTICS (TYPE 7).");
  r.line_at(' ', 19, "EXCEEDANCE IS THE FRACTION OF REALISATIONS WITH VALUE .GT. THRESHOLD.");
  // The classic fields are independent between the variables, isotropic and
  // rescaled in each realisation: the README's section says what that does
  // to these summaries.
  r.line_at(' ', 19, "FOR UNCERTAINTY USE BANDSIM SIMULATE (README: \"THE CLASSIC METHOD'S STATISTICS\").");
  r.empty();
  r.line_at(' ', 29, "QUANTILES");
  LineText line;
  put(line, 20, "NO.");
  put(line, 28, "PROBABILITY");
  put(line, 41, "EXCEEDED WITH");
  r.line(' ', line);
  r.empty();
  // An empty list keeps its heading and says NONE, so the reader can tell that no quantiles were
  // asked for.
  if (q.quantiles.empty()) r.line_at(' ', 21, "NONE");
  for (std::size_t i = 0; i < q.quantiles.size(); ++i) {
    line.clear();
    put(line, 19, fmt_i(static_cast<int32_t>(i + 1), 4));
    put(line, 29, fmt_f(q.quantiles[i], 10, 4));
    // The complement of the probability beside it: quantile 0.9 is exceeded with 0.1000.
    put(line, 44, fmt_f(1.0 - q.quantiles[i], 10, 4));
    r.line(' ', line);
  }
  r.empty();
  r.line_at(' ', 29, "THRESHOLDS");
  line.clear();
  put(line, 20, "NO.");
  put(line, 27, "VARIABLE");
  put(line, 44, "VALUE");
  r.line(' ', line);
  r.empty();
  if (q.thresholds.empty()) r.line_at(' ', 21, "NONE");
  for (std::size_t i = 0; i < q.thresholds.size(); ++i) {
    line.clear();
    put(line, 19, fmt_i(static_cast<int32_t>(i + 1), 4));
    // A threshold with var 0 applies to all the variables. ALL starts in column 32 so that it ends
    // in column 34, where the ten-wide variable number of the other branch ends too.
    if (q.thresholds[i].var == 0) {
      put(line, 32, "ALL");
    } else {
      put(line, 25, fmt_i(q.thresholds[i].var, 10));
    }
    put(line, 35, fmt_e(q.thresholds[i].value, 14, 4));
    r.line(' ', line);
  }
}

void variogram_page(const VariableSummary& v, int32_t count, Report& r) {
  const std::string k = std::to_string(v.var);
  r.line_at('1', 30, "MEAN VARIOGRAM OF VARIABLE " + k);
  r.empty();
  r.line_at(' ', 19,
            "ROW DIRECTION, LAG = CLASS X " + std::to_string(v.LAGINC) + " COLUMNS; 5 % AND 95 % OF THE " +
                std::to_string(count) + " REALISATIONS");
  r.empty();
  LineText line;
  put(line, 24, "CLASS");
  put(line, 32, "LAG");
  put(line, 38, "PAIRS");
  put(line, 51, "MEAN");
  put(line, 64, "5 %");
  put(line, 75, "95 %");
  // The heading and the rows test the same flag, so a variable without a model loses the whole
  // column and the others keep their places.
  if (v.has_model) put(line, 86, "MODEL");
  r.line(' ', line);
  r.empty();
  for (int32_t L = 1; L <= NLAG; ++L) {
    // Classes count from 1 and the arrays from 0. The lag printed is in columns of the grid: class
    // 3 with LAGINC 2 is lag 6 and reads element 2.
    const auto l = static_cast<std::size_t>(L - 1);
    line.clear();
    put(line, 19, fmt_i(L, 10));
    put(line, 29, fmt_i(L * v.LAGINC, 6));
    put(line, 35, fmt_i(v.NP[l], 8));
    put(line, 43, fmt_e(v.gam_mean[l], 12, 4));
    put(line, 55, fmt_e(v.gam_p05[l], 12, 4));
    put(line, 67, fmt_e(v.gam_p95[l], 12, 4));
    if (v.has_model) put(line, 79, fmt_e(v.gam_model[l], 12, 4));
    r.line(' ', line);
  }
  r.empty();
  r.line_at(' ', 29, "SPREAD OF THE MEANS AND VARIANCES OF THE REALISATIONS");
  r.empty();
  line.clear();
  put(line, 36, "MINIMUM");
  put(line, 54, "5 %");
  put(line, 67, "MEAN");
  put(line, 81, "95 %");
  put(line, 92, "MAXIMUM");
  r.line(' ', line);
  r.empty();
  // Shares line with the code above and clears it first. The label has columns 19 to 28; five
  // numbers of 14 columns each follow, the last ending in column 98 under MAXIMUM.
  auto spread_line = [&](std::string_view label, const Spread& s) {
    line.clear();
    put(line, 19, label);
    put(line, 29, fmt_e(s.min, 14, 4));
    put(line, 43, fmt_e(s.p05, 14, 4));
    put(line, 57, fmt_e(s.mean, 14, 4));
    put(line, 71, fmt_e(s.p95, 14, 4));
    put(line, 85, fmt_e(s.max, 14, 4));
    r.line(' ', line);
  };
  spread_line("MEAN", v.of_mean);
  spread_line("VARIANCE", v.of_variance);
}

// Columns of the test-location tables after ROW, COL, X and Y.
struct TestColumn {
  std::string head;
  // Points into the VariableSummary and owns nothing, so the summary must outlive the column list.
  const std::array<float, MAXTEST>* values = nullptr;
};

void test_page(const Deck& d, const EnsembleSummary& s, const VariableSummary& v, Report& r) {
  std::vector<TestColumn> cols;
  cols.push_back({"MEAN", &v.test_mean});
  cols.push_back({"VARIANCE", &v.test_variance});
  // The head takes its probability from the request by the position of the values, which holds
  // only because ENSPAGES has checked that both lists have the same length.
  for (std::size_t q = 0; q < v.test_quantile.size(); ++q) {
    std::string head = "Q";
    head += probability_text(s.request.quantiles[q]);
    cols.push_back({head, &v.test_quantile[q]});
  }
  // More columns than this continue in a further table that repeats the locations: mean, variance
  // and six quantiles make eight columns, printed as five and then three.
  constexpr std::size_t kPerTable = 5;
  r.line_at('1', 30, "ENSEMBLE AT TEST LOCATIONS, VARIABLE " + std::to_string(v.var));
  for (std::size_t first = 0; first < cols.size(); first += kPerTable) {
    const std::size_t last = first + kPerTable < cols.size() ? first + kPerTable : cols.size();
    r.empty();
    LineText line;
    put(line, 3, "ROW");
    put(line, 9, "COL");
    put(line, 21, "X");
    put(line, 32, "Y");
    for (std::size_t c = first; c < last; ++c) {
      // The last print column of this value, each being 12 wide: the first ends in 41, the second
      // in 53. The head is set flush right against it, so MEAN starts in column 38.
      const int32_t end = 30 + 12 * static_cast<int32_t>(c - first + 1) - 1;
      put(line, end - static_cast<int32_t>(cols[c].head.size()) + 1, cols[c].head);
    }
    r.line(' ', line);
    r.empty();
    for (int32_t i = 0; i < d.NTEST; ++i) {
      const auto ii = static_cast<std::size_t>(i);
      const float x = d.XTEST[ii];
      const float y = d.YTEST[ii];
      // X and Y are printed as the deck gives them, while ROW and COL name the node that node_of
      // finds for them.
      const Node nd = node_of(d, x, y);
      line.clear();
      put(line, 2, fmt_i(nd.row, 4));
      line.append(fmt_i(nd.col, 4));
      line.append(fmt_f(x, 10, 3));
      line.append(fmt_f(y, 10, 3));
      for (std::size_t c = first; c < last; ++c) line.append(fmt_e((*cols[c].values)[ii], 12, 4));
      r.line(' ', line);
    }
  }
}

}  // namespace

// Checks the summary, prints the header page, then for each variable its maps in catalogue order,
// its variogram page and, where the deck lists test locations, their tables.
void ENSPAGES(const Deck& d, const EnsembleSummary& s, Report& r) {
  check_summary(d, s);
  // The test-location page prints every quantile there too.
  for (int32_t k = 1; k <= s.nvar; ++k) {
    // Tested for all variables before the first page is written, so a summary that does not fit
    // leaves no half-printed report. test_page relies on the equal lengths when it indexes the
    // request's quantiles.
    if (s.vars[static_cast<std::size_t>(k - 1)].test_quantile.size() != s.request.quantiles.size()) {
      throw Failure("the ensemble summary does not fit the run: variable " + std::to_string(k) +
                    " lacks quantiles at the test locations");
    }
  }
  header_page(s, r);
  const std::string n = std::to_string(s.count);
  const EnsembleCatalogue cat = ensemble_catalogue(s.request, s.nvar);
  for (int32_t k = 1; k <= s.nvar; ++k) {
    const VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    const std::string of = " OF VARIABLE " + std::to_string(k);
    for (const SummaryMapEntry& e : cat.vars[static_cast<std::size_t>(k - 1)]) {
      switch (e.kind) {
        case SummaryMapEntry::Kind::Mean:
          summary_map(d, map_of(s, e), {"E-TYPE" + of, "MEAN OF THE " + n + " REALISATIONS AT EACH NODE.", true}, r);
          break;
        case SummaryMapEntry::Kind::Variance:
          summary_map(d, map_of(s, e),
                      {(s.conditioned ? "CONDITIONAL VARIANCE" : "ENSEMBLE VARIANCE") + of,
                       "VARIANCE OF THE " + n + " REALISATIONS AT EACH NODE, DIVIDED BY " + n + ".", true},
                      r);
          break;
        case SummaryMapEntry::Kind::Quantile: {
          // e.request is the position in the request's own list, of quantiles here and of
          // thresholds under Above; it is not the position in the catalogue.
          const double p = s.request.quantiles[e.request];
          summary_map(d, map_of(s, e),
                      {"QUANTILE " + probability_text(p) + of,
                       "VALUE EXCEEDED WITH PROBABILITY " + probability_text(1.0 - p) + " (TYPE 7).", false},
                      r);
          break;
        }
        case SummaryMapEntry::Kind::Above: {
          const float value = s.request.thresholds[e.request].value;
          summary_map(d, map_of(s, e),
                      {"PROBABILITY ABOVE " + threshold_text(value) + of,
                       "FRACTION OF THE " + n + " REALISATIONS WITH VALUE .GT. " + threshold_text(value) + ".", false},
                      r);
          break;
        }
      }
    }
    variogram_page(v, s.count, r);
    // Without the test on NTEST, a deck with no locations would get a page of headings and no
    // rows.
    if (d.lists_tests() && d.NTEST > 0) test_page(d, s, v, r);
  }
}

}  // namespace bandsim
