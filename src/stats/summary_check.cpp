// The check that an ensemble summary fits its deck, before its pages,
// files or pictures are made from it.
#include <cassert>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

namespace {

// Gives every mismatch the same opening words. As it never returns, the checks below can rely on
// those before them.
[[noreturn]] void not_fitting(const std::string& what) {
  throw Failure("the ensemble summary does not fit the run: " + what);
}

}  // namespace

// Returns positions in req.thresholds, counted from 0 and ascending. A threshold whose var is 0
// applies to every variable: with vars 0, 2, 1 the list for variable 1 is 0, 2.
std::vector<int32_t> thresholds_of(const EnsembleRequest& req, int32_t var) {
  std::vector<int32_t> out;
  for (std::size_t i = 0; i < req.thresholds.size(); ++i) {
    const int32_t v = req.thresholds[i].var;
    if (v == 0 || v == var) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

void check_summary(const Deck& d, const EnsembleSummary& s) {
  // A precondition on the caller: with NDEBUG defined it is not tested.
  assert(d.fits_tables());
  // Checked first because nvar bounds the loop below, which indexes s.vars.
  if (s.nvar != d.NVAR) not_fitting(std::to_string(s.nvar) + " variables for " + std::to_string(d.NVAR));
  if (s.count < 1) not_fitting("no realisation");
  const std::size_t nq = s.request.quantiles.size();
  if (s.request.quantile_text.size() != nq) not_fitting("the quantiles and their texts differ in number");
  for (int32_t k = 1; k <= s.nvar; ++k) {
    const VariableSummary& v = s.vars[static_cast<std::size_t>(k - 1)];
    const std::string var = "variable " + std::to_string(k);
    if (v.quantile.size() != nq) {
      not_fitting(var + " has " + std::to_string(v.quantile.size()) + " quantile maps for " + std::to_string(nq) +
                  " quantiles");
    }
    if (v.exceed.size() != v.thresholds.size()) {
      not_fitting(var + " has " + std::to_string(v.exceed.size()) + " probability maps for " +
                  std::to_string(v.thresholds.size()) + " thresholds");
    }
    // A position out of range would also fail the comparison below, but here the message can name
    // it.
    for (const int32_t j : v.thresholds) {
      if (j < 0 || static_cast<std::size_t>(j) >= s.request.thresholds.size()) {
        not_fitting(var + " names threshold " + std::to_string(j) + " of " +
                    std::to_string(s.request.thresholds.size()));
      }
    }
    // The order counts as well as the content: 2, 0 is refused where 0, 2 is expected.
    if (v.thresholds != thresholds_of(s.request, k)) not_fitting(var + " lists other thresholds than apply to it");
  }
}

}  // namespace bandsim
