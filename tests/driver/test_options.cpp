// The command line and the options of the program: parsing, --help,
// --version and usage errors, the classic report unchanged under every
// option, --plain, and the exports and pictures checked against the report
// of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/driver/options.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/report/report.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bandsim;
using Result = testkit::ProcessResult;
using testkit::read_file;
using testkit::report_texts;
using testkit::split;
using testkit::text_lines;
using testkit::words;

// Strips blanks only, from both ends: "     0.123" gives a = 5 and a last position of 9, so five
// characters are kept. An all-blank string has to be caught first, because substr throws when it
// starts at npos.
std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// ---- parsing ------------------------------------------------------------------------

// Parses "bandsim ARGS"; shown gets the arguments, quoted, for the messages.
CommandLine parse_args(const std::vector<const char*>& args, std::string& shown) {
  // Element 0 stands for the program name, as in a real argv. There is no null pointer after the
  // last argument, so the size passed below is the one limit the parser gets. shown is appended to
  // and not cleared, so callers hand in a fresh string.
  std::vector<const char*> argv{"bandsim"};
  for (const char* a : args) {
    argv.push_back(a);
    shown += std::string(" '") + a + "'";
  }
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// One command line and what the parser must make of it. Which members count depends on command: a
// UsageError row is compared by error alone, a Help or Version row by the command and an empty
// error, and just the Run rows by the option values.
struct ParseCase {
  std::vector<const char*> args;
  Command command;
  const char* export_dir;
  const char* plots_dir;
  bool plain;
  bool has_input;
  const char* input;
  const char* error;  // part of the usage error
};

// Table test of the parser alone; no process is started. A new row needs the full set of members,
// but those that its command leaves unchecked are fillers.
TEST(CommandLineParse, OptionsBeforeOrAfterTheInputFile) {
  const ParseCase cases[] = {
      // The classic invocations: no argument, one argument (even a blank one).
      {{}, Command::Run, "", "", false, false, "", ""},
      {{"deck.par"}, Command::Run, "", "", false, true, "deck.par", ""},
      {{"  "}, Command::Run, "", "", false, true, "  ", ""},
      {{"-"}, Command::Run, "", "", false, true, "-", ""},
      // Options, with DIR as the next argument or after '='.
      {{"--export", "out", "--plots=pics", "--plain", "deck.par"},
       Command::Run,
       "out",
       "pics",
       true,
       true,
       "deck.par",
       ""},
      {{"--export=a=b", "deck.par"}, Command::Run, "a=b", "", false, true, "deck.par", ""},
      {{"--export", "-dir", "deck.par"}, Command::Run, "-dir", "", false, true, "deck.par", ""},
      {{"--export", "a", "--export", "b"}, Command::Run, "b", "", false, false, "", ""},
      {{"--plain"}, Command::Run, "", "", true, false, "", ""},
      // "--" ends the options: a file name beginning with '-'.
      {{"--", "--plain"}, Command::Run, "", "", false, true, "--plain", ""},
      {{"--plain", "--", "-x.par"}, Command::Run, "", "", true, true, "-x.par", ""},
      {{"--", "-x.par"}, Command::Run, "", "", false, true, "-x.par", ""},
      // Options after the file name, as before it; "--" after it ends them.
      {{"deck.par", "--plain"}, Command::Run, "", "", true, true, "deck.par", ""},
      {{"deck.par", "--export", "out", "--plots=pics"}, Command::Run, "out", "pics", false, true, "deck.par", ""},
      {{"--export", "out", "deck.par", "--plain"}, Command::Run, "out", "", true, true, "deck.par", ""},
      {{"deck.par", "--"}, Command::Run, "", "", false, true, "deck.par", ""},
      {{"deck.par", "--export", "-dir"}, Command::Run, "-dir", "", false, true, "deck.par", ""},
      // --help and --version (-h, -V) act where they stand.
      {{"--help", "--bogus"}, Command::Help, "", "", false, false, "", ""},
      {{"-h"}, Command::Help, "", "", false, false, "", ""},
      {{"deck.par", "-h"}, Command::Help, "", "", false, false, "", ""},
      {{"--plain", "--version", "deck.par"}, Command::Version, "", "", true, false, "", ""},
      {{"-V", "--bogus"}, Command::Version, "", "", false, false, "", ""},
      {{"deck.par", "--plain", "-V"}, Command::Version, "", "", false, false, "", ""},
      // Usage errors.
      {{"--bogus"}, Command::UsageError, "", "", false, false, "", "unknown option '--bogus'"},
      {{"deck.par", "--bogus"}, Command::UsageError, "", "", false, false, "", "unknown option '--bogus'"},
      {{"-x"}, Command::UsageError, "", "", false, false, "", "unknown option '-x'"},
      {{"-hV"}, Command::UsageError, "", "", false, false, "", "unknown option '-hV'"},
      {{"-h=x"}, Command::UsageError, "", "", false, false, "", "unknown option '-h=x'"},
      {{"deck.par", "--export"}, Command::UsageError, "", "", false, false, "", "'--export' needs a directory name"},
      {{"--export"}, Command::UsageError, "", "", false, false, "", "'--export' needs a directory name"},
      {{"--plots", "--plain", "deck.par"},
       Command::UsageError,
       "",
       "",
       false,
       false,
       "",
       "'--plots' needs a directory"},
      {{"--plots", "", "deck.par"}, Command::UsageError, "", "", false, false, "", "'--plots' needs a directory"},
      {{"--export=", "deck.par"}, Command::UsageError, "", "", false, false, "", "'--export' needs a directory"},
      {{"--plain=yes"}, Command::UsageError, "", "", false, false, "", "'--plain' takes no value"},
      {{"--exports", "x"}, Command::UsageError, "", "", false, false, "", "unknown option '--exports'"},
      // A second file name, also after "--" (where every argument is one)
      // and also after options.
      {{"deck.par", "more.par"},
       Command::UsageError,
       "",
       "",
       false,
       false,
       "",
       "unexpected argument 'more.par' after the input file name"},
      {{"deck.par", "--plain", "more.par"},
       Command::UsageError,
       "",
       "",
       false,
       false,
       "",
       "unexpected argument 'more.par' after the input file name"},
      {{"--", "deck.par", "--plain"},
       Command::UsageError,
       "",
       "",
       false,
       false,
       "",
       "unexpected argument '--plain' after the input file name"},
      {{"deck.par", "--", "-"}, Command::UsageError, "", "", false, false, "", "unexpected argument '-' after"},
      {{"deck.par", "--help", "more.par"}, Command::Help, "", "", false, false, "", ""},
      {{"deck.par", "more.par", "--help"}, Command::UsageError, "", "", false, false, "", "argument 'more.par'"},
      {{"--help=x"}, Command::UsageError, "", "", false, false, "", "unknown option '--help=x'"},
  };
  for (const ParseCase& k : cases) {
    std::string shown;
    const CommandLine c = parse_args(k.args, shown);
    EXPECT_EQ(c.command, k.command) << shown;
    if (k.command == Command::UsageError) {
      // A substring match, so a row may hold only the telling part of the message, such as
      // "argument 'more.par'". An empty error in a UsageError row would match every message and
      // check nothing.
      EXPECT_NE(c.error.find(k.error), std::string::npos) << shown << ": " << c.error;
      continue;
    }
    EXPECT_EQ(c.error, "") << shown;
    // What was parsed before --help or --version is left unchecked. This is why the rows for
    // "--plain --version" and "--plain -V" can carry different values for plain.
    if (k.command != Command::Run) continue;
    EXPECT_EQ(c.options.export_dir, k.export_dir) << shown;
    EXPECT_EQ(c.options.plots_dir, k.plots_dir) << shown;
    EXPECT_EQ(c.options.plain, k.plain) << shown;
    EXPECT_EQ(c.options.has_input, k.has_input) << shown;
    EXPECT_EQ(c.options.input, k.input) << shown;
  }
}

// --scratch PATH: the scratch file's name, TEMP.DAT by default.
TEST(CommandLineParse, ScratchFileName) {
  // Smaller than ParseCase, since the null scratch pointer already tells a usage error from a run.
  // The error is compared whole here, not as a part, so the "(PATH)" at the end of the message is
  // pinned too.
  struct Case {
    std::vector<const char*> args;
    const char* scratch;  // the name, or nullptr for a usage error
    const char* error;
  };
  const Case cases[] = {
      {{"deck.par"}, "TEMP.DAT", ""},
      {{}, "TEMP.DAT", ""},
      {{"--scratch", "run1.tmp", "deck.par"}, "run1.tmp", ""},
      {{"deck.par", "--scratch=/tmp/a b/s.dat"}, "/tmp/a b/s.dat", ""},
      {{"--scratch", "-s.dat", "deck.par"}, "-s.dat", ""},
      {{"--scratch", "a", "--scratch", "b", "deck.par"}, "b", ""},
      {{"--scratch"}, nullptr, "option '--scratch' needs a file name (PATH)"},
      {{"deck.par", "--scratch"}, nullptr, "option '--scratch' needs a file name (PATH)"},
      {{"--scratch=", "deck.par"}, nullptr, "option '--scratch' needs a file name (PATH)"},
      {{"--scratch", "", "deck.par"}, nullptr, "option '--scratch' needs a file name (PATH)"},
      {{"--scratch", "--plain", "deck.par"}, nullptr, "option '--scratch' needs a file name (PATH)"},
      {{"--scratches", "x"}, nullptr, "unknown option '--scratches'"},
  };
  for (const Case& k : cases) {
    std::string shown;
    const CommandLine c = parse_args(k.args, shown);
    // Has to come before the comparison of options.scratch, where k.scratch is used as a string
    // and must not be null.
    if (k.scratch == nullptr) {
      EXPECT_EQ(c.command, Command::UsageError) << shown;
      EXPECT_EQ(c.error, k.error) << shown;
      continue;
    }
    EXPECT_EQ(c.command, Command::Run) << shown << ": " << c.error;
    EXPECT_EQ(c.options.scratch, k.scratch) << shown;
    EXPECT_FALSE(c.options.ensemble) << shown;
    // The scratch file changes no output: the pages do not name it.
    EXPECT_EQ(options_text(c.options), "") << shown;
  }
}

// The version line names the project version and the arithmetic of the
// build: the x87 unit's where LD is long double, the software type's
// where it is not.
std::string expected_version_line() {
  // The text needs a variable of its own: the smatch below keeps iterators into it, and they are
  // read after the search has returned.
  const std::string cmake = read_file(std::string(BANDSIM_SOURCE_DIR) + "/CMakeLists.txt");
  std::smatch m;
  // The capture takes digits and dots, so "project(bandsim VERSION 1.2.3" yields "1.2.3". If the
  // project line is reworded, the text returned here matches no version line and shows up as the
  // expected value in the failure message.
  if (!std::regex_search(cmake, m, std::regex(R"(project\(bandsim VERSION ([0-9.]+))")))
    return "no version in CMakeLists.txt";
  const bool native = std::is_same_v<LD, long double>;
  return "bandsim " + m[1].str() + (native ? " (x87 extended)" : " (software extended)");
}

// --realizations is --realisations, and the outputs name it so.
TEST(CommandLineParse, RealisationsInEitherSpelling) {
  // Both ways of giving the value, as the next argument and after '=', are tried with the z
  // spelling. The s spelling is what must come back in ensemble_args.
  for (const std::vector<const char*>& args : {std::vector<const char*>{"--realizations", "5", "deck.par"},
                                               std::vector<const char*>{"--realizations=5", "deck.par"}}) {
    std::string shown;
    const CommandLine c = parse_args(args, shown);
    ASSERT_EQ(c.command, Command::Run) << shown << ": " << c.error;
    EXPECT_TRUE(c.options.ensemble) << shown;
    EXPECT_EQ(c.options.request.count, 5) << shown;
    EXPECT_EQ(c.options.ensemble_args, std::vector<std::string>{"--realisations 5"}) << shown;
  }
  std::string shown;
  // A count of 0 is refused, and the message names the option with an s although it was typed with
  // a z.
  EXPECT_NE(parse_args({"--realizations", "0"}, shown).error.find("'--realisations' needs a whole number"),
            std::string::npos);
}

TEST(CommandLineParse, VersionIsTheProjectVersionAndTheArithmetic) {
  // The expected line is built from CMakeLists.txt when the test runs, so a VERSION_TEXT that does
  // not follow the project version fails here.
  EXPECT_EQ(std::string(VERSION_TEXT), expected_version_line());
#if defined(BANDSIM_SOFT_EXTENDED) && BANDSIM_SOFT_EXTENDED
  // Ties the build flag to the type that was really chosen for LD. The inner parentheses are
  // needed, as the preprocessor would otherwise split the macro argument at the comma between the
  // template arguments.
  EXPECT_FALSE((std::is_same_v<LD, long double>)) << "BANDSIM_SOFT_EXTENDED selects the software type";
#else
  EXPECT_TRUE((std::is_same_v<LD, long double>)) << "long double is the x87 format in this build";
#endif
}

// --version names the commit of the checkout the build was configured from,
// as git names it then; without git or a checkout, none.
TEST(CommandLineParse, VersionNamesTheCommitOfTheCheckout) {
  const std::string commit = build_commit();
  EXPECT_EQ(version_text(),
            commit.empty() ? std::string(VERSION_TEXT) : std::string(VERSION_TEXT) + ", commit " + commit);
  // The group is optional, so the commit is either empty or exactly twelve lower-case hex digits.
  EXPECT_TRUE(std::regex_match(commit, std::regex("([0-9a-f]{12})?"))) << commit;
  // The commands are chained with &&, so the status is 0 only if git is installed, the source
  // directory is a checkout and HEAD has a commit. The -ef test compares the checkout's top
  // directory with the current one; it turns down a source tree that merely lies somewhere inside
  // another repository.
  const testkit::ProcessResult git = testkit::run_process(
      {"sh", "-c",
       "command -v git >/dev/null && [ \"$(git rev-parse --show-toplevel 2>/dev/null)\" -ef . ] && "
       "git rev-parse --short=12 HEAD"},
      BANDSIM_SOURCE_DIR);
  // Any other status skips the comparison, as there is no commit to compare with. Where it is
  // made, the commit in the build has to be HEAD at the time of the test, so the build must be up
  // to date with the checkout. git ends its line with LF, hence the added "\n".
  if (git.status == 0) {
    EXPECT_EQ(commit + "\n", git.out) << "a checkout: its HEAD";
  }
}

TEST(CommandLineParse, OptionsTextForTheIndexPage) {
  // One object is changed step by step, so each expected text includes the settings made before
  // it. The order in the text is fixed: export, plots, plain.
  Options o;
  EXPECT_EQ(options_text(o), "");
  o.export_dir = "out";
  // The blank calls for quotes, while "out" stays bare.
  o.plots_dir = "my pics";
  o.plain = true;
  EXPECT_EQ(options_text(o), "--export out --plots 'my pics' --plain");
  // Inside single quotes a shell cannot escape a quote, so the text closes them, adds \' and opens
  // them again: it's becomes 'it'\''s'.
  o.plots_dir = "it's";
  EXPECT_EQ(options_text(o), "--export out --plots 'it'\\''s' --plain");
  // The scratch name and the thread count are left out of the text, so the expected string is the
  // same as before.
  o.scratch = "run1.tmp";
  o.threads = 3;
  EXPECT_EQ(options_text(o), "--export out --plots 'it'\\''s' --plain");
}

// ---- the program as a process -------------------------------------------------------

// Runs the program in a fresh directory of its own (the run creates
// TEMP.DAT there) with stdin_text as standard input.
class Runs {
 public:
  // A new empty directory under the root.
  std::string dir() {
    // The counter goes up before use, giving d1, d2 and so on. With a directory for each call, a
    // TEMP.DAT or an export found in one cannot come from a run in another.
    const std::string d = root_ / ("d" + std::to_string(++n_));
    fs::create_directories(d);
    return d;
  }
  // The directory is not handed back. A test that wants to look at what the run left behind calls
  // dir() itself and passes the name to run_in.
  Result run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return run_in(dir(), args, stdin_text);
  }
  Result run_in(const std::string& cwd, const std::vector<std::string>& args, const std::string& stdin_text = "") {
    // The executable is both the program to start and argument 0; args holds only what a user
    // would type after it.
    std::vector<std::string> argv{BANDSIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_process(argv, cwd, stdin_text);
  }

 private:
  testkit::TempDir root_;
  int n_ = 0;
};

// The .par files in examples, so a deck added there is picked up by the tests that loop over this
// list. The paths go to processes that run in other directories, so BANDSIM_SOURCE_DIR has to be
// absolute.
std::vector<std::string> example_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(std::string(BANDSIM_SOURCE_DIR) + "/examples")) {
    if (e.path().extension() == ".par") out.push_back(e.path().string());
  }
  // directory_iterator gives no particular order; sorting keeps the order of runs and messages the
  // same everywhere.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandLineRun, HelpAndVersionGoToStandardOutput) {
  Runs runs;
  // The four runs share one directory, so the single check for TEMP.DAT at the end covers them
  // all. It holds no deck.par either: the runs that name one succeed without the file.
  const std::string d = runs.dir();
  const Result help = runs.run_in(d, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_EQ(help.err, "");
  const Result version = runs.run_in(d, {"--version", "deck.par"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, version_text() + "\n");
  EXPECT_EQ(version.err, "");
  // The short forms, also after the file name.
  const Result h = runs.run_in(d, {"deck.par", "-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, help_text());
  const Result v = runs.run_in(d, {"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, version_text() + "\n");
  EXPECT_FALSE(fs::exists(d + "/TEMP.DAT")) << "nothing is started";
}

TEST(CommandLineRun, UsageErrorsExitWithStatusTwo) {
  Runs runs;
  const std::vector<std::vector<std::string>> cases = {{"--bogus", "deck.par"},
                                                       {"--export"},
                                                       {"--plots", "--plain", "deck.par"},
                                                       {"deck.par", "extra"},
                                                       {"deck.par", "--plain", "extra"},
                                                       {"--", "deck.par", "--plain"}};
  for (const auto& args : cases) {
    // A fresh directory for each case, so that a TEMP.DAT can be put down to the arguments being
    // tried.
    const std::string d = runs.dir();
    const Result r = runs.run_in(d, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    const auto err = text_lines(r.err);
    // Standard error must be exactly the message and the usage line. The fatal form is needed
    // because err[0] and err[1] are read next.
    ASSERT_EQ(err.size(), 2u) << r.err;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(err[0].rfind("bandsim: ", 0), 0u) << err[0];
    EXPECT_EQ(err[1], usage_line());
    EXPECT_FALSE(fs::exists(d + "/TEMP.DAT")) << "nothing is started";
  }
}

// The printer byte stream in the plain style: LF line ends, an empty line
// before a double-spaced line, a form feed on a line of its own before a
// page, no CR and no BS.
std::string as_plain(const std::string& printer) {
  std::string s;
  for (std::size_t i = 0; i < printer.size();) {
    // The six-byte page start begins with CR LF itself, so it has to be tried before the plain
    // line end; in the other order its FF, BS and CR would be copied through. "A", page start, "B"
    // becomes "A\n\f\nB". At the very beginning there is no line to end, so the first LF is
    // dropped.
    if (printer.compare(i, 6, "\r\n\f\b \r") == 0) {
      s += i == 0 ? "\f\n" : "\n\f\n";
      i += 6;
    } else if (printer.compare(i, 2, "\r\n") == 0) {
      s += '\n';
      i += 2;
    } else {
      // Everything else is copied, including a CR or BS outside the two patterns. Such a byte
      // would then make the comparison with the --plain output fail, as that output may hold
      // neither.
      s += printer[i++];
    }
  }
  return s;
}

TEST(CommandLineRun, ClassicReportUnchangedByTheOptions) {
  Runs runs;
  for (const std::string& deck : example_files()) {
    // The run without options is the reference for this deck; the variants and the plain form are
    // compared with its bytes.
    const Result classic = runs.run({deck});
    ASSERT_EQ(classic.status, 0) << deck << ": " << classic.err;
    ASSERT_NE(classic.out.find("Stop - Program terminated."), std::string::npos);
    EXPECT_EQ(classic.err, "");
    const std::string d = runs.dir();
    // The variants differ in option order, in '=' or a separate value, in the use of "--" and in
    // the place of the file name. Each writes to names of its own, so an output found afterwards
    // proves that this very variant produced it.
    const std::vector<std::vector<std::string>> variants = {
        {"--export", d + "/e1", "--plots", d + "/p1", deck},
        {"--plots=" + d + "/p2", "--export=" + d + "/e2", "--", deck},
        {deck, "--export", d + "/e4", "--scratch", d + "/s4"},
    };
    for (const auto& args : variants) {
      const Result r = runs.run(args);
      EXPECT_EQ(r.status, 0) << deck << ": " << r.err;
      EXPECT_EQ(r.err, "") << deck;
      EXPECT_TRUE(r.out == classic.out) << deck << ": the report differs under " << args[0];
    }
    EXPECT_TRUE(fs::exists(d + "/e1/fields.csv"));
    EXPECT_TRUE(fs::exists(d + "/p2/index.html"));
    EXPECT_TRUE(fs::exists(d + "/e4/fields.csv"));
    // The scratch file stays on disk after the run, under the name that was asked for.
    EXPECT_TRUE(fs::exists(d + "/s4"));

    // The name asked for at the prompt, with and without options.
    const Result prompted = runs.run({}, deck + "\n");
    // The prompt goes to standard output too, so this output is longer than the classic one and
    // only its size is compared with it. The run with --export is therefore held against this run
    // and not against classic.
    ASSERT_EQ(prompted.status, 0) << prompted.err;
    EXPECT_GT(prompted.out.size(), classic.out.size());
    const Result prompted_opt = runs.run({"--export", d + "/e3"}, deck + "\n");
    EXPECT_EQ(prompted_opt.status, 0) << prompted_opt.err;
    EXPECT_TRUE(prompted_opt.out == prompted.out) << deck << ": prompt and report differ under --export";
    EXPECT_TRUE(fs::exists(d + "/e3/fields.csv"));

    // --plain: the same lines for a screen.
    const Result plain = runs.run({"--plain", deck});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // FF is allowed, since the plain style keeps it as a page mark. This check comes apart from
    // the full comparison so that a stray control byte is reported as such.
    EXPECT_EQ(plain.out.find_first_of("\r\b"), std::string::npos);
    EXPECT_TRUE(plain.out == as_plain(classic.out)) << deck << ": --plain is not the report in plain form";
    const Result plain_after = runs.run({deck, "--plain"});
    EXPECT_EQ(plain_after.status, 0) << plain_after.err;
    EXPECT_TRUE(plain_after.out == plain.out) << deck << ": --plain after the file name differs";
  }
}

// ---- exports and pictures against the report of the same run -------------------------

struct VarioPage {
  // Kept as printed text, padding included, so that the tests compare the characters on the page
  // and not numbers read back from them.
  std::vector<std::string> gamma;  // F10.3 fields of classes 1..20
  std::string mean;                // E15.3 field
};

// Collects the variogram pages in report order. A page that breaks off early is still added, with
// fewer classes or an empty mean, so the page count stays right and the damage shows when its
// values are compared.
std::vector<VarioPage> vario_pages(const std::vector<std::string>& lines) {
  std::vector<VarioPage> pages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("VARIOGRAM RESULTS") == std::string::npos) continue;
    VarioPage p;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].find("CLASS") == std::string::npos) ++j;
    // With the heading at line j, class 1 stands at j + 2.
    j += 2;  // the heading and the empty line after it
    // The field is the ten characters from index 29 on. substr throws if a line is shorter than 29
    // characters, so a change in the page layout has to be followed here and in the mean below,
    // which is the fifteen characters from index 25.
    for (int L = 0; L < 20 && j < lines.size(); ++L, ++j) p.gamma.push_back(lines[j].substr(29, 10));
    while (j < lines.size() && lines[j].find("MEAN = ") == std::string::npos) ++j;
    if (j < lines.size()) p.mean = lines[j].substr(25, 15);
    pages.push_back(p);
  }
  return pages;
}

// One variable at one stage, held twice: by node as text, for comparison with the other formats,
// and as floats in file order, for the mean. The variable is text because the sum of two has the
// name "1+2".
struct CsvField {
  std::string stage;
  std::string variable;
  std::map<std::pair<int, int>, std::string> value;  // (row, col) -> text
  std::vector<float> in_order;                       // rows outer, columns inner
};

// Reads the CSV export into one entry per stage and variable, in file order.
std::vector<CsvField> read_csv(const std::string& path) {
  std::vector<CsvField> out;
  const auto lines = text_lines(read_file(path));
  EXPECT_FALSE(lines.empty());
  // Google Test's fatal assertions work only in functions that return void, so this function
  // records a failure and then returns, or skips the line, by itself.
  if (lines.empty()) return out;
  EXPECT_EQ(lines[0], "stage,variable,row,column,east,north,value");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto c = split(lines[i], ',');
    if (c.size() != 7) {
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i];
      continue;
    }
    // A new field starts when the stage or the variable changes from the line before. Lines of one
    // field must therefore be adjacent; if two fields were interleaved, extra entries would arise
    // and the count against the variogram pages would fail.
    if (out.empty() || out.back().stage != c[0] || out.back().variable != c[1]) out.push_back({c[0], c[1], {}, {}});
    // A node listed twice overwrites its text here but adds a second float below, so the test of
    // in_order's size against the grid notices it.
    out.back().value[{std::stoi(c[2]), std::stoi(c[3])}] = c[6];
    out.back().in_order.push_back(std::strtof(c[6].c_str(), nullptr));
  }
  return out;
}

