// The table of bad inputs (docs/bad-input.md), row by row, against the real
// program run as a process in a fresh directory: the exit status, the exact
// diagnostic on the error stream, nothing on standard output (no report),
// and nothing left behind (TEMP.DAT, which start-up created, is removed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/example_deck.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::data_lines;
using testkit::first_lines;
using testkit::kExample;
using testkit::one_variable;

// The example with line n (1-based) replaced by with.
std::string replace_line(int n, const std::string& with) { return testkit::replace_line(kExample, n, with); }

// The first n lines of the example.
std::string first_lines(int n) { return first_lines(kExample, n); }

// The example with the data lines 13-14 replaced by n data.
std::string with_data(int n) {
  std::string data;
  for (int i = 1; i <= n; ++i) data += "1.0 2.0 " + std::to_string(100 + i) + ".0 " + std::to_string(60 + i) + ".0\n";
  return first_lines(12) + data + std::string(kExample).substr(first_lines(14).size());
}

// One variable, conditioned, with n data and no test locations.
std::string one_variable_with_data(int n) { return one_variable(data_lines(n, 1)); }

// The example with n test locations.
std::string with_tests(int n) {
  std::string locations;
  for (int j = 1; j <= n; ++j) locations += std::to_string(50 + j) + ".0 105.0\n";
  return first_lines(16) + locations + "0 0\n";
}

