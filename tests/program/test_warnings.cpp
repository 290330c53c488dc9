// The table of warnings (docs/bad-input.md, "Accepted input the program
// warns about"), row by row, against the real program run as a process in
// a fresh directory: the exact warning lines on the error stream, the exit
// status, and a report that the warnings leave as it was. The report is
// checked against the golden listing of the deck where one exists, and
// otherwise against the SHA-256 of the report of the same deck made by the
// program before these warnings existed (commit 050ef97).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_deck.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

using testkit::kExample;

// Its first 7 lines and the conditioning flag 0: the unconditional run.
std::string unconditional() { return testkit::first_lines(kExample, 7) + "0\n"; }

// text with the lines given (1-based) replaced.
std::string replaced(std::string text, const std::map<int, std::string>& with) {
  // The map hands out its entries in ascending line number, and each pass works on the result of
  // the one before. The keys are positions in the text as it stands at that moment, so a
  // replacement should stay a single line; a line break inside one would shift the target of the
  // entries after it.
  for (const auto& [n, line] : with) text = testkit::replace_line(text, n, line);
  return text;
}

// The root of the stored decks and listings. Rows that compare with a listing take both from here,
// for example cond2_aniso.par as the input and cond2_aniso.lst as the report expected from it.
const fs::path kGolden = fs::path(BANDSIM_TEST_DATA) / "golden";

// One case of the table. The rows are filled by position, so a member added or moved here silently
// changes the meaning of the braces below unless the rows follow. A row fills either golden or
// sha256 and leaves the other empty; status and error have defaults, so a row whose run succeeds
// ends at the digest.
struct Row {
  const char* what;
  std::string deck;                   // contents of deck.par
  std::vector<std::string> args;      // options before deck.par
  // Their order matters: the lines are joined and compared with the error stream as one string. An
  // entry begins with the line number in deck.par, as in "9: the nugget ...", and has no line
  // break of its own.
  std::vector<std::string> warnings;  // each after "bandsim: warning: deck.par:"
  // An empty string here is what selects the comparison by digest.
  std::string golden;                 // the golden listing of the deck, or
  std::string sha256;                 // the SHA-256 of its report before the warnings
  // Warnings alone do not make a run fail, hence the default 0. The row that asks for --plots with
  // a cell size in Y of 0 expects 1, because the pictures stop the run after its report is out.
  int status = 0;
  // Unlike the warnings, this is the complete text, with the "bandsim: " in front and the line
  // break at the end, since it is appended unchanged.
  std::string error{};  // the diagnostic after the warnings, if any
};

// Feeds the bytes to the sha256sum command through its standard input, so no file is written into
// dir and the machine running the tests needs that command.
std::string sha256_of(const std::string& bytes, const fs::path& dir) {
  const testkit::ProcessResult r = testkit::run_process({"sha256sum"}, dir, bytes);
  // A digest of 256 bits is 64 hexadecimal digits; sha256sum prints a file name after them, which
  // is cut off here. If the command gave no output the result is an empty string, which matches no
  // digest in the table, so the row fails.
  return r.out.substr(0, 64);
}