TEST(ExportRun, FieldsAgreeWithTheReport) {
  Runs runs;
  for (const std::string& deck : example_files()) {
    const std::string d = runs.dir();
    const Result r = runs.run({"--export", d + "/e", "--plots", d + "/p", deck});
    ASSERT_EQ(r.status, 0) << deck << ": " << r.err;
    const auto lines = report_texts(r.out);
    const auto pages = vario_pages(lines);
    const auto fields = read_csv(d + "/e/fields.csv");
    // Fields and pages are paired by index below, so their numbers must agree and the CSV must
    // list the fields in the order of the report's variogram pages.
    ASSERT_EQ(fields.size(), pages.size()) << deck << ": one field per variogram page";

    // The grid from the ESRI header (both examples have DX = DY).
    int nrow = 0;
    int ncol = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const CsvField& field = fields[f];
      const std::string stem = field.stage + "_var" + field.variable;
      const auto asc = text_lines(read_file(d + "/e/" + stem + ".asc"));
      // Guards the reads of asc[0] and asc[1]: the header takes six lines, and at least one row
      // must follow.
      ASSERT_GT(asc.size(), 6u) << stem;
      // The second word of each header line is the number, the columns first and then the rows.
      ncol = std::stoi(words(asc[0])[1]);
      nrow = std::stoi(words(asc[1])[1]);
      ASSERT_EQ(field.in_order.size(), static_cast<std::size_t>(nrow * ncol)) << stem;

      // The mean of the exported field is the printed mean.
      float sum = 0.0f;
      // Summed in float and in file order on purpose of the comparison: rounding depends on both
      // the type and the order, and a sum in double could print another last digit than the
      // report.
      for (const float v : field.in_order) sum = sum + v;
      EXPECT_EQ(fmt_e(sum / static_cast<float>(nrow * ncol), 15, 3), pages[f].mean) << deck << " " << stem;

      // The same node in the three formats: ESRI rows north to south, GSLIB
      // from the south-west corner with x fastest.
      ASSERT_EQ(asc.size(), static_cast<std::size_t>(6 + nrow)) << stem;
      const auto gslib = text_lines(read_file(d + "/e/" + field.stage + ".gslib"));
      const int nvar = std::stoi(gslib.at(1));
      int column = -1;
      for (int k = 0; k < nvar; ++k) {
        if (gslib.at(static_cast<std::size_t>(2 + k)) == "var" + field.variable) column = k;
      }
      ASSERT_GE(column, 0) << stem;
      ASSERT_EQ(gslib.size(), static_cast<std::size_t>(2 + nvar + nrow * ncol)) << stem;
      for (int row = 1; row <= nrow; ++row) {
        // Row 1, the northernmost, is asc[6], right after the header.
        const auto w = words(asc[static_cast<std::size_t>(5 + row)]);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(ncol));
        for (int col = 1; col <= ncol; ++col) {
          const std::string& v = field.value.at({row, col});
          EXPECT_EQ(w[static_cast<std::size_t>(col - 1)], v) << stem << " asc " << row << "," << col;
          const std::size_t g = static_cast<std::size_t>(2 + nvar + (nrow - row) * ncol + (col - 1));
          EXPECT_EQ(words(gslib[g])[static_cast<std::size_t>(column)], v) << stem << " gslib " << row << "," << col;
        }
      }

      // The pictured variogram is the printed one, class by class.
      const std::string svg = read_file(d + "/p/" + stem + "_vario.svg");
      // Class L has a lag of L * laginc columns and holds pairs only while that is less than ncol.
      // With 20 columns laginc is 1 and class 20 is empty; with 50 it is 2 and all classes hold
      // pairs; below 20 it is 0 and none does.
      const int laginc = ncol / 20;
      for (int L = 1; L <= 20; ++L) {
        // The colon after the number keeps class 1 from matching class 10.
        const std::string tag = "<title>class " + std::to_string(L) + ": ";
        const auto at = svg.find(tag);
        if (laginc == 0 || L * laginc >= ncol) {
          EXPECT_EQ(at, std::string::npos) << stem << " class " << L << " has no pairs";
          continue;
        }
        ASSERT_NE(at, std::string::npos) << stem << " class " << L;
        const std::string gamma = ", gamma " + trimmed(pages[f].gamma[static_cast<std::size_t>(L - 1)]) + ", ";
        // Starts at the first comma after the tag, which must be the one before "gamma". The comma
        // at the end of the expected text stops a longer number from passing as a match.
        EXPECT_EQ(svg.compare(svg.find(',', at), gamma.size(), gamma), 0)
            << stem << " class " << L << ": " << svg.substr(at, 80);
      }
      // An equality of two conditions, so it fails both when the model curve is missing at these
      // stages and when it appears at another one.
      EXPECT_EQ(svg.find("<polyline id=\"model\"") != std::string::npos,
                field.stage == "conditioned" || field.stage == "sum")
          << stem;
    }

    // The simulated values at the test locations: the listing of the report
    // against the conditioned fields at the listed row and column.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("SIMULATED VALUES AT TEST LOCATIONS") == std::string::npos) continue;
      int listed = 0;
      auto location_line = [&](std::size_t j) {
        // A line of the listing has only digits, blanks, points and minus signs, and is long
        // enough for the first value, which ends at character 39. The first line that is not like
        // this ends the loop.
        return j < lines.size() && lines[j].size() >= 39 &&
               lines[j].find_first_not_of(" 0123456789.-") == std::string::npos;
      };
      // The title and the three lines after it are passed over.
      for (std::size_t j = i + 4; location_line(j); ++j, ++listed) {
        const int row = std::stoi(lines[j].substr(1, 4));
        const int col = std::stoi(lines[j].substr(5, 4));
        int var = 0;
        // The conditioned fields come in the order of the variables, and var is raised before use:
        // variable 1 is read at 19 + 10 = 29, variable 2 at 39.
        for (const CsvField& field : fields) {
          if (field.stage != "conditioned") continue;
          ++var;
          // at() throws for a node that was not exported, so the listed row and column must lie in
          // the grid.
          const float v = std::strtof(field.value.at({row, col}).c_str(), nullptr);
          EXPECT_EQ(fmt_f(v, 10, 3), lines[j].substr(static_cast<std::size_t>(19 + 10 * var), 10))
              << deck << " test location " << listed + 1 << " variable " << var;
        }
        EXPECT_GT(var, 0);
      }
      // Without this, a shifted listing would end the loop at once and the test would pass with
      // nothing compared.
      EXPECT_GT(listed, 0) << deck;
    }
  }
}

