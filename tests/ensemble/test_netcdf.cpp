// The NetCDF writer: a file written through the sink read back with ncdump,
// the missing writer, writers that fail in every way the sink can see, and
// mistakes of the caller.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "support/testkit.hpp"

namespace {

#ifdef BANDSIM_NETCDF_EXE
constexpr const char* kWriter = BANDSIM_NETCDF_EXE;
#else
// Lets the code below compile without the writer. kWriter is read for cases whose helper is empty,
// and those are added only when BANDSIM_NETCDF_EXE is defined.
constexpr const char* kWriter = "";
#endif

// Skips the test where bandsim-netcdf was not built (a macro: GTEST_SKIP
// must return from the test body itself).
#ifdef BANDSIM_NETCDF_EXE
#define NEED_WRITER() static_cast<void>(0)
#else
#define NEED_WRITER() GTEST_SKIP() << "bandsim-netcdf is not built (libnetcdf-dev is not installed)"
#endif

namespace fs = std::filesystem;
using bandsim::Failure;
using bandsim::find_netcdf_helper;
using bandsim::HelperPlaces;
using bandsim::NcLayout;
using bandsim::netcdf_helper_places;
using bandsim::NetcdfSink;

// Values that say where they belong: variable v (0-based), realisation r,
// row i, column j (1-based); all exact in single precision.
float field_value(int v, int r, int i, int j) {
  // Variable 0, realisation 2, row 3, column 4 gives 1000 + 200 + 30 + 4 + 0.25 = 1234.25. The
  // digits stay apart while r, i and j are below 10, so a wrong value in the dump tells which
  // index was mixed up.
  return static_cast<float>(1000 * (v + 1) + 100 * r + 10 * i + j) + 0.25f;
}
// Negative, so that a summary cannot be taken for a field value: summary 1 at row 3, column 4 is
// -(200 + 30 + 4) - 0.5 = -234.5.
float summary_value(int s, int i, int j) { return -static_cast<float>(100 * (s + 1) + 10 * i + j) - 0.5f; }

// x = 50.5 + (j - 1), y = 119.5 - (i - 1): node centres of a grid with
// cell size 1, west edge 50 and north edge 120.
NcLayout make_layout(int nreal, int ny, int nx) {
  // The slab helpers below rely on this layout having two variables, and write_all on its two
  // summaries; nreal, ny and nx may vary.
  NcLayout L;
  L.nreal = nreal;
  L.ny = ny;
  L.nx = nx;
  for (int j = 1; j <= nx; ++j) L.x.push_back(50.5f + static_cast<float>(j - 1));
  for (int i = 1; i <= ny; ++i) L.y.push_back(119.5f - static_cast<float>(i - 1));
  // The numbers start at 5 so that the stored coordinate differs from the 0-based index passed to
  // put_realisation: three realisations are numbered 5, 6, 7 but put as 0, 1, 2.
  for (int r = 0; r < nreal; ++r) L.realization.push_back(5 + r);
  L.var_names = {"var1", "var2"};
  L.var_long_names = {"variable 1, conditioned", "variable 2, conditioned"};
  L.summaries = {{"var1_mean", "mean of variable 1 over the realisations"},
                 {bandsim::nc_name("var2_p>1.5"), "probability that variable 2 > 1.5"}};
  // The flag chooses which of the two values is written: false takes the text, true the number.
  // The round trip therefore expects grid as a quoted string and seed as a floating-point 12345.
  L.global = {{"grid", "3 rows x 4 columns", false, 0}, {"seed", "", true, 12345}, {"DX", "", true, 0.5}};
  return L;
}

// 10 realisations of 2 x 50 x 50 floats and no summaries: 200 kB, more
// than a pipe holds.
NcLayout large_layout() {
  NcLayout l = make_layout(10, 50, 50);
  // With the summaries gone, the values to write are 10 x 2 x 50 x 50 = 50000, the count that the
  // failure messages below must name, and a caller can commit after the realisations alone.
  l.summaries.clear();
  return l;
}

// data owns the values and ptrs points into them, one pointer per variable, in the form
// put_realisation takes. A copied Slabs would still point into the buffers of its source, so keep
// the original alive or move it.
struct Slabs {
  std::vector<std::vector<float>> data;
  std::vector<const float*> ptrs;
};

// Each slab runs along the columns first and then down the rows from the north, the order in which
// ncdump lists a (y, x) plane; the loops that check the dump count in the same order.
Slabs realisation_slabs(const NcLayout& L, int r) {
  Slabs s;
  for (int v = 0; v < 2; ++v) {
    std::vector<float> d;
    for (int i = 1; i <= L.ny; ++i)
      for (int j = 1; j <= L.nx; ++j) d.push_back(field_value(v, r, i, j));
    s.data.push_back(std::move(d));
  }
  // The pointers are gathered once data is complete. Returning s moves the outer vector at most,
  // which leaves the float buffers where they are.
  for (const auto& d : s.data) s.ptrs.push_back(d.data());
  return s;
}

std::vector<float> summary_slab(const NcLayout& L, int s) {
  std::vector<float> d;
  for (int i = 1; i <= L.ny; ++i)
    for (int j = 1; j <= L.nx; ++j) d.push_back(summary_value(s, i, j));
  return d;
}

// Writes the whole layout through a sink: realisations in order, summary 1
// between realisations 0 and 1, summary 0 after the last.
void write_all(const std::string& path, const NcLayout& L) {
  NetcdfSink sink(path, L);
  for (int r = 0; r < L.nreal; ++r) {
    const Slabs s = realisation_slabs(L, r);
    sink.put_realisation(r, s.ptrs);
    // Summary 1 goes in ahead of summary 0, and among the realisations. A writer that stored
    // summaries by order of arrival would swap var1_mean and var2_p_gt_1p5, and the round trip
    // would notice.
    if (r == 0) sink.put_summary(1, summary_slab(L, 1).data());
  }
  sink.put_summary(0, summary_slab(L, 0).data());
  // A sink destroyed without this call leaves no file, as AbandonedSinkLeavesNoFile checks.
  sink.commit();
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n");
  // For a blank string the searches find nothing, and substr would throw on npos.
  if (b == std::string::npos) return "";
  // For a tab followed by "y = 3 ;", b is 1 and the last character is at 7, so 7 - 1 + 1 = 7
  // characters are kept.
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The data section of ncdump's output: each variable's values, in order.
std::map<std::string, std::vector<double>> ncdump_data(const std::string& cdl) {
  std::map<std::string, std::vector<double>> out;
  std::size_t p = cdl.find("\ndata:\n");
  // Without a data section the map is empty, and the at() calls of the test then throw, which
  // fails it.
  if (p == std::string::npos) return out;
  // Steps over the seven characters of the marker, both line breaks included.
  p += 7;
  for (;;) {
    const std::size_t e = cdl.find(';', p);
    // What follows the last semicolon is the closing brace of the dump, so the loop ends here.
    if (e == std::string::npos) break;
    const std::string item = cdl.substr(p, e - p);
    p = e + 1;
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::vector<double>& values = out[trim(item.substr(0, eq))];
    // ncdump breaks long lists over several lines; trim takes the breaks off each number. It
    // prints a fill value as an underscore, on which std::stod throws, so a node that was not
    // written fails the test.
    for (const std::string& t : testkit::split(item.substr(eq + 1), ',')) values.push_back(std::stod(trim(t)));
  }
  return out;
}

std::set<std::string> trimmed_lines(const std::string& text) {
  // A set, because the order of the header lines does not matter here. Whole lines are compared,
  // so "x = 4 ;" cannot be matched by part of a longer line.
  std::set<std::string> lines;
  for (const std::string& l : testkit::split(text, '\n')) lines.insert(trim(l));
  return lines;
}

// The scripts take the writer's place: they find the values on standard input and the file to fill
// in $1, and answer on standard output with a line such as "ok 49999" or "error: the disk is on
// fire". They need the execute permission, or the sink would report the writer as missing before
// starting it.
std::string write_script(const testkit::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  testkit::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Every writer started was reaped: this process has no child left.
bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Runs fn, which must throw Failure, and returns its message.
template <class Fn>
std::string failure_of(Fn fn) {
  // The callers build the sink inside fn, so it has been destroyed by the time the message is
  // returned, and they can then check which files are left. An exception of another type passes
  // through and fails the test by itself.
  try {
    fn();
  } catch (const Failure& f) {
    return f.what();
  }
  // This does not stop the test; the empty string makes the caller's comparison fail too, and its
  // file checks still run.
  ADD_FAILURE() << "no Failure was thrown";
  return "";
}

class NetcdfTest : public ::testing::Test {
 protected:
  // The sink reads its writer's path from the environment, which the whole process shares. Each
  // test starts from this setting, may replace it, and has it cleared in TearDown so that the next
  // one does not inherit it.
  void SetUp() override {
#ifdef BANDSIM_NETCDF_EXE
    ::setenv("BANDSIM_NETCDF_HELPER", BANDSIM_NETCDF_EXE, 1);
#else
    ::unsetenv("BANDSIM_NETCDF_HELPER");
#endif
  }
  void TearDown() override { ::unsetenv("BANDSIM_NETCDF_HELPER"); }
  testkit::TempDir dir;
};

TEST_F(NetcdfTest, RoundTripReadsBackWithNcdump) {
  NEED_WRITER();
#ifndef BANDSIM_NCDUMP
  GTEST_SKIP() << "ncdump is not installed (netcdf-bin)";
#else
  const NcLayout L = make_layout(3, 3, 4);
  const std::string path = dir / "ensemble.nc";
  // The commit must replace a file that is already there; were it left in place, ncdump would fail
  // on this text.
  testkit::write_file(path, "an older file");
  write_all(path, L);
  EXPECT_FALSE(fs::exists(path + ".part"));
  ASSERT_TRUE(fs::exists(path));

  const auto kind = testkit::run_process({BANDSIM_NCDUMP, "-k", path}, dir.path());
  ASSERT_EQ(kind.status, 0) << kind.err;
  EXPECT_EQ(trim(kind.out), "netCDF-4");

  // -h prints the header alone and -s adds the special attributes such as _ChunkSizes. The
  // expected chunk of 1, 3, 4 is one whole realisation of one variable.
  const auto head = testkit::run_process({BANDSIM_NCDUMP, "-hs", path}, dir.path());
  ASSERT_EQ(head.status, 0) << head.err;
  const std::set<std::string> lines = trimmed_lines(head.out);
  for (const char* want : {
           "realization = 3 ;",
           "y = 3 ;",
           "x = 4 ;",
           "int realization(realization) ;",
           "realization:long_name = \"realisation number\" ;",
           "realization:standard_name = \"realization\" ;",
           "float y(y) ;",
           "y:long_name = \"north of the node centre\" ;",
           "y:axis = \"Y\" ;",
           "float x(x) ;",
           "x:long_name = \"east of the node centre\" ;",
           "x:axis = \"X\" ;",
           "float var1(realization, y, x) ;",
           "var1:long_name = \"variable 1, conditioned\" ;",
           "var1:_ChunkSizes = 1, 3, 4 ;",
           "float var2(realization, y, x) ;",
           "var2:long_name = \"variable 2, conditioned\" ;",
           "var2:_ChunkSizes = 1, 3, 4 ;",
           "float var1_mean(y, x) ;",
           "var1_mean:long_name = \"mean of variable 1 over the realisations\" ;",
           "float var2_p_gt_1p5(y, x) ;",
           "var2_p_gt_1p5:long_name = \"probability that variable 2 > 1.5\" ;",
           ":Conventions = \"CF-1.8\" ;",
           ":grid = \"3 rows x 4 columns\" ;",
           ":seed = 12345. ;",
           ":DX = 0.5 ;",
       }) {
    EXPECT_TRUE(lines.count(want)) << "missing from the header: " << want << "\n" << head.out;
  }
  // These are checked for presence only, not for their text.
  for (const char* att : {":title = ", ":source = ", ":history = "}) {
    EXPECT_NE(head.out.find(att), std::string::npos) << att;
  }

  // -p 9: floats with nine significant digits, which read back exactly.
  const auto dump = testkit::run_process({BANDSIM_NCDUMP, "-p", "9,17", path}, dir.path());
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto data = ncdump_data(dump.out);
  EXPECT_EQ(data.at("realization"), (std::vector<double>{5, 6, 7}));
  EXPECT_EQ(data.at("x"), (std::vector<double>{50.5, 51.5, 52.5, 53.5}));
  EXPECT_EQ(data.at("y"), (std::vector<double>{119.5, 118.5, 117.5}));
  for (int v = 0; v < 2; ++v) {
    const auto& got = data.at(v == 0 ? "var1" : "var2");
    ASSERT_EQ(got.size(), 36u);
    // k counts through the dump with the realisation outermost and the column innermost. For r =
    // 1, i = 2, j = 3 it is 12 + 4 + 2 = 18, where var1 must hold 1123.25.
    std::size_t k = 0;
    for (int r = 0; r < 3; ++r)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j, ++k)
          EXPECT_EQ(got[k], field_value(v, r, i, j)) << "var" << v + 1 << " r=" << r << " i=" << i << " j=" << j;
  }
  for (int s = 0; s < 2; ++s) {
    const auto& got = data.at(s == 0 ? "var1_mean" : "var2_p_gt_1p5");
    ASSERT_EQ(got.size(), 12u);
    std::size_t k = 0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 4; ++j, ++k) EXPECT_EQ(got[k], summary_value(s, i, j)) << s << " " << i << " " << j;
  }
#endif
}

TEST_F(NetcdfTest, AbandonedSinkLeavesNoFile) {
  NEED_WRITER();
  const NcLayout L = make_layout(3, 3, 4);
  const std::string path = dir / "ensemble.nc";
  {
    // The sink goes out of scope with one of three realisations given and no commit; its
    // destructor has to remove the part file and reap the writer.
    NetcdfSink sink(path, L);
    const Slabs s = realisation_slabs(L, 0);
    sink.put_realisation(0, s.ptrs);
  }
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(no_child_left());
}

TEST_F(NetcdfTest, MissingWriterIsNamed) {
  const NcLayout L = make_layout(2, 2, 2);
  const std::string path = dir / "ensemble.nc";
  const std::string plain = dir / "not-a-program";
  testkit::write_file(plain, "#!/bin/sh\n");  // no execute permission
  // With the variable unset the sink searches from the running program's directory, so the
  // expected message must be built from the path of this test program.
  const std::string self_dir = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  const std::string beside = self_dir + "bandsim-netcdf";
  const std::string installed = self_dir + netcdf_helper_places().from_bindir;
  struct Case {
    const char* env;  // nullptr: unset
    std::string message;
  };
  const auto missing = [](const std::string& p) {
    return "the NetCDF writer '" + p + "' is missing (it is built when libnetcdf-dev is installed)";
  };
  // The three paths are one that does not exist, a file without execute permission, and a
  // directory, whose execute bit means something else, so that testing this bit alone would let it
  // through. The env pointers refer to plain and dir, which outlive the loop.
  std::vector<Case> cases = {{"/nonexistent/bandsim-netcdf", missing("/nonexistent/bandsim-netcdf")},
                             {plain.c_str(), missing(plain)},
                             {dir.path().c_str(), missing(dir.path().string())}};
  // If a writer stands in either place, the search succeeds and there is no failure to check, so
  // the case is left out.
  if (!fs::exists(beside) && !fs::exists(installed)) {
    cases.push_back({nullptr, "the NetCDF writer is missing: no runnable '" + beside + "' or '" + installed +
                                  "' (it is built when libnetcdf-dev is installed)"});
  }
  for (const Case& c : cases) {
    if (c.env != nullptr) {
      ::setenv("BANDSIM_NETCDF_HELPER", c.env, 1);
    } else {
      ::unsetenv("BANDSIM_NETCDF_HELPER");
    }
    // Written anew for every case, because a sink that cannot even start its writer must still
    // remove an older file.
    testkit::write_file(path, "an older file");
    EXPECT_EQ(failure_of([&] { NetcdfSink sink(path, L); }), "cannot write '" + path + "': " + c.message);
    EXPECT_FALSE(fs::exists(path)) << c.message;
    EXPECT_FALSE(fs::exists(path + ".part")) << c.message;
  }
}

// Without BANDSIM_NETCDF_HELPER the writer is looked for beside the program
// (the build tree), then where the install puts it relative to the
// program's directory; when the program's own location is unknown, only at
// the absolute installed path. Never by a name relative to the working
// directory, even when the working directory holds a bandsim-netcdf.
TEST_F(NetcdfTest, WriterIsFoundBesideTheProgramOrWhereTheInstallPutsIt) {
  const fs::path root = dir.path();
  const auto program = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    testkit::write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  program(root / "build/bandsim-netcdf");
  program(root / "usr/libexec/bandsim/bandsim-netcdf");
  program(root / "opt/bandsim-netcdf");
  program(root / "cwd/bandsim-netcdf");
  // The path usr/bin/../libexec resolves only if usr/bin exists, even though nothing is put into
  // it.
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "elsewhere/bin");
  // The first place is relative to the program's directory, the second is absolute and is used
  // when that directory is unknown. An empty second place means there is nowhere left to look.
  const HelperPlaces places{"../libexec/bandsim/bandsim-netcdf", (root / "opt/bandsim-netcdf").string()};
  const HelperPlaces no_installed{"../libexec/bandsim/bandsim-netcdf", ""};
  const std::string r = root.string();
  const std::string opt = r + "/opt/bandsim-netcdf";
  struct Case {
    const char* what;
    const char* env;
    // An empty self means the program's location is unknown; the reason passed to the search then
    // has to appear in the error text.
    std::string self;
    HelperPlaces places;
    std::string found;  // "" with error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the variable wins", opt.c_str(), r + "/build/bandsim", places, opt, ""},
      {"an empty variable counts as unset", "", r + "/build/bandsim", places, r + "/build/bandsim-netcdf", ""},
      {"the build tree: beside the program", nullptr, r + "/build/bandsim", places, r + "/build/bandsim-netcdf", ""},
      {"the install: bin/../libexec/bandsim", nullptr, r + "/usr/bin/bandsim", places,
       r + "/usr/bin/../libexec/bandsim/bandsim-netcdf", ""},
      {"neither beside nor installed", nullptr, r + "/elsewhere/bin/bandsim", places, "",
       "the NetCDF writer is missing: no runnable '" + r + "/elsewhere/bin/bandsim-netcdf' or '" + r +
           "/elsewhere/bin/../libexec/bandsim/bandsim-netcdf' (it is built when libnetcdf-dev is installed)"},
      {"own location unknown: the absolute installed path", nullptr, "", places, r + "/opt/bandsim-netcdf", ""},
      {"own location unknown, nothing installed: refused", nullptr, "", no_installed, "",
       "cannot find the NetCDF writer bandsim-netcdf: the program's own location is unknown (/proc/self/exe: "
       "Permission denied); set BANDSIM_NETCDF_HELPER to the writer's path"},
      {"own location unknown, not at the installed path", nullptr, "",
       HelperPlaces{"../libexec/bandsim/bandsim-netcdf", r + "/nowhere/bandsim-netcdf"}, "",
       "the NetCDF writer is missing: no runnable '" + r +
           "/nowhere/bandsim-netcdf' (the program's own location is unknown: /proc/self/exe: Permission denied) (it "
           "is built when libnetcdf-dev is installed)"},
  };
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. The checks in the loop are EXPECTs, which
  // do not return, so the line that restores it is reached even when a case fails.
  fs::current_path(root / "cwd");
  for (const Case& c : cases) {
    std::string error;
    // The result is compared as text, so the expected paths keep their "bin/.." part as it was
    // joined.
    const std::string found = find_netcdf_helper(c.env, c.self, "/proc/self/exe: Permission denied", c.places, error);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_TRUE(found.empty() || found[0] == '/') << c.what << ": " << found;
  }
  fs::current_path(before);
}

