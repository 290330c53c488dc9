// One realisation without a report, or with the weights formed once, gives
// the very fields of the classic run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bandsim/driver/driver.hpp"
#include "bandsim/driver/pool.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/report/report.hpp"
#include "support/testkit.hpp"

namespace {

using namespace bandsim;

bool same_bits(const ZGrid& a, const ZGrid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class RealisationPaths : public ::testing::TestWithParam<const char*> {};

TEST_P(RealisationPaths, StoredWeightsAndNoReportGiveTheClassicFields) {
  const std::string deck = std::string(BANDSIM_SOURCE_DIR) + "/" + GetParam();
  testkit::TempDir dir;
  // The classic run of the deck.
  auto classic = std::make_unique<Realisation>();
  {
    InputFile in(deck);
    const auto run = std::make_unique<const PreparedRun>(prepare_run(in, {}, nullptr));
    ASSERT_FALSE(run->singular());
    ScratchFile scratch(dir / "TEMP.DAT");
    Report r;
    run_phases(*run, *classic, scratch, r);
  }

  InputFile in(deck);
  const auto run = std::make_unique<const PreparedRun>(prepare_run(in, {}, nullptr));
  ASSERT_TRUE(run->system.has_value());
  auto weights = std::make_unique<WeightTable>();
  form_weights(run->deck, *run->system, *weights);
  // Shared out among threads, the same table.
  auto shared = std::make_unique<WeightTable>();
  WorkerPool pool(7);
  form_weights(run->deck, *run->system, *shared, &pool);
  EXPECT_EQ(std::memcmp(weights.get(), shared.get(), sizeof(WeightTable)), 0);
  RunContext ctx = run->context();
  ctx.weights = weights.get();
  LastStage last;
  auto real = std::make_unique<Realisation>();
  real->SEED = run->deck.SEED0;
  ASSERT_TRUE(run_realisation(ctx, *real, RealisationIo{}, &last));

  // Slabs 1..NVAR hold the conditioned fields; without an observer or a
  // report the pair sum is not formed.
  ZGrid want = classic->Z;
  for (int32_t i = 1; i <= MAXROW; ++i)
    for (int32_t j = 1; j <= MAXCOL; ++j) want.zgrid(i, j, MAXSLAB) = 0.0f;
  EXPECT_TRUE(same_bits(real->Z, want));
  EXPECT_EQ(real->SEED, classic->SEED);
}

INSTANTIATE_TEST_SUITE_P(Decks, RealisationPaths,
                         ::testing::Values("tests/data/reference/c_cond2_aniso.par",
                                           "tests/data/reference/d_cond1_wide.par", "tests/data/reference/e_under2.par",
                                           "examples/largest.par"));

}  // namespace