// Each row runs the program once and checks three things exactly: the error stream, the exit
// status and the report. A change to the wording of a warning therefore has to be made here too,
// while a change to a digest means that the report itself has changed.
TEST(Warnings, EveryRowOfTheTableWarnsAndLeavesTheReportAsItWas) {
  // Without conditioning, the lines from 9 on (models, under-sampling flag, data) are absent, so
  // the rows about the grid get just the warnings of the grid line.
  const std::string uncond = unconditional();
  const std::vector<Row> rows = {
      {"a negative nugget",
       replaced(kExample, {{9, "-0.1 1.0 5.0 30.0 1.0"}}),
       {},
       {"9: the nugget of the variogram model of variable 1 is -0.1, below 0: the covariance just off distance 0 (the "
        "sill minus the nugget, 1.1) is above the covariance at distance 0 (the sill, 1), which no variogram model "
        "gives"},
       "",
       "0353aaae50b79c11232620372ef88e112ad5753b10e60d81b27dc2c522bdc238"},
      {"a sill below its nugget",
       replaced(kExample, {{9, "0.5 0.3 5.0 30.0 1.0"}}),
       {},
       {"9: the sill of the variogram model of variable 1 is 0.3, below its nugget 0.5: the covariance rises with "
        "distance instead of falling (from the sill minus the nugget, -0.2, just off distance 0 to 0 at the range)"},
       "",
       "b532ed07e3ac0ebc4150275bcdf927c8849767bdce664678befa878254f71acc"},
      {"a sill of 0",
       replaced(kExample, {{10, "0.0 0.0 8.0 0.0 1.0"}}),
       {},
       {"10: the sill of the variogram model of variable 2 is 0, not above 0: the covariance at distance 0, the "
        "variance of the variable, is 0 or negative"},
       "",
       "836c92619c17ab1686f446f6cefcf87e4e77fe18eee421d52ba2276b90a24bec"},
      {"a range of 0",
       replaced(kExample, {{9, "0.1 1.0 0.0 30.0 1.0"}}),
       {},
       {"9: the range of the variogram model of variable 1 is 0, not above 0: the covariance of the model is 0 at "
        "every distance, even at distance 0, as if the variable had no variance"},
       "",
       "3b0656a7cec8c57503c2d4d849320bf642439f77e30819adf80f2a0ebbf781e7"},
      {"an anisotropy ratio of 0",
       replaced(kExample, {{10, "0.2 4.0 8.0 0.0 0.0"}}),
       {},
       {"10: the anisotropy ratio of the variogram model of variable 2 is 0, not above 0: distances across the "
        "anisotropy direction count for nothing (the range across it is infinite)"},
       "",
       "028bdb7bf2b36214983ee0acddacb5da842949450c6ff922eed76933db6fff72"},
      {"a negative anisotropy ratio (the pair model)",
       replaced(kExample, {{11, "0.3 5.0 6.0 0.0 -1.0"}}),
       {},
       {"11: the anisotropy ratio of the pair variogram model (variables 1 and 2) is -1, not above 0: distances "
        "across the anisotropy direction are multiplied by it and squared, so the model acts as with the ratio 1"},
       "",
       "602165e71035bf321a515dbb4181a9bf41e2aadf8f5336b5a066871c9ea49005"},
      {"the sill of the sum outside its bounds",
       replaced(kExample, {{11, "0.3 12.0 6.0 0.0 1.0"}}),
       {},
       {"11: the sill of the pair variogram model (variables 1 and 2), the variance of the sum of the two variables, "
        "is 12, outside [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) + sqrt(S2))^2] = [1, 9] for the sills S1 = 1 and S2 = 4 "
        "of the models of variables 1 and 2 (lines 9 and 10): the cross-covariance at distance 0, (sill - S1 - S2) / "
        "2 = 3.5, is larger in size than sqrt(S1 S2) = 2, which no two variables can have, so the co-kriging weights "
        "have no meaning"},
       "",
       "8f761e8d0f4633926fd40a27df077716fe8ffe3ae7d0ea5fb5c6bcba85ebe82e"},
      {"a covariance block that is not positive definite (the sill of the sum on its bound)",
       replaced(kExample, {{11, "0.0 9.0 6.0 0.0 1.0"}}),
       {},
       {"11: the variogram models of variables 1 and 2 (lines 9 and 10) and the pair variogram model cannot form a "
        "valid co-regionalisation: the covariance block of the co-kriging matrix (the 2 distinct data locations x 2 "
        "variables, without the rows of the unbiasedness conditions) is not positive definite, so the co-kriging may "
        "find its matrix singular or give weights without meaning"},
       "",
       "0c0acd0b50b0ecf247a677445c96de9879c997997e6e97c1decb59c79e056f3e"},
      {"a negative cell size in X (with negative ranges)",
       replaced(uncond, {{2, "20 30 -1.0 1.0"}, {6, "1.0 0.0 -5.0 0.0"}, {7, "4.0 10.0 -8.0 0.1"}}),
       {},
       {"2: the cell size in X (DX) is -1, below 0: the columns run west from the west edge XMIN instead of east (node "
        "(r, c) lies at east XMIN + (c - 0.5) DX), column 1 lying just west of XMIN"},
       "",
       "48412eff893546195500371a73c398a07fcd695c160bc4cb462d3c9b4dec3016"},
      {"a negative cell size in Y",
       replaced(uncond, {{2, "20 30 1.0 -1.0"}}),
       {},
       {"2: the cell size in Y (DY) is -1, below 0: the rows run north from the north edge YMAX instead of south (node "
        "(r, c) lies at north YMAX - (r - 0.5) DY), row 1 lying just north of YMAX"},
       "",
       "f61df8445825463a11dba5d31192074f94eb6e817c72b540c4988dd5bfa537bf"},
      {"a cell size in Y of 0 (a decimal comma: DX = 2, DY = 0)",
       replaced(uncond, {{2, "40 45 2,0 2,0"}}),
       {},
       {"2: the record of the grid is complete before \"2,0\", which is ignored though it reads as numbers (a decimal "
        "comma?); the line is \"40 45 2,0 2,0\"",
        "2: the cell size in Y (DY) is 0: every row lies at north YMAX, so the nodes of a column share one place (the "
        "cell size in Y only places the nodes; the simulation does not use it)"},
       "",
       "6bad28b4ad61c74555f8184d56d42e75e06434a98ff79ca7d3cc14853d8f7955"},
      {"a decimal comma in a datum (1,5 read as 1 and 5, its east coordinate left out)",
       replaced(kExample, {{13, "1,5 12.0 110.0 62.0"}}),
       {},
       {"13: the record of conditioning datum 1 is complete before \"62.0\", which is ignored though it reads as a "
        "number (a decimal comma?); the line is \"1,5 12.0 110.0 62.0\"",
        "13: conditioning datum 1 (north 12, east 110) lies south and east of the grid (whose cells span east 50 to "
        "80, "
        "north 100 to 120): its simulated value is taken at the nearest edge node, row 20, column 30"},
       "",
       "dd1610b1a758f775eefadafa100f167865ec0eeea776152d7e85983b2ce7b75c"},
      {"a range of a model shorter than one cell",
       replaced(kExample, {{10, "0.2 4.0 0.8 0.0 1.0"}}),
       {},
       {"10: the range of the variogram model of variable 2 is 0.8, less than one cell (1): along the anisotropy "
        "direction it correlates no two nodes of the grid (a typo?)"},
       "",
       "2355ed3f383687fade0f9e7ec806ac3a10f92eb54658fe030ab4c45015f18fa6"},
      {"a range of a model beyond ten times the diagonal of the grid (sqrt(20^2 + 30^2) = 36.0555)",
       replaced(kExample, {{9, "0.1 1.0 500.0 30.0 1.0"}}),
       {},
       {"9: the range of the variogram model of variable 1 is 500, more than ten times the diagonal of the grid "
        "(36.0555): along the anisotropy direction the variogram rises across the whole grid less than 15 % of the "
        "way from the nugget to the sill (a typo?)"},
       "",
       "e55fdb94b1969e23e1573d9fbc823ebd0ae840f45caaee95d5ac0f124b40014a"},
      {"an under-sampling flag other than 0 and 1",
       replaced(kExample, {{12, "2"}}),
       {},
       {"12: the under-sampling flag is 2, neither 0 nor 1: it is read as 1, so a datum value of exactly 0.0 means "
        "\"not sampled\" and takes no part in the co-kriging"},
       "",
       "de930fd6317233509a2ccfaea431e4b09596f45e6cff169ef88790980a4fc6a1"},
      {"a datum outside the grid",
       replaced(kExample, {{13, "1.5 12.0 130.0 62.0"}}),
       {},
       {"13: conditioning datum 1 (north 130, east 62) lies north of the grid (whose cells span east 50 to 80, north "
        "100 to 120): its simulated value is taken at the nearest edge node, row 1, column 12"},
       "",
       "089ca123251b49e99a74409eb4e6a4e80af1ed68fd378ccc15e0a53591f13008"},
      {"test locations outside the grid (tests/data/golden/cond2_aniso.par)",
       testkit::read_file(kGolden / "cond2_aniso.par"),
       {},
       {"20: test location 3 (east 225, north 30) lies south and east of the grid (whose cells span east 200 to 220, "
        "north 34 to 50): its simulated values are listed at the nearest edge node, row 8, column 20",
        "21: test location 4 (east 190, north 60) lies north and west of the grid (whose cells span east 200 to 220, "
        "north 34 to 50): its simulated values are listed at the nearest edge node, row 1, column 1"},
       (kGolden / "cond2_aniso.lst").string(),
       ""},
      {"a singular co-kriging matrix (two data at one place)",
       replaced(kExample, {{14, "0.7 9.0 110.0 62.0"}}),
       {},
       {"13: the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the unconditional fields; "
        "conditioning data 1 (line 13) and 2 (line 14) lie at one place (north 110, east 62)"},
       "",
       "78b7e591c2b06791dcd0bea6ed96ab105e1bafbb5b8dc8cbe84b8cd347d89062"},
      {"--export with DX different from DY",
       replaced(kExample, {{2, "20 30 1.0 2.0"}}),
       {"--export", "out"},
       {"2: the cell size in X (DX = 1) differs from the cell size in Y (DY = 2): --export writes no ESRI ASCII grids "
        "(.asc), whose cells are square; the other files are written"},
       "",
       "899d1e75ce5b5ca462030b3c54c2eda6b1553d34b8fd065f7676d67a5e7fc930"},
      {"--plots with a cell size in Y of 0",
       replaced(uncond, {{2, "40 45 2,0 2,0"}}),
       {"--plots", "pics"},
       {"2: the record of the grid is complete before \"2,0\", which is ignored though it reads as numbers (a decimal "
        "comma?); the line is \"40 45 2,0 2,0\"",
        "2: the cell size in Y (DY) is 0: every row lies at north YMAX, so the nodes of a column share one place (the "
        "cell size in Y only places the nodes; the simulation does not use it)",
        "2: the cell size in Y (DY) is 0, not above 0: --plots cannot draw pictures of such cells, so the run will "
        "stop with an error after its report, with no picture written"},
       "",
       "6bad28b4ad61c74555f8184d56d42e75e06434a98ff79ca7d3cc14853d8f7955",
       1,
       "bandsim: the pictures need cells of positive size\n"},
      {"fewer than 20 columns (tests/data/golden/hermite1.par)",
       testkit::read_file(kGolden / "hermite1.par"),
       {},
       {"2: the grid has 8 columns, fewer than 20: the lag step of the variogram pages (LAGINC, the columns divided "
        "by 20, rounded down) is 0 columns, so every variogram page of the report, and the experimental variogram on "
        "every picture, shows 0"},
       (kGolden / "hermite1.lst").string(),
       ""},
  };
  for (const Row& row : rows) {
    // The rows share the assertions below, so the trace is what tells which one failed.
    SCOPED_TRACE(row.what);
    // A new directory for each row, because the program refuses to start where a TEMP.DAT already
    // exists, and the row before has left one.
    testkit::TempDir dir;
    testkit::write_file(dir / "deck.par", row.deck);
    std::vector<std::string> argv = {BANDSIM_EXE};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // The name is relative and the program runs inside dir, so its messages begin with "deck.par:"
    // and not with a temporary path that would differ from run to run.
    argv.push_back("deck.par");
    const testkit::ProcessResult r = testkit::run_process(argv, dir.path());
    std::string want_err;
    for (const std::string& w : row.warnings) want_err += "bandsim: warning: deck.par:" + w + "\n";
    // Comparing the whole stream also catches a warning too many, a changed order and any other
    // output there. For most rows row.error is empty and adds nothing.
    EXPECT_EQ(r.err, want_err + row.error);
    EXPECT_EQ(r.status, row.status);
    if (!row.golden.empty()) {
      // The comparison is wrapped in EXPECT_TRUE so that a failure names the listing instead of
      // printing two whole reports.
      EXPECT_TRUE(r.out == testkit::read_file(row.golden)) << "the report differs from " << row.golden;
    } else {
      EXPECT_EQ(sha256_of(r.out, dir.path()), row.sha256);
    }
  }
}