// The writer fails, or is replaced by a stand-in that fails: the sink throws
// with the writer's reason, leaves neither the .part nor an older final
// file, and the process survives writing into a pipe nobody reads.
TEST_F(NetcdfTest, FailingWriterLeavesNothing) {
  // With a null new action, sigaction just reports the present one. Under the default action, a
  // write to a pipe without a reader kills the process; if SIGPIPE were already ignored here,
  // surviving would prove nothing about the sink.
  struct sigaction sa {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &sa), 0);
  ASSERT_EQ(sa.sa_handler, SIG_DFL) << "SIGPIPE must be at its default for this test to mean anything";

  const NcLayout L = large_layout();
  const std::vector<float> zeros(2500, 0.0f);
  // One buffer of 50 x 50 zeros serves for both variables, as the values do not matter here. What
  // counts is the amount, which makes the sink write on after a script has quit.
  const std::vector<const float*> slabs = {zeros.data(), zeros.data()};
  const std::string ok_path = dir / "ensemble.nc";

  struct Case {
    std::string name;
    std::string helper;  // empty: the real writer
    std::string path;
    std::string message;  // after "cannot write 'PATH': "
  };
  std::vector<Case> cases;
  const std::string f = "the NetCDF writer '";
  const std::string quits = write_script(dir, "quits", "exit 3");
  cases.push_back({"exits at once", quits, ok_path, f + quits + "' failed (exit status 3)"});
  // Takes a little of the input first, so the pipe breaks in the middle of the data; $$ is the
  // shell itself, which is the process the sink waits for.
  const std::string killed = write_script(dir, "killed", "head -c 1000 > \"$1\"; kill -9 $$");
  cases.push_back({"killed", killed, ok_path, f + killed + "' was killed by signal 9 (Killed)"});
  // Reads everything and exits with status 0, which must not pass for success: the sink wants the
  // count confirmed.
  const std::string silent = write_script(dir, "silent", "cat > \"$1\"");
  cases.push_back({"no answer", silent, ok_path, f + silent + "' did not confirm writing all 50000 values"});
  // One value short of 50000, so an "ok" with the wrong number has to be refused as well.
  const std::string short_count = write_script(dir, "short", "cat > \"$1\"; echo 'ok 49999'");
  cases.push_back(
      {"short count", short_count, ok_path, f + short_count + "' did not confirm writing all 50000 values"});
  const std::string reason = write_script(dir, "reason", "cat > \"$1\"; echo 'error: the disk is on fire'; exit 1");
  cases.push_back({"reason", reason, ok_path, "the disk is on fire"});
