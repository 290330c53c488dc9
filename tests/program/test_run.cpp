// The order of a run's phases as the report shows it: which pages appear,
// in which order, for unconditional, conditioned and singular runs.
#include <gtest/gtest.h>

#include <utility>

#include <filesystem>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "bandsim/driver/driver.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/report/report.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::page_headings;
using testkit::run_process;
using testkit::TempDir;

const char* const kUncond1 = "1\n4 5 1.0 1.0\n4.0 0.0\n4711\n0\n1.0 0.0 2.0 0.0\n0\n";

// Two variables, conditioned on three data, one test location.
const char* const kCond2 =
    "2\n8 10 1.0 1.0\n8.0 0.0\n99\n0\n1.0 0.0 3.0 0.0\n4.0 10.0 4.0 0.5\n1\n"
    "0.1 1.0 5.0 30.0 1.0\n0.2 4.0 8.0 0.0 1.0\n0.3 5.0 6.0 0.0 1.0\n0\n"
    "1.5 12.0 6.5 2.5\n0.7 9.0 3.5 7.5\n-0.2 11.0 1.5 4.5\n0 0 0 0\n1\n5.0 5.0\n0 0\n";

// One variable, conditioned, test locations read but not listed.
const char* const kCond1NoList =
    "1\n6 6 1.0 1.0\n6.0 0.0\n5\n0\n1.0 0.0 2.0 0.0\n1\n0.0 1.0 4.0 0.0 1.0\n0\n"
    "1.0 4.5 2.5\n0 0 0\n-1\n3.0 3.0\n0 0\n";

// Two data at the same place make the A-matrix singular.
const char* const kSingular =
    "1\n8 8 1.0 1.0\n8.0 0.0\n2024\n0\n1.0 0.0 4.0 0.0\n1\n0.1 1.0 5.0 0.0 1.0\n0\n"
    "1.0 4.5 2.5\n2.0 4.5 2.5\n0 0 0\n0\n";

const std::vector<std::string> kVariablePages = {"HISTOGRAM OF RANDOM NUMBERS",
                                                 "*****  CO-SIMULATION PROGRAM *****",
                                                 "HISTOGRAM OF SIMULATION",
                                                 "SIMULATION RESULTS",
                                                 "LEGEND",
                                                 "VARIOGRAM RESULTS",
                                                 "HISTOGRAM OF SIMULATION",
                                                 "SIMULATION RESULTS",
                                                 "LEGEND",
                                                 "VARIOGRAM RESULTS"};
const std::vector<std::string> kFieldPages = {"HISTOGRAM OF SIMULATION", "SIMULATION RESULTS", "LEGEND",
                                              "VARIOGRAM RESULTS"};
const std::vector<std::string> kClosingPages = {"CHECK ON 15 VECTORS", "PROGRAM OPTIONS IN EFFECT:"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

testkit::ProcessResult run_deck(const TempDir& dir, const std::string& deck) {
  testkit::write_file(dir / "deck.par", deck);
  return run_process({BANDSIM_EXE, "deck.par"}, dir.path());
}

const std::string kEnd = "\r\nStop - Program terminated.\r\n\r\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RunOrder, UnconditionalGoesStraightToTheClosingPages) {
  TempDir d;
  const auto r = run_deck(d, kUncond1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::only_warnings(r.err)) << r.err;
  EXPECT_EQ(page_headings(r.out), concat({kVariablePages, kClosingPages}));
  EXPECT_TRUE(ends_with(r.out, kEnd));
  EXPECT_NE(r.out.find("NON-CONDITIONAL SIMULATION ONLY"), std::string::npos);
}

TEST(RunOrder, ConditionedTwoVariablesWithTestLocations) {
  TempDir d;
  const auto r = run_deck(d, kCond2);
  ASSERT_EQ(r.status, 0) << r.err;
  // Per variable its pass; then the conditioning page, the conditioned
  // fields, the test locations and the variogram of the pair sum.
  EXPECT_EQ(page_headings(r.out), concat({kVariablePages,
                                          kVariablePages,
                                          {"**** CONDITIONING RESULTS ****"},
                                          kFieldPages,
                                          kFieldPages,
                                          {"SIMULATED VALUES AT TEST LOCATIONS", "VARIOGRAM RESULTS"},
                                          kClosingPages}));
  EXPECT_TRUE(ends_with(r.out, kEnd));
}

