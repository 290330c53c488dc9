// The catalogue of an ensemble's summary maps; see catalogue.hpp.
#include "bandsim/ensemble/catalogue.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace bandsim {

namespace {

void add_distinct(std::vector<std::string>& v, const std::string& s) {
  // Keeps the order of first appearance, which becomes the column order of the summary files.
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
}

}  // namespace

EnsembleCatalogue ensemble_catalogue(const EnsembleRequest& req, int32_t nvar) {
  EnsembleCatalogue c;
  for (const std::string& t : req.quantile_text) add_distinct(c.quantile_columns, "q" + t);
  for (const EnsembleRequest::Threshold& t : req.thresholds) add_distinct(c.threshold_columns, "p>" + t.text);
  for (int32_t k = 1; k <= nvar; ++k) {
    std::vector<SummaryMapEntry> maps;
    std::vector<std::string> seen;
    const auto add = [&](SummaryMapEntry e) {
      e.var = k;
      // Overrides the true given in the calls below. When the quantile text 0.5 is asked for
      // twice, the variable gets two q0.5 entries, the first marked true and the second false,
      // while quantile_columns holds the name once.
      e.first_of_column = std::find(seen.begin(), seen.end(), e.column) == seen.end();
      seen.push_back(e.column);
      maps.push_back(std::move(e));
    };
    add({SummaryMapEntry::Kind::Mean, k, 0, 0, "", "mean", true});
    add({SummaryMapEntry::Kind::Variance, k, 0, 0, "", "variance", true});
    for (std::size_t q = 0; q < req.quantile_text.size(); ++q) {
      add({SummaryMapEntry::Kind::Quantile, k, q, q, req.quantile_text[q], "q" + req.quantile_text[q], true});
    }
    const std::vector<int32_t> th = thresholds_of(req, k);
    for (std::size_t j = 0; j < th.size(); ++j) {
      // j is the place among this variable's own thresholds, the order in which finish lays out
      // exceed; t is the place in the whole request, where the text is. If the request has one
      // threshold for variable 1 and then one for variable 2, variable 2 has j = 0 and t = 1.
      const auto t = static_cast<std::size_t>(th[j]);
      add({SummaryMapEntry::Kind::Above, k, j, t, req.thresholds[t].text, "p>" + req.thresholds[t].text, true});
    }
    c.vars.push_back(std::move(maps));
  }
  return c;
}

const SummaryMapEntry* EnsembleCatalogue::find(int32_t var, const std::string& c) const {
  if (var < 1 || static_cast<std::size_t>(var) > vars.size()) return nullptr;
  // Returns the first entry of that name, so a repeated column leads to its first map. The pointer
  // goes into vars and lasts only as long as the catalogue is kept unchanged.
  for (const SummaryMapEntry& e : vars[static_cast<std::size_t>(var - 1)]) {
    if (e.column == c) return &e;
  }
  return nullptr;
}

const NodeMap& map_of(const EnsembleSummary& s, const SummaryMapEntry& e) {
  const VariableSummary& v = s.vars[static_cast<std::size_t>(e.var - 1)];
  switch (e.kind) {
    case SummaryMapEntry::Kind::Mean:
      return v.mean;
    case SummaryMapEntry::Kind::Variance:
      return v.variance;
    case SummaryMapEntry::Kind::Quantile:
      return v.quantile.at(e.at);
    case SummaryMapEntry::Kind::Above:
      break;
  }
  return v.exceed.at(e.at);
}

}  // namespace bandsim