#ifdef BANDSIM_NETCDF_EXE
  cases.push_back({"missing directory", "", dir / "no/such/dir/ensemble.nc", "No such file or directory"});
  const std::string occupied = dir / "occupied.nc";
  // The entry inside keeps the directory from being deleted by a plain remove, so neither a rename
  // nor a removal can clear the way for the new file.
  fs::create_directories(fs::path(occupied) / "inside");
  cases.push_back({"target is a directory", "", occupied, "Is a directory"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("BANDSIM_NETCDF_HELPER", c.helper.empty() ? kWriter : c.helper.c_str(), 1);
    if (c.path == ok_path) testkit::write_file(c.path, "an older file");
    // The failure may surface in the constructor, in any put_realisation or in commit, depending
    // on how far the writer got. The message must be the same wherever it is thrown.
    const std::string msg = failure_of([&] {
      NetcdfSink sink(c.path, L);
      for (int r = 0; r < L.nreal; ++r) sink.put_realisation(r, slabs);
      sink.commit();
    });
    EXPECT_EQ(msg, "cannot write '" + c.path + "': " + c.message);
    EXPECT_FALSE(fs::exists(c.path + ".part"));
    // The occupied directory is meant to survive its case, so the final path is checked just for
    // the cases that started with an older file.
    if (c.path == ok_path) {
      EXPECT_FALSE(fs::exists(c.path));
    }
    EXPECT_TRUE(no_child_left());
  }
}