// Every file of a run in dir (its path below dir) and its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // The walk goes into subdirectories, so the files below out and pics are found along with
  // TEMP.DAT.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories themselves are skipped. The key is the path relative to dir, such as
    // "out/fields.csv", which lets runs made in different temporary directories be compared name
    // by name.
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = testkit::read_file(e.path());
  }
  return files;
}

TEST(Warnings, AnUndersamplingFlagOfTwoIsReadAsOneByEveryOutput) {
  // Datum 2 has no value of variable 2. Flag 1 and flag 2 must give the
  // same report, scratch file, exports and pictures: every part of the run
  // takes the flag one way (before, flag 2 zeroed the simulated value at the
  // missing datum but kept the 0.0 in the co-kriging matrix and its
  // right-hand sides, so the conditioned fields differed from flag 1's).
  std::map<std::string, std::string> outputs[2];
  // Both arrays are indexed by flag - 1: element 0 belongs to flag 1, the reference, and element 1
  // to flag 2.
  std::string err[2];
  for (const int flag : {1, 2}) {
    testkit::TempDir dir;
    const std::string deck = replaced(kExample, {{12, std::to_string(flag)}, {14, "0.7 0.0 101.0 73.0"}});
    testkit::write_file(dir / "deck.par", deck);
    const testkit::ProcessResult r =
        testkit::run_process({BANDSIM_EXE, "--export", "out", "--plots", "pics", "deck.par"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The deck holds the flag itself, so it differs between the two runs by design and must be
    // gone before the files are collected.
    fs::remove(dir.path() / "deck.par");
    outputs[flag - 1] = files_of(dir.path());
    // The report goes to standard output, not to a file. It joins the map under a made-up name in
    // brackets, so that the loop below compares it like the files.
    outputs[flag - 1]["(report)"] = r.out;
    err[flag - 1] = r.err;
  }
  // Flag 1 gives no warning, which also shows that the missing value in datum 2 causes none by
  // itself.
  EXPECT_EQ(err[0], "");
  EXPECT_EQ(err[1],
            "bandsim: warning: deck.par:12: the under-sampling flag is 2, neither 0 nor 1: it is read as 1, so a datum "
            "value of exactly 0.0 means \"not sampled\" and takes no part in the co-kriging\n");
  // This has to come before the loop. The loop walks the names of the first run, so equal sizes
  // are what rule out an extra file in the second, and the [] on outputs[1] would insert an empty
  // entry for a name it lacks and change the size.
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  // Guards against a comparison that passes because hardly anything was written.
  ASSERT_GT(outputs[0].size(), 20u);  // report, TEMP.DAT, exports and pictures
  for (const auto& [name, bytes] : outputs[0]) {
    // The page lists the warning; nothing else differs.
    if (name == "pics/index.html") {
      EXPECT_EQ(bytes.find("warnings"), std::string::npos);
      EXPECT_NE(outputs[1][name].find("<li>deck.par:12: the under-sampling flag is 2"), std::string::npos);
      // The page goes no further, since the list of warnings makes its bytes differ between the
      // two runs.
      continue;
    }
    EXPECT_TRUE(outputs[1][name] == bytes) << name;
  }
}

TEST(Warnings, TheLimitsOfTheOutputsAreNamedOnlyWhenTheyAreAsked) {
  // DX different from DY without --export, DY = 0 without --plots: only the
  // deck's own warnings.
  testkit::TempDir dir;
  testkit::write_file(dir / "deck.par", replaced(kExample, {{2, "20 30 1.0 2.0"}}));
  // The deck has DX = 1 and DY = 2, which matters to the ESRI grids alone; as no export is asked
  // for, the error stream must stay empty.
  testkit::ProcessResult r = testkit::run_process({BANDSIM_EXE, "deck.par"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With --export the ESRI grids are left out, as the warning says.
  fs::remove(dir.path() / "TEMP.DAT");
  // The scratch file of the first run has been removed just before, since this run would otherwise
  // be refused for finding it.
  r = testkit::run_process({BANDSIM_EXE, "--export", "out", "deck.par"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // Shows that the export did take place, so that finding no .asc file below is not merely the
  // result of an empty directory.
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "fields.csv"));
  for (const auto& e : fs::directory_iterator(dir.path() / "out")) EXPECT_NE(e.path().extension(), ".asc") << e.path();
}

TEST(Warnings, ThePicturePageListsThemNearItsTopAndAnEnsembleWarnsToo) {
  testkit::TempDir dir;
  testkit::write_file(dir / "deck.par", testkit::read_file(kGolden / "cond2_aniso.par"));
  const testkit::ProcessResult r = testkit::run_process({BANDSIM_EXE, "--plots", "pics", "deck.par"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == testkit::read_file(kGolden / "cond2_aniso.lst"));
  const std::string page = testkit::read_file(dir.path() / "pics" / "index.html");
  const std::size_t list = page.find("<section class=\"warnings\" id=\"warnings\">\n<h2>Warnings</h2>");
  // The position is the starting point of the searches below, so the test stops here if the list
  // is not found.
  ASSERT_NE(list, std::string::npos);
  EXPECT_LT(list, page.find("<h2 id=\"summary\">"));  // above the run summary
  // Both warnings, as on the error stream (the text has nothing to escape).
  std::size_t at = list;
  for (const std::string& w : testkit::text_lines(r.err)) {
    // Dropping the 18 characters of "bandsim: warning: " leaves the text from "deck.par:" on,
    // which is what an item of the list holds.
    const std::string item = "<li>" + w.substr(std::string("bandsim: warning: ").size()) + "</li>";
    // Each search starts where the last item was found, so the items must stand in the order of
    // the error stream. Once one is missing, the position is npos and the searches after it fail
    // as well.
    at = page.find(item, at);
    EXPECT_NE(at, std::string::npos) << item;
  }
  // The loop proves that the expected items are there; the count proves that there are no others.
  EXPECT_EQ(testkit::count_of(page, "<li>deck.par:"), 2);

  // A page without warnings has no list.
  testkit::TempDir quiet;
  testkit::write_file(quiet / "deck.par", kExample);
  ASSERT_EQ(testkit::run_process({BANDSIM_EXE, "--plots", "pics", "deck.par"}, quiet.path()).status, 0);
  // The word must be absent from the entire page, so not even an empty section, a heading or a
  // style rule of that name may be left in it.
  EXPECT_EQ(testkit::read_file(quiet.path() / "pics" / "index.html").find("warnings"), std::string::npos);

  // An ensemble reads the deck as a single run does and warns the same.
  testkit::TempDir ens;
  testkit::write_file(ens / "deck.par", testkit::read_file(kGolden / "cond2_aniso.par"));
  // Same deck under the same file name, in a directory of its own because the first run left its
  // TEMP.DAT behind.
  const testkit::ProcessResult e = testkit::run_process({BANDSIM_EXE, "--realisations", "2", "deck.par"}, ens.path());
  EXPECT_EQ(e.status, 0);
  // Equal to the stream of the single run, so the two warnings come once for the ensemble and not
  // once for each of its two realisations.
  EXPECT_EQ(e.err, r.err);
}

}  // namespace
