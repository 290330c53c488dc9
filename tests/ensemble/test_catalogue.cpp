// The catalogue of an ensemble's maps: per variable the mean, the variance,
// every quantile and every threshold that applies, in request order; the
// columns of the files once per text; a repeated text keeps its first map.
#include "bandsim/ensemble/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bandsim;
using Kind = SummaryMapEntry::Kind;

std::string listing(const std::vector<SummaryMapEntry>& maps) {
  std::string out;
  for (const SummaryMapEntry& e : maps) {
    const char* kind = e.kind == Kind::Mean       ? "M"
                       : e.kind == Kind::Variance ? "V"
                       : e.kind == Kind::Quantile ? "Q"
                                                  : "A";
    out.append(kind).append(std::to_string(e.at)).append("/").append(std::to_string(e.request)).append(":");
    out.append(e.column).append(e.first_of_column ? " " : "(again) ");
  }
  return out;
}

TEST(EnsembleCatalogue, MapsPerVariableAndColumnsOncePerText) {
  EnsembleRequest q;
  q.quantiles = {0.1, 0.5, 0.1};
  q.quantile_text = {"0.1", "0.5", "0.1"};
  // For variable 2 only, for both, for variable 1 only (same text as the
  // first), for both again.
  q.thresholds = {{2, 1.5f, "1.5"}, {0, 0.0f, "0"}, {1, 1.5f, "1.5"}, {0, 0.0f, "0"}};
  const EnsembleCatalogue c = ensemble_catalogue(q, 2);
  ASSERT_EQ(c.vars.size(), 2u);
  EXPECT_EQ(listing(c.vars[0]),
            "M0/0:mean V0/0:variance Q0/0:q0.1 Q1/1:q0.5 Q2/2:q0.1(again) A0/1:p>0 A1/2:p>1.5 A2/3:p>0(again) ");
  EXPECT_EQ(listing(c.vars[1]),
            "M0/0:mean V0/0:variance Q0/0:q0.1 Q1/1:q0.5 Q2/2:q0.1(again) A0/0:p>1.5 A1/1:p>0 A2/3:p>0(again) ");
  EXPECT_EQ(c.quantile_columns, (std::vector<std::string>{"q0.1", "q0.5"}));
  EXPECT_EQ(c.threshold_columns, (std::vector<std::string>{"p>1.5", "p>0"}));
  EXPECT_EQ(thresholds_of(q, 1), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(thresholds_of(q, 2), (std::vector<int32_t>{0, 1, 3}));

  // find: the first map of the column, nothing for a column the variable lacks.
  ASSERT_NE(c.find(1, "p>1.5"), nullptr);
  EXPECT_EQ(c.find(1, "p>1.5")->request, 2u);
  EXPECT_EQ(c.find(2, "p>0")->at, 1u);
  EXPECT_EQ(c.find(1, "q0.1")->at, 0u);
  EXPECT_EQ(c.find(1, "p>2"), nullptr);
  EXPECT_EQ(c.find(3, "mean"), nullptr);
}

TEST(EnsembleCatalogue, MapOfReadsTheEntrysMap) {
  EnsembleRequest q;
  q.thresholds = {{2, 1.0f, "1"}};
  EnsembleSummary s;
  s.nvar = 2;
  s.request = q;
  s.vars[0].quantile.assign(3, NodeMap{});
  s.vars[1].quantile.assign(3, NodeMap{});
  s.vars[1].exceed.assign(1, NodeMap{});
  s.vars[1].exceed[0].z(1, 1) = 7.0f;
  s.vars[0].quantile[2].z(1, 1) = 9.0f;
  s.vars[1].variance.z(1, 1) = 5.0f;
  const EnsembleCatalogue c = ensemble_catalogue(q, 2);
  EXPECT_EQ(map_of(s, *c.find(2, "p>1")).z(1, 1), 7.0f);
  EXPECT_EQ(map_of(s, *c.find(1, "q0.9")).z(1, 1), 9.0f);
  EXPECT_EQ(map_of(s, *c.find(2, "variance")).z(1, 1), 5.0f);
  EXPECT_EQ(c.find(1, "p>1"), nullptr);
}

}  // namespace
