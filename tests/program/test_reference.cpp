// The run's numbers against the independent C reference model (refsim):
// every field of every stage bit for bit, the moments handed to the
// transformation, the generator state after each stage, the inverted
// co-kriging matrix, and the report's statistics parsed back from its lines.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/output/scratch.hpp"
#include "bandsim/report/report.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using bandsim::PreparedRun;
using bandsim::Stage;
using bandsim::StageView;

// The trailing slash matters: a deck's path is made by plain string concatenation of this prefix
// and the test parameter.
const std::string kDecks = std::string(BANDSIM_TEST_DATA) + "/reference/";

// ---- the reference dump ---------------------------------------------------

// "key... value" lines: the last token is the value.
struct Dump {
  // The key is the whole line up to its last blank, blanks included: "raw 1 z 2 3 0.5" is stored
  // as "raw 1 z 2 3" with the value "0.5". A repeated key keeps the later value.
  std::map<std::string, std::string> kv;
  bool has(const std::string& k) const { return kv.count(k) != 0; }
  // An absent key gives the empty string, which the numeric readers below turn into 0. Ask has()
  // first where absence must differ from zero, as the test does for "ngmax" and "pivprd".
  const std::string& str(const std::string& k) const {
    static const std::string none;
    auto it = kv.find(k);
    return it == kv.end() ? none : it->second;
  }
  double real(const std::string& k) const { return std::strtod(str(k).c_str(), nullptr); }
  // Parsed as a double and then narrowed, so that the bit comparisons with the program's float
  // values are made at float width.
  float flt(const std::string& k) const { return static_cast<float>(real(k)); }
  int32_t integer(const std::string& k) const { return static_cast<int32_t>(std::strtol(str(k).c_str(), nullptr, 10)); }
};

// Runs refsim with args.
testkit::ProcessResult run_refsim(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BANDSIM_REFSIM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run_process(argv, fs::current_path());
}

Dump reference_dump(const std::string& deck) {
  const testkit::ProcessResult r = run_refsim({deck});
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void. After a
  // failure the caller still gets whatever lines were parsed, and stops if "ngmax" is not among
  // them.
  EXPECT_EQ(r.status, 0) << "refsim failed on " << deck << ": " << r.err;
  Dump d;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Split at the last blank, since keys contain blanks themselves. This requires each value to
    // be a single token; a line without a blank is skipped.
    const auto sp = line.rfind(' ');
    if (sp != std::string::npos) d.kv[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return d;
}

// ---- the program's run ----------------------------------------------------

struct Seen {
  Stage stage;
  int32_t slab, var, var2;
  float mean, variance;
  double seed;
  // A copy taken while the observer runs, so the comparison can wait until the run is over and
  // does not depend on the later state of the work arrays.
  std::vector<float> z;  // rows outer, columns inner
};

// Filled step by step, so what was reached before a failure can still be examined. An empty
// failure text means that the run reached its end; prep stays null if preparing the run fails.
struct ProgramRun {
  std::unique_ptr<const PreparedRun> prep;  // set once the deck is read
  std::unique_ptr<bandsim::Realisation> real = std::make_unique<bandsim::Realisation>();
  std::vector<Seen> seen;
  std::string report;
  std::string failure;
};

void run_program(const std::string& deck, ProgramRun& run) {
  // Declared outside the try block so that it outlives the scratch file: locals are destroyed in
  // reverse order, and the directory must go last.
  testkit::TempDir dir;
  try {
    bandsim::InputFile in(deck);
    bandsim::ScratchFile scratch(dir / "TEMP.DAT");
    bandsim::Report report;
    auto observe = [&run](const bandsim::Deck& d, const bandsim::Realisation& st, const StageView& v) {
      // The generator state is read from the realisation at the moment of the call, which ties it
      // to this stage rather than to the end of the run.
      Seen s{v.stage, v.slab, v.var, v.var2, v.mean, v.variance, st.SEED, {}};
      for (int32_t i = 1; i <= d.NROW; ++i)
        for (int32_t j = 1; j <= d.NCOL; ++j) s.z.push_back(st.Z.zgrid(i, j, v.slab));
      run.seen.push_back(std::move(s));
    };
    // The inner handler lets a stopped run fall through to the line that saves the report, so the
    // pages written so far are kept. The outer one covers failures before the report exists, such
    // as a deck that cannot be opened.
    try {
      run.prep = std::make_unique<const PreparedRun>(bandsim::prepare_run(in, {}, nullptr));
      bandsim::run_phases(*run.prep, *run.real, scratch, report, observe);
    } catch (const bandsim::Failure& f) {
      run.failure = f.what();
    }
    run.report = report.bytes();
  } catch (const bandsim::Failure& f) {
    run.failure = f.what();
  }
}

// ---- the report's lines ---------------------------------------------------

std::string cols(const std::string& l, size_t first, size_t width) {  // 1-based columns
  // The length test keeps substr from throwing on a short line. A field cut off by the line's end
  // comes back shortened, and one wholly beyond it comes back empty, which strtol and strtod read
  // as 0.
  return l.size() >= first ? l.substr(first - 1, width) : std::string();
}

// Indices of the lines that contain text.
std::vector<size_t> find_all(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<size_t> at;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) at.push_back(i);
  return at;
}

