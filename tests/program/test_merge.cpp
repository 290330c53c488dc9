// A classic ensemble split with --slice I/N and put together again with
// bandsim merge: every file of the merge (and the report) is the same bytes
// as one run of the whole ensemble; parts that are missing, of another
// run, truncated, damaged or given twice are refused with their name and
// nothing is written; --slice refuses what contradicts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::run_process;
using testkit::TempDir;
using testkit::tree_differences;
using testkit::tree_of;
using testkit::write_file;

const std::string kSource = BANDSIM_SOURCE_DIR;

testkit::ProcessResult run_in(const fs::path& dir, std::vector<std::string> args) {
  fs::create_directories(dir);
  args.insert(args.begin(), BANDSIM_EXE);
  return run_process(args, dir);
}

// Runs deck whole (its outputs and report in whole/out) and as three
// tasks (parts/p0..p2), the same options otherwise; outs: "both", "plots".
void run_whole_and_parts(const fs::path& base, const std::string& deck, const std::vector<std::string>& opts,
                         const std::string& outs) {
  const auto with_dirs = [&](const std::string& dir, std::vector<std::string> a) {
    a.insert(a.end(), opts.begin(), opts.end());
    if (outs == "both") a.insert(a.end(), {"--export", dir});
    a.insert(a.end(), {"--plots", dir, deck});
    return a;
  };
  const auto whole = run_in(base / "whole", with_dirs("out", {"--scratch", "T.DAT"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  write_file(base / "whole/out/report.lst", whole.out);
  for (int i = 0; i < 3; ++i) {
    const char* names[3][3] = {{"p0", "0/3", "T0.DAT"}, {"p1", "1/3", "T1.DAT"}, {"p2", "2/3", "T2.DAT"}};
    const auto part =
        run_in(base / "parts", with_dirs(names[i][0], {"--slice", names[i][1], "--scratch", names[i][2]}));
    ASSERT_EQ(part.status, 0) << part.err;
  }
}

TEST(Merge, ThreeTasksMergedAreTheBytesOfOneRunOfTheWholeEnsemble) {
  struct Case {
    std::string deck;
    std::vector<std::string> opts;
    std::string outs;
  };
  const Case cases[] = {
      // Conditioned, two variables, every report, a threshold, exports and pictures.
      {kSource + "/examples/conditioned2.par",
       {"--realisations", "7", "--reports", "all", "--threshold", "0.5"},
       "both"},
      // One variable, Hermite, the first report only, plain, pictures only, two tasks of two and one of one.
      {kSource + "/examples/hermite1.par", {"--realisations", "5", "--plain", "--quantiles", "0.25,0.75"}, "plots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const TempDir t;
    run_whole_and_parts(t.path(), c.deck, c.opts, c.outs);
    // The parts in any order, as directories or as their partial files.
    const auto m = run_in(t.path() / "merged",
                          {"merge", "../parts/p2", "../parts/p0/partial.bsp", "../parts/p1", "--output", "out"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "");
    const auto whole = tree_of(t.path() / "whole/out");
    EXPECT_GT(whole.size(), 10u);
    EXPECT_EQ(tree_differences(whole, tree_of(t.path() / "merged/out")), std::vector<std::string>{});
  }
}

TEST(Merge, PartsMissingForeignTruncatedDamagedOrTwiceAreRefusedNamingThePartAndNothingIsWritten) {
  const TempDir t;
  const fs::path base = t.path();
  run_whole_and_parts(base, kSource + "/examples/conditioned2.par", {"--realisations", "7"}, "plots");
  // Task 2 of a run of another seed (the same deck name).
  fs::create_directories(base / "other");
  std::string deck = read_file(kSource + "/examples/conditioned2.par");
  deck[deck.find("\n987\n") + 3] = '8';  // seed 988
  write_file(base / "other/conditioned2.par", deck);
  ASSERT_EQ(
      run_in(base / "other", {"--slice", "2/3", "--realisations", "7", "--plots", "q2", "conditioned2.par"}).status, 0);
  // Task 1 truncated, and with one byte changed.
  const std::string p1 = read_file(base / "parts/p1/partial.bsp");
  fs::create_directories(base / "cut");
  write_file(base / "cut/partial.bsp", p1.substr(0, p1.size() - 100));
  std::string flipped = p1;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  fs::create_directories(base / "flip");
  write_file(base / "flip/partial.bsp", flipped);

  struct Fault {
    std::vector<std::string> parts;
    std::string named;  // the part (or task) the message names
    std::string what;
  };
  const Fault faults[] = {
      {{"parts/p0", "parts/p2"}, "task 1 of 3", "is missing"},
      {{"parts/p0", "parts/p1", "other/q2"}, "other/q2/partial.bsp", "of another run"},
      {{"parts/p0", "cut", "parts/p2"}, "cut/partial.bsp", "truncated"},
      {{"parts/p0", "parts/p1", "parts/p1", "parts/p2"}, "parts/p1/partial.bsp", "given already"},
      {{"parts/p0", "flip", "parts/p2"}, "flip/partial.bsp", "damaged"},
      {{"parts/p0", "parts/p1", "parts/T0.DAT"}, "parts/T0.DAT", "not a partial summary"},
  };
  for (const Fault& f : faults) {
    std::vector<std::string> args{"merge"};
    args.insert(args.end(), f.parts.begin(), f.parts.end());
    args.insert(args.end(), {"--output", "merged"});
    const auto r = run_in(base, args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(r.err.find(f.named), std::string::npos);
    EXPECT_NE(r.err.find(f.what), std::string::npos);
    EXPECT_FALSE(fs::exists(base / "merged"));
    for (const auto& e : fs::directory_iterator(base))
      EXPECT_EQ(e.path().filename().string().rfind(".merged", 0), std::string::npos);
  }
  // A directory in the way is not written into.
  fs::create_directories(base / "busy");
  write_file(base / "busy/keep.txt", "mine");
  const auto busy = run_in(base, {"merge", "parts/p0", "parts/p1", "parts/p2", "--output", "busy"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("not an empty directory"), std::string::npos);
  EXPECT_EQ(tree_of(base / "busy").size(), 1u);
}

TEST(Merge, SliceRefusesWhatContradictsIt) {
  const TempDir t;
  const std::string deck = kSource + "/examples/hermite1.par";
  struct Refusal {
    std::vector<std::string> args;
    std::string what;
  };
  const Refusal refusals[] = {
      {{"--slice", "3/3", "--realisations", "5", "--plots", "p"}, "I from 0 to N - 1"},
      {{"--slice", "0/0", "--realisations", "5", "--plots", "p"}, "N >= 1"},
      {{"--slice", "1", "--realisations", "5", "--plots", "p"}, "takes I/N"},
      {{"--slice", "0/6", "--realisations", "5", "--plots", "p"}, "more tasks than realisations"},
      {{"--slice", "0/2", "--first", "3", "--realisations", "5", "--plots", "p"}, "not both"},
      {{"--slice", "0/2", "--realisations", "5"}, "needs '--export DIR' or '--plots DIR'"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = r.args;
    args.push_back(deck);
    const auto p = run_in(t.path(), args);
    SCOPED_TRACE(p.err);
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find(r.what), std::string::npos);
    EXPECT_EQ(p.out, "");
    EXPECT_FALSE(fs::exists(t.path() / "p"));
  }
}

}  // namespace