TEST(ExportRun, ConditionedMapsShowTheDataOfTheRun) {
  Runs runs;
  const std::string d = runs.dir();
  const Result r = runs.run({"--plots", d + "/p", std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two data and one test location in the example.
  for (const char* map : {"conditioned_var1_map.svg", "conditioned_var2_map.svg", "sum_var1+2_map.svg"}) {
    const std::string svg = read_file(d + "/p/" + map);
    EXPECT_NE(svg.find("datum 1: east 62, north 110, value"), std::string::npos) << map;
    EXPECT_NE(svg.find("datum 2: east 73, north 101, value"), std::string::npos) << map;
    EXPECT_NE(svg.find("test location 1: east 70, north 105"), std::string::npos) << map;
  }
  // The raw field is pictured without the data marks.
  EXPECT_EQ(read_file(d + "/p/raw_var1_map.svg").find("datum 1"), std::string::npos);
  const std::string html = read_file(d + "/p/index.html");
  EXPECT_NE(html.find("<td>987</td>"), std::string::npos) << "the beginning seed";
  // The directory is expected bare, so d must not contain a character that options_text would
  // quote, such as a blank.
  EXPECT_NE(html.find("--plots " + d + "/p"), std::string::npos) << "the options";
}

TEST(ExportRun, AWriteFailureEndsTheRunWithADiagnostic) {
  Runs runs;
  const std::string deck = std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par";
  const Result classic = runs.run({deck});
  ASSERT_EQ(classic.status, 0);

  // A directory that cannot be made: refused before the report starts.
  const std::string d = runs.dir();
  // A regular file stands where a parent directory is needed. Creating "sub" below it fails for
  // every user, root included, which a directory without write permission would not ensure.
  testkit::write_file(d + "/file", "x");
  for (const char* option : {"--export", "--plots"}) {
    const Result r = runs.run({option, d + "/file/sub", deck});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_EQ(r.err.rfind("bandsim: cannot create directory '" + d + "/file/sub'", 0), 0u) << r.err;
    EXPECT_EQ(text_lines(r.err).size(), 1u) << r.err;
  }

  // A file that cannot be written after the run (a full device): the report
  // stays complete, the file is not there, the status says so.
  fs::create_directories(d + "/e");
  fs::create_directories(d + "/p");
  // The program writes under the final name plus ".part", so a link planted at that name sends the
  // output to /dev/full, where each write fails with "No space left on device". If the suffix
  // changed, the links would be bypassed and the runs would succeed.
  fs::create_symlink("/dev/full", d + "/e/raw.gslib.part");
  fs::create_symlink("/dev/full", d + "/p/raw_var1_hist.svg.part");
  // An index left by an earlier run, which must be gone after the failed one; otherwise it would
  // describe pictures that were not all written.
  testkit::write_file(d + "/p/index.html", "older");
  const Result e = runs.run({"--export", d + "/e", deck});
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(e.out == classic.out);
  // The message gives the final name, not the ".part" name that was being written.
  EXPECT_EQ(e.err, "bandsim: cannot write '" + d + "/e/raw.gslib': No space left on device\n");
  EXPECT_FALSE(fs::exists(d + "/e/raw.gslib"));
  const Result p = runs.run({"--plots", d + "/p", deck});
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(p.out == classic.out);
  EXPECT_NE(p.err.find("raw_var1_hist.svg': No space left on device"), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(d + "/p/index.html")) << "no index claims the pictures";
}

}  // namespace