// The real writer fails half-way: the file may grow to 100 kB only, and the
// ensemble needs 200 kB. The writer reports the system's reason, and the
// .part file it had made is gone.
TEST_F(NetcdfTest, WriterStoppedHalfWayLeavesNothing) {
  NEED_WRITER();
  const NcLayout L = large_layout();
  const std::vector<float> zeros(2500, 0.0f);
  const std::vector<const float*> slabs = {zeros.data(), zeros.data()};
  const std::string path = dir / "ensemble.nc";
  testkit::write_file(path, "an older file");

  // As bandsim runs: SIGXFSZ ignored, so a write past the limit fails with
  // EFBIG instead of killing the writer.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit small = old_limit;
  // 102400 bytes, about half of the 200000 bytes of values. Only the soft limit is lowered, so it
  // can be raised again without privileges. The writer inherits both the limit and the ignored
  // signal when it is started; the limit also binds this process, which is why the older file was
  // written before.
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string msg = failure_of([&] {
    NetcdfSink sink(path, L);
    for (int r = 0; r < L.nreal; ++r) sink.put_realisation(r, slabs);
    sink.commit();
  });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  // The wording between this opening and the system's reason is left open, so just these two parts
  // of the message are compared.
  const std::string head = "cannot write '" + path + "': ";
  EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
  EXPECT_NE(msg.find("(File too large)"), std::string::npos) << msg;
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_FALSE(fs::exists(path));
}