size_t find_from(const std::vector<std::string>& lines, size_t from, const std::string& text) {
  // The search includes line from itself. The result lines.size() means not found, so it is no
  // valid index until checked.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

// The OBS column of the histogram table following the heading at line h.
std::vector<int32_t> obs_column(const std::vector<std::string>& lines, size_t h) {
  std::vector<int32_t> obs;
  const size_t t = find_from(lines, h, "CUML");
  // Ten classes are read, starting two lines below the "CUML" heading. If the heading is not found
  // the result is empty and cannot equal the ten reference counts.
  for (size_t i = t + 2; i < t + 12 && i < lines.size(); ++i)
    obs.push_back(static_cast<int32_t>(std::strtol(cols(lines[i], 1, 6).c_str(), nullptr, 10)));
  return obs;
}

std::string stage_name(Stage s) {
  // These words are the first part of the reference dump's keys, as in "trans 2 fmean", so they
  // must stay equal to what refsim prints.
  switch (s) {
    case Stage::Raw:
      return "raw";
    case Stage::Transformed:
      return "trans";
    case Stage::Conditioned:
      return "cond";
    case Stage::PairSum:
      return "pair";
  }
  return "?";
}

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the
// same pattern agree.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// A printed fixed-point value against the exact one (3 decimals shown, at
// most 7 significant digits).
bool printed_near(double printed, double exact) {
  // Half a unit of the third decimal, plus a relative part for values whose seventh digit comes
  // earlier, plus slack for binary rounding. An exact 1234.5678 printed as 1234.568 is off by
  // 0.0002, with about 0.0011 allowed.
  return std::fabs(printed - exact) <= 0.0005 + std::fabs(exact) * 5e-7 + 1e-9;
}

// ---- the comparison --------------------------------------------------------

class Reference : public ::testing::TestWithParam<const char*> {};

// Both models run the same deck first; then the stored fields are compared, and after them the
// report's text. Checks that later lines index or dereference on are ASSERTs, the others EXPECTs,
// so one run shows as many differences as possible.
TEST_P(Reference, RunMatchesTheReferenceModelBitForBit) {
  const std::string deck = kDecks + GetParam();
  const Dump ref = reference_dump(deck);
  // Without this stop an empty dump would read as zeros throughout and bury the cause under
  // mismatches.
  ASSERT_TRUE(ref.has("ngmax")) << "no reference dump for " << deck;
  ProgramRun run;
  run_program(deck, run);
  ASSERT_EQ(run.failure, "") << "the run stopped";
  ASSERT_NE(run.prep, nullptr);
  const bandsim::Deck& t = run.prep->deck;
  const int32_t nvar = t.NVAR;

  // Run constants and line directions.
  EXPECT_EQ(t.NGMAX, ref.integer("ngmax"));
  for (int32_t c = 1; c <= 3; ++c)
    for (int32_t l = 1; l <= 15; ++l)
      EXPECT_EQ(bits(run.prep->dirs.uline(c, l)), bits(ref.flt("uline " + std::to_string(c) + " " + std::to_string(l))))
          << "ULINE(" << c << ", " << l << ")";

  // Conditioning outcome.
  const bool cond = ref.has("pivprd");
  // The "singular" key is consulted only for a conditioned deck, which is recognised by the
  // presence of "pivprd".
  const bool singular = cond && ref.integer("singular") == 1;
  ASSERT_EQ(run.prep->system.has_value(), cond);
  if (cond) {
    const bandsim::CokrigingSystem& sys = *run.prep->system;
    EXPECT_EQ(sys.singular(), singular) << "PIVPRD " << sys.PIVPRD << " vs " << ref.flt("pivprd");
    EXPECT_EQ(run.prep->singular(), singular);
    // For a singular matrix only the verdict is compared, not the pivot product or the entries of
    // A.
    if (!singular) {
      EXPECT_EQ(bits(sys.PIVPRD), bits(ref.flt("pivprd"))) << sys.PIVPRD << " vs " << ref.flt("pivprd");
      // One block more than there are data, each as wide as the number of variables: 3 data and 2
      // variables give order 8, hence 64 entries to compare.
      const int32_t order = (t.NDATA + 1) * nvar;
      int bad = 0;
      for (int32_t i = 1; i <= order; ++i)
        for (int32_t j = 1; j <= order; ++j) {
          const float want = ref.flt("amat " + std::to_string(i) + " " + std::to_string(j));
          // The counter goes up only on a mismatch, because && stops at the first false operand.
          // Five entries at most are printed, but the total below counts them all.
          if (bits(sys.A.amat(i, j)) != bits(want) && ++bad <= 5)
            ADD_FAILURE() << "inverse AMAT(" << i << ", " << j << ") = " << sys.A.amat(i, j) << ", reference " << want;
        }
      EXPECT_EQ(bad, 0) << "entries of the inverse that differ";
    }
  }

  // The fields, in the order the report shows them.
  std::vector<std::string> expected;
  // Each variable is simulated and transformed before the next one starts. Two conditioned
  // variables give raw 1, trans 1, raw 2, trans 2, cond 1, cond 2, pair 3; a singular system ends
  // the list after trans 2.
  for (int32_t k = 1; k <= nvar; ++k) {
    expected.push_back("raw " + std::to_string(k));
    expected.push_back("trans " + std::to_string(k));
  }
  if (cond && !singular) {
    for (int32_t k = 1; k <= nvar; ++k) expected.push_back("cond " + std::to_string(k));
    if (nvar == 2) expected.push_back("pair 3");
  }
  std::vector<std::string> observed;
  for (const Seen& s : run.seen) observed.push_back(stage_name(s.stage) + " " + std::to_string(s.slab));
  // Fatal, because the page checks further down pair the n-th heading with the n-th name in this
  // list.
  ASSERT_EQ(observed, expected);

  for (const Seen& s : run.seen) {
    const std::string p = stage_name(s.stage) + " " + std::to_string(s.slab);
    int bad = 0;
    size_t n = 0;
    for (int32_t i = 1; i <= t.NROW; ++i)
      for (int32_t j = 1; j <= t.NCOL; ++j, ++n) {
        const float want = ref.flt(p + " z " + std::to_string(i) + " " + std::to_string(j));
        // The index n advances in the order in which the observer stored the nodes, rows outer:
        // with 5 columns, row 2, column 3 is element 7.
        if (bits(s.z[n]) != bits(want) && ++bad <= 5)
          ADD_FAILURE() << p << ": ZGRID(" << i << ", " << j << ") = " << std::hexfloat << s.z[n] << ", reference "
                        << want << std::defaultfloat;
      }
    EXPECT_EQ(bad, 0) << p << ": nodes that differ";
    EXPECT_EQ(bits(s.mean), bits(ref.flt(p + " fmean")))
        << p << ": FMEAN " << s.mean << " vs " << ref.flt(p + " fmean");
    EXPECT_EQ(bits(s.variance), bits(ref.flt(p + " fvar")))
        << p << ": FVAR " << s.variance << " vs " << ref.flt(p + " fvar");
    // Conditioning draws nothing: its stages see the state left by the last
    // transformation.
    const std::string sk = (s.stage == Stage::Raw || s.stage == Stage::Transformed)
                               ? p + " seed"
                               : "trans " + std::to_string(nvar) + " seed";
    // Compared as doubles, the generator's own width. With two variables, "cond 1", "cond 2" and
    // "pair 3" are all held against "trans 2 seed".
    EXPECT_EQ(bits(s.seed), bits(ref.real(sk))) << p << ": SEED " << s.seed << " vs " << ref.real(sk);
  }

  // The report's own lines.
  const std::vector<std::string> lines = testkit::report_texts(run.report);
  const auto singular_lines = find_all(lines, "A-MATRIX IS SINGULAR");
  EXPECT_EQ(singular_lines.size(), singular ? 1u : 0u);

  const auto loc = find_all(lines, "LOCATION INDEX RANGE = ");
  const auto rhist = find_all(lines, "HISTOGRAM OF RANDOM NUMBERS");
  // One hit per variable is required, since the loop takes hit k - 1 as the line of variable k.
  ASSERT_EQ(loc.size(), static_cast<size_t>(nvar));
  ASSERT_EQ(rhist.size(), static_cast<size_t>(nvar));
  for (int32_t k = 1; k <= nvar; ++k) {
    const std::string v = "var " + std::to_string(k);
    const std::string& l = lines[loc[k - 1]];
    EXPECT_EQ(std::strtol(cols(l, 27, 10).c_str(), nullptr, 10), ref.integer(v + " locmin")) << l;
    EXPECT_EQ(std::strtol(cols(l, 41, 10).c_str(), nullptr, 10), ref.integer(v + " locmax")) << l;
    std::vector<int32_t> want;
    for (int c = 1; c <= 10; ++c) want.push_back(ref.integer(v + " rhist " + std::to_string(c)));
    EXPECT_EQ(obs_column(lines, rhist[k - 1]), want) << v << ": random-number histogram";
  }

  // Run summary pages: the line-process constants, the white-noise mean and
  // the generator state after the pass.
  const auto nr = find_all(lines, "NR         =  ");
  const auto kd = find_all(lines, "KD         =  ");
  const auto cc = find_all(lines, "C          =  ");
  const auto rmean = find_all(lines, "MEAN OF RANDOM NUMBERS     = ");
  const auto fseed = find_all(lines, "FINAL RANDOM NUMBER SEED   = ");
  ASSERT_EQ(nr.size(), static_cast<size_t>(nvar));
  ASSERT_EQ(kd.size(), nr.size());
  ASSERT_EQ(cc.size(), nr.size());
  ASSERT_EQ(rmean.size(), nr.size());
  ASSERT_EQ(fseed.size(), nr.size());
  for (int32_t k = 1; k <= nvar; ++k) {
    const std::string v = "var " + std::to_string(k);
    const size_t i = static_cast<size_t>(k - 1);
    EXPECT_EQ(std::strtol(cols(lines[nr[i]], 50, 10).c_str(), nullptr, 10), ref.integer(v + " nr"));
    EXPECT_EQ(std::strtol(cols(lines[kd[i]], 50, 10).c_str(), nullptr, 10), ref.integer(v + " kd"));
    EXPECT_TRUE(printed_near(std::strtod(cols(lines[cc[i]], 50, 10).c_str(), nullptr), ref.flt(v + " c")))
        << lines[cc[i]] << " vs reference " << ref.flt(v + " c");
    EXPECT_TRUE(printed_near(std::strtod(cols(lines[rmean[i]], 51, 20).c_str(), nullptr), ref.flt(v + " rmean")))
        << lines[rmean[i]] << " vs reference " << ref.flt(v + " rmean");
    std::string seed = cols(lines[fseed[i]], 51, 20);
    // The report prints the exponent with a D, where strtod would stop reading and drop the power
    // of ten: .13579240000D+07 must become .13579240000E+07 to give 1357924. The comparison after
    // it is exact, so the printed digits must carry the whole seed.
    for (char& ch : seed)
      if (ch == 'D') ch = 'E';
    EXPECT_EQ(std::strtod(seed.c_str(), nullptr), ref.real(v + " seed")) << lines[fseed[i]];
  }

  // Histogram and map pages: every field but the pair sum.
  std::vector<std::string> mapped(expected.begin(), expected.end());
  // The pair sum can only be the last entry, so removing that one is enough. The full list is left
  // untouched for the variogram pages, which do include it.
  if (!mapped.empty() && mapped.back().rfind("pair", 0) == 0) mapped.pop_back();
  const auto shist = find_all(lines, "HISTOGRAM OF SIMULATION");
  const auto maps = find_all(lines, "SIMULATION RESULTS");
  ASSERT_EQ(shist.size(), mapped.size());
  ASSERT_EQ(maps.size(), mapped.size());
  for (size_t f = 0; f < mapped.size(); ++f) {
    const std::string& p = mapped[f];
    std::vector<int32_t> want;
    for (int c = 1; c <= 10; ++c) want.push_back(ref.integer(p + " hist " + std::to_string(c)));
    EXPECT_EQ(obs_column(lines, shist[f]), want) << p << ": simulation histogram";
    // The first map row stands three lines below the "OTHER ROW." heading.
    const size_t first = find_from(lines, maps[f], "OTHER ROW.") + 3;
    for (int32_t i = 1; i <= t.NROW; ++i) {
      const size_t at = first + static_cast<size_t>(i - 1);
      ASSERT_LT(at, lines.size());
      // The row is compared as text, with the blank that precedes the digits in the report. In the
      // dump the digits form one unbroken token, as the split at the last blank requires.
      EXPECT_EQ(lines[at], " " + ref.str(p + " map " + std::to_string(i))) << p << ": map row " << i;
    }
  }

  // Variogram pages: every field.
  const auto vpages = find_all(lines, "VARIOGRAM RESULTS");
  ASSERT_EQ(vpages.size(), expected.size());
  for (size_t f = 0; f < expected.size(); ++f) {
    const std::string& p = expected[f];
    // The twenty classes start two lines below the "GAMMA" heading; the class number is checked
    // too, so a shifted table is noticed.
    const size_t first = find_from(lines, vpages[f], "GAMMA") + 2;
    for (int32_t c = 1; c <= 20; ++c) {
      const std::string& l = lines[first + static_cast<size_t>(c - 1)];
      EXPECT_EQ(std::strtol(cols(l, 19, 10).c_str(), nullptr, 10), c) << l;
      const double gam = ref.flt(p + " gam " + std::to_string(c));
      EXPECT_TRUE(printed_near(std::strtod(cols(l, 30, 10).c_str(), nullptr), gam))
          << p << ": GAMMA " << c << " printed '" << l << "', reference " << gam;
    }
    const std::string& ml = lines[find_from(lines, vpages[f], "MEAN = ")];
    const double mean = ref.flt(p + " fmean"), var = ref.flt(p + " fvar");
    // A relative allowance of half a percent, unlike the fixed decimals of printed_near: a mean of
    // 0.2 may be off by 0.001. The tiny constant keeps the allowance above zero when the mean is
    // 0.
    EXPECT_NEAR(std::strtod(cols(ml, 26, 15).c_str(), nullptr), mean, std::fabs(mean) * 5e-3 + 1e-30) << ml;
    EXPECT_NEAR(std::strtod(cols(ml, 62, 15).c_str(), nullptr), var, std::fabs(var) * 5e-3 + 1e-30) << ml;
  }

  // Test locations.
  if (cond && !singular && t.ITEST > 0) {
    const size_t h = find_from(lines, 0, "SIMULATED VALUES AT TEST LOCATIONS");
    ASSERT_LT(h, lines.size());
    for (int32_t i = 1; i <= t.NTEST; ++i) {
      // Location 1 is four lines below the heading, since i starts at 1.
      const std::string l = lines[h + 3 + static_cast<size_t>(i)];
      const std::string q = "test " + std::to_string(i);
      EXPECT_EQ(std::strtol(cols(l, 2, 4).c_str(), nullptr, 10), ref.integer(q + " row")) << l;
      EXPECT_EQ(std::strtol(cols(l, 6, 4).c_str(), nullptr, 10), ref.integer(q + " col")) << l;
      for (int32_t k = 1; k <= nvar; ++k) {
        const double want = ref.flt(q + " val " + std::to_string(k));
        // Values are ten columns wide: variable 1 is in columns 30 to 39, variable 2 in 40 to 49.
        const size_t c0 = 30 + 10 * static_cast<size_t>(k - 1);
        EXPECT_TRUE(printed_near(std::strtod(cols(l, c0, 10).c_str(), nullptr), want)) << l << " vs reference " << want;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, Reference,
                         ::testing::Values("a_hermite1.par", "b_linear2_noise.par", "c_cond2_aniso.par",
                                           "d_cond1_wide.par", "e_under2.par", "f_singular.par", "g_unsampled.par"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // Cut at the dot, because gtest accepts only letters, digits and
                           // underscores in a parameter name: "f_singular.par" becomes
                           // "f_singular".
                           std::string n = param.param;
                           return n.substr(0, n.find('.'));
                         });

// The model's own checks: generator values, line directions, block
// inversion examples.
TEST(ReferenceModel, SelfTestPasses) {
  // The exit status alone decides; the model's output is shown only when it fails.
  const testkit::ProcessResult r = run_refsim({"--selftest"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
