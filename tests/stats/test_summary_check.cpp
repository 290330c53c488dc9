// The check that an ensemble summary fits its deck (check_summary), which
// the ensemble's pages, files and pictures make before they use one: a
// summary that fits passes, and each kind of mismatch is refused with a
// message that names it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/stats/summary.hpp"
#include "ensemble/fixture.hpp"

namespace {

using bandsim::EnsembleSummary;

// Two variables, two quantiles, three thresholds: the second for variable 2
// only, so variable 1 has two probability maps and variable 2 three.
EnsembleSummary fitting_summary() {
  EnsembleSummary s;
  s.first = 3;
  s.count = 4;
  s.nvar = 2;
  s.request.quantiles = {0.1, 0.9};
  s.request.quantile_text = {"0.1", "0.9"};
  s.request.thresholds = {{0, 1.0f, "1"}, {2, 2.0f, "2"}, {0, 3.0f, "3"}};
  s.vars[0].quantile.resize(2);
  s.vars[0].thresholds = {0, 2};
  s.vars[0].exceed.resize(2);
  s.vars[1].quantile.resize(2);
  s.vars[1].thresholds = {0, 1, 2};
  s.vars[1].exceed.resize(3);
  return s;
}

TEST(CheckSummary, FittingSummaryPassesAndEachMismatchIsNamed) {
  const bandsim::Deck d = fixture::deck(2, 3, 4);
  EXPECT_NO_THROW(bandsim::check_summary(d, fitting_summary()));

  struct Case {
    const char* what;  // in the message
    std::function<void(EnsembleSummary&)> spoil;
  };
  const std::vector<Case> cases = {
      {"1 variables for 2", [](EnsembleSummary& s) { s.nvar = 1; }},
      {"no realisation", [](EnsembleSummary& s) { s.count = 0; }},
      {"the quantiles and their texts differ in number",
       [](EnsembleSummary& s) { s.request.quantile_text.pop_back(); }},
      {"variable 2 has 1 quantile maps for 2 quantiles", [](EnsembleSummary& s) { s.vars[1].quantile.pop_back(); }},
      {"variable 1 has 3 probability maps for 2 thresholds",
       [](EnsembleSummary& s) { s.vars[0].exceed.emplace_back(); }},
      {"variable 2 names threshold 3 of 3", [](EnsembleSummary& s) { s.vars[1].thresholds.back() = 3; }},
      {"variable 1 names threshold -1 of 3", [](EnsembleSummary& s) { s.vars[0].thresholds.front() = -1; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EnsembleSummary s = fitting_summary();
    k.spoil(s);
    try {
      bandsim::check_summary(d, s);
      ADD_FAILURE() << "accepted";
    } catch (const bandsim::Failure& e) {
      EXPECT_EQ(std::string(e.what()), std::string("the ensemble summary does not fit the run: ") + k.what);
    }
  }
}

}  // namespace