// Mistakes of the caller end the file the same way, before or after the
// writer has started.
TEST_F(NetcdfTest, CallerMistakesAreRefused) {
  const std::string path = dir / "ensemble.nc";
  // A script that swallows the data is enough, since the sink itself must find the mistakes; the
  // test therefore runs without the real writer too. The first three cases fail while the sink is
  // being constructed, the others in a later call.
  const std::string sink_helper = write_script(dir, "sink", "cat > \"$1\"");
  ::setenv("BANDSIM_NETCDF_HELPER", sink_helper.c_str(), 1);
  const NcLayout good = make_layout(3, 3, 4);
  const Slabs s0 = realisation_slabs(good, 0);
  const std::vector<float> sum = summary_slab(good, 0);

  struct Case {
    std::string name;
    std::function<void()> run;
    std::string message;
  };
  // Edits a copy, so that good and the slabs made from it stay valid for the other cases.
  auto with = [&](auto edit) {
    NcLayout l = good;
    edit(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"bad variable name", [&] { NetcdfSink sink(path, with([](NcLayout& l) { l.var_names[1] = "var 2"; })); },
       "'var 2' is not a valid NetCDF name"},
      {"name of a coordinate", [&] { NetcdfSink sink(path, with([](NcLayout& l) { l.summaries[0].name = "x"; })); },
       "the variable name 'x' is used twice"},
      {"coordinates of the wrong size", [&] { NetcdfSink sink(path, with([](NcLayout& l) { l.y.pop_back(); })); },
       "the coordinates do not match the grid and the number of realisations"},
      {"out of order",
       [&] {
         NetcdfSink sink(path, good);
         // Indices count from 0 and must arrive without gaps, whatever number the realization
         // coordinate gives them; index 1 is the one numbered 6.
         sink.put_realisation(1, s0.ptrs);
       },
       "realisation 1 came out of order (expected 0)"},
      {"wrong number of variables",
       [&] {
         NetcdfSink sink(path, good);
         sink.put_realisation(0, {s0.ptrs[0]});
       },
       "realisation 0 has 1 variables, not 2"},
      {"summary twice",
       [&] {
         NetcdfSink sink(path, good);
         // Accepted before any realisation; it is the repeat that must be refused.
         sink.put_summary(0, sum.data());
         sink.put_summary(0, sum.data());
       },
       "the summary 'var1_mean' was given twice"},
      {"commit too early",
       [&] {
         NetcdfSink sink(path, good);
         sink.put_realisation(0, s0.ptrs);
         // Both summaries are missing here as well, but the message names the realisations.
         sink.commit();
       },
       "only 1 of 3 realisations were given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::write_file(path, "an older file");
    EXPECT_EQ(failure_of(c.run), "cannot write '" + path + "': " + c.message);
    EXPECT_FALSE(fs::exists(path + ".part"));
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(NetcdfName, MakesCfNamesReadably) {
  // The point in a number becomes p, a minus sign m, and comparison signs and plus become words
  // between underscores. Runs of underscores shrink to one: "p<=1" gives lt and eq side by side,
  // joined as p_lt_eq_1. A name starting with a digit or an underscore gets a v in front, so "_x"
  // becomes v_x and "9lives" v_9lives.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"var1_mean", "var1_mean"},
      {"var1_q0.1", "var1_q0p1"},
      {"var1_p>1.5", "var1_p_gt_1p5"},
      {"var2_p>-0.25", "var2_p_gt_m0p25"},
      {"var1+2_mean", "var1_plus_2_mean"},
      {"9lives", "v_9lives"},
      {"_x", "v_x"},
      {"a  b/c", "a_b_c"},
      {"p<=1", "p_lt_eq_1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(bandsim::nc_name(in), want) << in;
}

}  // namespace