TEST(RunOrder, NegativeTestFlagReadsButDoesNotListAndOneVariableHasNoPairSum) {
  TempDir d;
  const auto r = run_deck(d, kCond1NoList);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(page_headings(r.out),
            concat({kVariablePages, {"**** CONDITIONING RESULTS ****"}, kFieldPages, kClosingPages}));
  EXPECT_NE(r.out.find("TEST LOCATIONS WERE SPECIFIED"), std::string::npos);
}

TEST(RunOrder, SingularMatrixEndsRightAfterItsMessage) {
  TempDir d;
  const auto r = run_deck(d, kSingular);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::only_warnings(r.err)) << r.err;
  EXPECT_EQ(page_headings(r.out), kVariablePages);
  // The last variogram page ends with its empty line; then one empty line,
  // the message, two empty lines and the end of the report.
  EXPECT_TRUE(ends_with(r.out, "\r\n\r\nA-MATRIX IS SINGULAR\r\n\r\n" + kEnd)) << r.out.substr(r.out.size() - 120);
}

// The pair sum is slab 3 = slab 1 + slab 2 of the conditioned fields, so its
// mean is the sum of their means up to single-precision rounding.
TEST(RunOrder, PairSumIsTheSumOfTheConditionedFields) {
  TempDir d;
  testkit::write_file(d / "deck.par", kCond2);
  bandsim::InputFile in(d / "deck.par");
  const auto run = std::make_unique<const bandsim::PreparedRun>(bandsim::prepare_run(in, {}, nullptr));
  auto real = std::make_unique<bandsim::Realisation>();
  bandsim::ScratchFile scratch(d / "TEMP.DAT");
  bandsim::Report report;
  std::vector<bandsim::StageView> seen;
  std::vector<float> node(3);
  bandsim::run_phases(*run, *real, scratch, report,
                      [&](const bandsim::Deck&, const bandsim::Realisation& st, const bandsim::StageView& v) {
                        seen.push_back(v);
                        if (v.stage == bandsim::Stage::PairSum) {
                          EXPECT_EQ(st.Z.zgrid(4, 7, 3), st.Z.zgrid(4, 7, 1) + st.Z.zgrid(4, 7, 2));
                        }
                      });
  ASSERT_EQ(seen.size(), 7u);
  const auto& c1 = seen[4];
  const auto& c2 = seen[5];
  const auto& sum = seen[6];
  ASSERT_EQ(c1.stage, bandsim::Stage::Conditioned);
  ASSERT_EQ(sum.stage, bandsim::Stage::PairSum);
  EXPECT_EQ(sum.slab, 3);
  EXPECT_NEAR(sum.mean, c1.mean + c2.mean, 1e-5 * (std::fabs(c1.mean) + std::fabs(c2.mean)));
}

// The threads of a classic run share out its lines and rows of nodes; the
// report, TEMP.DAT and every file are the same for any number.
TEST(RunThreads, TheClassicRunIsTheSameForAnyNumberOfThreads) {
  for (const char* deck : {"/examples/largest.par", "/examples/conditioned2.par", "/examples/hermite1.par",
                           "/tests/data/reference/e_under2.par", "/tests/data/reference/f_singular.par"}) {
    std::vector<std::pair<std::string, std::string>> first;
    for (const char* t : {"1", "2", "7"}) {
      TempDir d;
      const auto r =
          run_process({BANDSIM_EXE, "--threads", t, "--export", "x", std::string(BANDSIM_SOURCE_DIR) + deck}, d.path());
      ASSERT_EQ(r.status, 0) << deck << " " << r.err;
      std::vector<std::pair<std::string, std::string>> files{{"report", r.out},
                                                             {"TEMP.DAT", testkit::read_file(d / "TEMP.DAT")}};
      for (const auto& e : std::filesystem::directory_iterator(d.path() / "x")) {
        files.emplace_back(e.path().filename().string(), testkit::read_file(e.path()));
      }
      std::sort(files.begin(), files.end());
      if (first.empty()) {
        first = files;
      } else {
        EXPECT_EQ(files, first) << deck << " with " << t << " threads";
      }
    }
  }
}

}  // namespace