class BadInput : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& text) const { testkit::write_file(path(name), text); }

  // Runs the program in the directory with args; standard input is empty.
  testkit::ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BANDSIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_process(argv, dir_.path());
  }

  // Runs the program on deck.par with standard output going to the file
  // stdout_to and, if file_limit is not negative, a limit of file_limit
  // bytes on every file the process writes (a pipe has no such limit, so
  // this runner writes to files). Returns the exit status and stderr.
  testkit::ProcessResult run_to_file(const std::string& stdout_to, long file_limit) const {
    const std::string err = path(".stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
      if (file_limit >= 0) {
        const rlimit lim{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
      }
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      const char* argv[] = {BANDSIM_EXE, "deck.par", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    testkit::ProcessResult r;
    int w = 0;
    if (pid > 0 && ::waitpid(pid, &w, 0) == pid && WIFEXITED(w)) r.status = WEXITSTATUS(w);
    r.err = testkit::read_file(err);
    ::unlink(err.c_str());
    return r;
  }

  bool scratch_exists() const {
    struct stat st {};
    return ::lstat(path("TEMP.DAT").c_str(), &st) == 0;
  }

  testkit::TempDir dir_;
};

// ---- the input file's contents

struct Row {
  const char* what;
  std::string file;     // contents of deck.par
  std::string message;  // the diagnostic after "bandsim: deck.par:"
};

TEST_F(BadInput, EveryRowOfTheTableIsRefusedWithItsMessage) {
  const std::string data_end =
      "(the list of conditioning data ends with a record whose north and east "
      "coordinates are both 0)";
  const std::vector<Row> rows = {
      // Values that cannot be read.
      {"an empty file", "", "1: end of file while reading the number of variables"},
      {"a word for an integer", replace_line(1, "two"),
       "1: expected the number of variables (an integer), found 'two'"},
      {"a real for an integer", replace_line(2, "20 2.5 1.0 1.0"),
       "2: expected the number of columns (an integer), found '2.5'"},
      {"an integer beyond 32 bits", replace_line(5, "4294967306"),
       "5: expected the transformation flag (an integer), found '4294967306' (beyond the 32-bit integer range)"},
      {"a letter inside a real", replace_line(3, "120.0 5O.0"),
       "3: expected the minimum X coordinate (a real number), found '5O.0'"},
      {"text glued to a value", replace_line(6, "1.0 0.0 5.0 0.0garbage"),
       "6: expected the variance of the spatial noise of variable 1 (a real number), found '0.0garbage'"},
      {"a zero repeat count", replace_line(6, "0*1.0 5.0 0.0"),
       "6: expected the target variance of variable 1 (a real number), found '0*1.0' (a repeat count must be 1 to "
       "200000000)"},
      {"a record of three values (a value missing on line 7)", replace_line(7, "4.0 10.0 8.0"),
       "9: expected the conditioning flag (an integer), found '0.1' (the record of the transformation of variable 2 "
       "began on line 7 and read on into line 8: a value may be missing on line 7)"},
      {"a value missing from a record split over two lines", replace_line(2, "20 30\n1.0 x"),
       "3: expected the cell size in Y (a real number), found 'x' (the record of the grid began on line 2: a value "
       "may be missing there)"},
      {"binary bytes (UTF-16 text)",
       std::string("\xff\xfe"
                   "2\0\n\0",
                   6),
       "1: expected the number of variables (an integer), found '\\xff\\xfe2\\x00'"},
      {"a real beyond single precision", replace_line(3, "1e39 50.0"),
       "3: the maximum Y coordinate must be a finite number, found '1e39'"},
      {"NaN", replace_line(7, "4.0 NaN 8.0 0.1"),
       "7: the target mean of variable 2 must be a finite number, found 'NaN'"},
      {"Inf", replace_line(4, "Inf"), "4: the beginning random seed must be a finite number, found 'Inf'"},
      // The end of the file before reading stops.
      {"a record cut short", first_lines(5), "5: end of file while reading the target variance of variable 1"},
      {"the data list not closed", first_lines(14),
       "14: end of file while reading the value of variable 1 of conditioning datum 3 " + data_end},
      {"a two-value closing record with two variables", replace_line(15, "0 0"),
       "18: end of file while reading the north coordinate of conditioning datum 4 " + data_end},
      {"a record of three values before the end of the file", "1\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0\n0\n",
       "7: end of file while reading the conditioning flag (the record of the transformation of variable 1 began on "
       "line 6 and read on into line 7: a value may be missing on line 6)"},
      {"the test-location list not closed", first_lines(17),
       "17: end of file while reading the east coordinate of test location 2 (the list of test locations ends with a "
       "record of two zeros)"},
      // Values outside what the run can take.
      {"three variables", replace_line(1, "3"), "1: the number of variables must be 1 or 2, found 3"},
      {"51 rows", replace_line(2, "51 30 1.0 1.0"), "2: the number of rows must be 1 to 50, found 51"},
      {"no columns", replace_line(2, "20 0 1.0 1.0"), "2: the number of columns must be 1 to 50, found 0"},
      {"a single node", replace_line(2, "1 1 1.0 1.0"),
       "2: a grid of one single node (1 row, 1 column) cannot be simulated: no variance can be formed"},
      {"seed 0", replace_line(4, "0"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 0"},
      {"a fractional seed", replace_line(4, "987.5"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 987.5"},
      {"seed 2^31 - 1", replace_line(4, "2147483647"),
       "4: the beginning random seed must be a whole number from 1 to 2147483646, found 2147483647"},
      {"DX = 0", replace_line(2, "20 30 0.0 1.0"),
       "6: the range of the spatial structure of variable 1 (5) divided by twice the cell size in X (0) is not a "
       "finite number, so it sets no half-width of the moving window"},
      {"a window beyond 32 bits", replace_line(6, "1.0 0.0 1e10 0.0"),
       "6: the range of the spatial structure of variable 1 (1e+10) divided by twice the cell size in X (1) is beyond "
       "the 32-bit integer range, so it sets no half-width of the moving window the line tables can take"},
      {"a range shorter than 2 DX", replace_line(7, "4.0 10.0 1.5 0.1"),
       "7: the range of the spatial structure of variable 2 (1.5) must be at least twice the cell size in X (1): it "
       "sets the half-width of the moving window, trunc(range / (2 x cell size in X)) = 0, which must be at least 1"},
      {"a window too wide for the line tables", replace_line(6, "1.0 0.0 460.0 0.0"),
       "6: the range of the spatial structure of variable 1 (460) is too long for the line tables: with the cell "
       "size in X (1) it sets a moving window of half-width trunc(range / (2 x cell size in X)) = 230, and lines of "
       "trunc(sqrt(rows^2 + columns^2) + 5) + 2 x 230 + 1 = 41 + 460 + 1 = 502 points are more than 500"},
      {"a negative target variance", replace_line(7, "-4.0 10.0 8.0 0.1"),
       "7: the target variance of variable 2 must not be negative, found -4"},
      {"a negative noise variance", replace_line(6, "1.0 0.0 5.0 -0.5"),
       "6: the variance of the spatial noise of variable 1 must not be negative, found -0.5"},
      {"DY = 0 in a conditioned run", replace_line(2, "20 30 1.0 0.0"),
       "2: the cell size in Y must not be 0 in a conditioned run, found 0"},
      {"no conditioning data", replace_line(13, "0 0 0 0"),
       "13: a conditioned run needs at least one conditioning datum before the closing record (north and east "
       "coordinates both 0)"},
      {"20 data with two variables", with_data(20),
       "32: more than 19 conditioning data with 2 variables (the co-kriging matrix holds (NDATA + 1) x NVAR = 40 rows "
       "at most)"},
      {"31 data", one_variable_with_data(31), "40: more than 30 conditioning data (the tables hold 30)"},
      {"21 test locations", with_tests(21), "37: more than 20 test locations (the tables hold 20)"},
  };
  // One directory for every row: each refused run removes the TEMP.DAT it
  // created, so the next one can start.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write("deck.par", row.file);
    const testkit::ProcessResult r = run({"deck.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bandsim: deck.par:" + row.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(scratch_exists());
  }
}

// A refused input leaves no scratch file, so the corrected input runs in
// the same directory at once, and that run's TEMP.DAT stays.
TEST_F(BadInput, ACorrectedRunAfterARefusalStarts) {
  write("deck.par", replace_line(4, "0"));
  testkit::ProcessResult r = run({"deck.par"});
  ASSERT_EQ(r.status, 1);
  EXPECT_FALSE(scratch_exists());
  write("deck.par", kExample);
  r = run({"deck.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Stop - Program terminated."), std::string::npos);
  // The last pass (variable 2): 15 lines of NGMAX = trunc(sqrt(20^2 + 30^2)
  // + 5) = 41 floats.
  EXPECT_EQ(testkit::read_file(path("TEMP.DAT")).size(), 15u * 41u * 4u);
  // A refusal now meets the earlier run's file and leaves it as it is.
  write("deck.par", replace_line(4, "0"));
  r = run({"deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bandsim: TEMP.DAT: already exists; remove it, run in another directory or name another scratch file with "
            "--scratch PATH\n");
  EXPECT_EQ(testkit::read_file(path("TEMP.DAT")).size(), 15u * 41u * 4u);
}

// ---- accepted decks the reader says something about

// A byte-order mark at the start, or lines after the last record: the run,
// its report, its scratch file and its exit status are those of the deck
// without them; the lines are named in a warning on the error stream.
TEST_F(BadInput, AByteOrderMarkOrLinesAfterTheLastRecordLeaveTheRunAsItIs) {
  const auto run_deck = [&](const std::string& text, std::string& scratch) {
    ::unlink(path("TEMP.DAT").c_str());
    write("deck.par", text);
    const testkit::ProcessResult r = run({"deck.par"});
    scratch = testkit::read_file(path("TEMP.DAT"));
    return r;
  };
  std::string scratch;
  const testkit::ProcessResult plain = run_deck(kExample, scratch);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.err, "");
  ASSERT_NE(plain.out, "");
  const std::string plain_scratch = scratch;
  struct Case {
    const char* what;
    std::string file;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(kExample), ""},
      {"lines after the closing record of the test locations", std::string(kExample) + "\n1.0 2.0\n\n3\n",
       "bandsim: warning: deck.par:20-22: these lines hold values after the last record the run reads (the list of "
       "test locations ended with the record of two zeros on line 18); they are ignored\n"},
      {"blank lines after the last record", std::string(kExample) + "\n \t\r\n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testkit::ProcessResult r = run_deck(c.file, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out == plain.out) << "the report differs";
    EXPECT_TRUE(scratch == plain_scratch) << "TEMP.DAT differs";
  }
}

// ---- start-up and the command line

TEST_F(BadInput, StartUpRefusals) {
  // The input file does not exist, or is a directory.
  testkit::ProcessResult r = run({"missing.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bandsim: missing.par: cannot open: No such file or directory\n");
  EXPECT_EQ(r.out, "");

  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  r = run({"sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bandsim: sub: cannot open: Is a directory\n");
  EXPECT_EQ(r.out, "");

  // A scratch file left by an earlier run stops the run and stays as it was.
  write("deck.par", kExample);
  write("TEMP.DAT", "earlier run");
  r = run({"deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bandsim: TEMP.DAT: already exists; remove it, run in another directory or name another scratch file with "
            "--scratch PATH\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(path("TEMP.DAT")), "earlier run");
  ::unlink(path("TEMP.DAT").c_str());

  // --scratch naming an existing file: here the input file itself.
  r = run({"--scratch", "deck.par", "deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bandsim: deck.par: already exists; remove it, run in another directory or name another scratch file with "
            "--scratch PATH\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(path("deck.par")), kExample);

  // No file name and nothing to read at the prompt: the prompt is all the
  // output.
  r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bandsim: no input file name given (end of input at the prompt)\n");
  EXPECT_EQ(r.out, "File name missing or blank - please enter file name\nUNIT 5? ");
  EXPECT_FALSE(scratch_exists());
}

// Writes that fail: the report (standard output on a full device) and the
// scratch file (beyond the process's file-size limit). Both come once the
// first pass has begun to write the scratch file, which then stays.
TEST_F(BadInput, FailedWrites) {
  write("deck.par", kExample);
  testkit::ProcessResult r = run_to_file("/dev/full", -1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bandsim: standard output: write failed: No space left on device\n");
  EXPECT_TRUE(scratch_exists());
  ::unlink(path("TEMP.DAT").c_str());

  // 15 records of NGMAX = 41 values are 2460 bytes; the report is still in
  // its buffer when the scratch write fails, so none of it is written.
  r = run_to_file(path("report.lst"), 1024);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bandsim: TEMP.DAT: write failed: File too large\n");
  EXPECT_EQ(testkit::read_file(path("report.lst")), "");
  // What fitted under the limit is kept.
  EXPECT_EQ(testkit::read_file(path("TEMP.DAT")).size(), 1024u);
}

TEST_F(BadInput, CommandLineUsageErrors) {
  write("deck.par", kExample);
  const std::string usage = "usage: bandsim [OPTIONS] [--] [INPUT] ('bandsim --help' lists the options)\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--frobnicate", "deck.par"}, "unknown option '--frobnicate'"},
      {{"deck.par", "extra"}, "unexpected argument 'extra' after the input file name"},
      {{"--plain", "deck.par", "--plain", "extra"}, "unexpected argument 'extra' after the input file name"},
      {{"--", "deck.par", "--plain"}, "unexpected argument '--plain' after the input file name"},
      {{"--export"}, "option '--export' needs a directory name (DIR)"},
      {{"deck.par", "--scratch"}, "option '--scratch' needs a file name (PATH)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const testkit::ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "bandsim: " + c.message + "\n" + usage);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(scratch_exists());
  }
}

}  // namespace
