// The simulate command as a process: every file it writes, unconditional
// or conditioned, is the same bytes for any number of threads, a run split
// by --first gives the realisations (and the points' rows) of the whole, and a stopping signal abandons the outputs (no
// file is left) and the run exits with 128 + the signal, with one line on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool has_entries(const fs::path& d) {
  std::error_code ec;
  return fs::is_directory(d, ec) && fs::directory_iterator(d, ec) != fs::directory_iterator();
}

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs bandsim simulate on run with the extra arguments; returns its exit status.
int simulate(const fs::path& run, const std::vector<std::string>& args) {
  std::string cmd = std::string(BANDSIM_EXE) + " simulate '" + run.string() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rows of a CSV file whose 4th field (the realisation) is from..to.
std::string rows_of(const std::string& text, int from, int to) {
  std::string out;
  std::size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at + 1);
    std::size_t c = 0;
    for (int i = 0; i < 3; ++i) c = line.find(',', c) + 1;
    const int k = std::stoi(line.substr(c));
    if (k >= from && k <= to) out += line;
    at = end + 1;
  }
  return out;
}

// Two variables, a nugget and an anisotropic structure, a grid that is not a
// whole number of tiles; realisations 5 to 7 kept as GeoTIFF bands.
constexpr const char* kRunCommon =
    "[grid]\ncolumns = 70\nrows = 45\ncell = [10.0, 5.0]\norigin = [1000.0, 2000.0]\ncrs = \"EPSG:32631\"\n"
    "[[variable]]\nname = \"a\"\n[[variable]]\nname = \"b\"\nmean = 2.0\n"
    "[[structure]]\ntype = \"nugget\"\nsill = [[0.1, 0.0], [0.0, 0.2]]\n"
    "[[structure]]\ntype = \"exponential\"\nrange = 80.0\nrange_minor = 40.0\nazimuth = 30.0\n"
    "sill = [[1.0, 0.6], [0.6, 2.0]]\n"
    "[simulation]\nseed = 7\nrealisations = 9\n"
    "[output]\ngeotiff = [\"mean\", \"realisation:5\", \"realisation:6\", \"realisation:7\"]\n"
    "thresholds = { a = [0.5] }\n";

struct CommandCase {
  const char* name;
  const char* extra;  // appended to kRunCommon
  bool conditioned;
};

// Unconditional, and conditioned (co-kriging in a moving neighbourhood, a
// normal-score transform, samples on and off the nodes, one lacking b,
// points on a node, off the nodes and at a sample).
const CommandCase kCommandCases[] = {
    {"unconditional", "", false},
    {"conditioned",
     "[data]\nfile = \"samples.csv\"\nx = \"east\"\ny = \"north\"\ncolumns = { a = \"A\", b = \"B\" }\n"
     "[kriging]\nneighbours = 5\n"
     "[transform.a]\ntype = \"normal-score\"\nmin = -1.0\nmax = 12.0\n"
     "[points]\nfile = \"wells.csv\"\nx = \"east\"\ny = \"north\"\n",
     true},
};

TEST(SimulateCommand, EveryFileIsTheSameForAnyThreadsAndASplitGivesTheWholesRealisations) {
  for (const CommandCase& cc : kCommandCases) {
    SCOPED_TRACE(cc.name);
    const fs::path base = fs::path(::testing::TempDir()) / ("simulate-bytes-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path run = base / "run.toml";
    {
      std::ofstream f(run);
      f << kRunCommon << cc.extra;
    }
    if (cc.conditioned) {
      // Node centres are at x = 1005 + 10 i, y = 2002.5 + 5 j.
      std::ofstream(base / "samples.csv") << "east,north,A,B\n1105,2052.5,3.5,2.9\n1222.2,2101.7,0.4,\n"
                                             "1301.3,2031.1,7.5,1.1\n1550,2180,1.9,4.0\n980,1990,2.2,NA\n"
                                             "1402,2143,5.1,2.2\n";
      std::ofstream(base / "wells.csv") << "east,north\n1105,2052.5\n1333.3,2077.7\n1222.2,2101.7\n";
    }
    std::map<std::string, std::string> first;
    for (const char* t : {"1", "2", "7", "0"}) {
      const fs::path out = base / (std::string("t") + t);
      ASSERT_EQ(simulate(run, {"--threads", t, "--output", out.string()}), 0) << "threads " << t;
      std::map<std::string, std::string> files;
      for (const auto& e : fs::directory_iterator(out)) files[e.path().filename().string()] = bytes_of(e.path());
      ASSERT_GE(files.size(), 10u);
      EXPECT_TRUE(files.count("ensemble.nc") == 1 && files.count("a_realisations.tif") == 1);
      EXPECT_EQ(files.count("points.csv") + files.count("points_summary.csv"), cc.conditioned ? 2u : 0u);
      if (first.empty()) {
        first = files;
        continue;
      }
      ASSERT_EQ(files.size(), first.size()) << "threads " << t;
      for (const auto& [name, bytes] : files)
        EXPECT_TRUE(bytes == first[name]) << name << " differs with threads " << t;
    }
    // Realisations 5 to 7 alone: their bands and points are the whole run's.
    const fs::path part = base / "part";
    ASSERT_EQ(simulate(run, {"--first", "5", "--realisations", "3", "--output", part.string()}), 0);
    for (const char* v : {"a", "b"}) {
      const std::string name = std::string(v) + "_realisations.tif";
      EXPECT_TRUE(bytes_of(part / name) == first[name]) << name;
    }
    if (cc.conditioned) {
      const std::string whole = first["points.csv"];
      const std::string piece = bytes_of(part / "points.csv");
      EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 1 + 9 * 3);
      EXPECT_EQ(piece.substr(0, piece.find('\n')), "point,x,y,realisation,a,b");
      EXPECT_EQ(rows_of(piece, 5, 7), rows_of(whole, 5, 7));
      EXPECT_EQ(rows_of(piece, 1, 100).size(), piece.size() - piece.find('\n') - 1);
    }
    fs::remove_all(base);
  }
}

TEST(SimulateCommand, StoppingSignalLeavesNoOutputAndExitsWithItsNumber) {
  const fs::path base = fs::path(::testing::TempDir()) / ("simulate-signal-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path run = base / "run.toml";
  {
    std::ofstream f(run);
    f << "[grid]\ncolumns = 1500\nrows = 1500\ncell = 1.0\n[[variable]]\nname = \"v\"\n"
         "[[structure]]\ntype = \"spherical\"\nrange = 20.0\nsill = 1.0\n"
         "[simulation]\nrealisations = 100000\nthreads = 2\n";
  }
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const fs::path out = base / ("out" + std::to_string(sig));
    const fs::path err = base / ("err" + std::to_string(sig));
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(126);
      ::execl(BANDSIM_EXE, BANDSIM_EXE, "simulate", run.c_str(), "--output", out.c_str(), nullptr);
      ::_exit(127);
    }
    // Once the outputs are being written, the run is under way.
    const auto start = std::chrono::steady_clock::now();
    while (!has_entries(out) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(has_entries(out));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    for (const auto& e : fs::recursive_directory_iterator(out))
      EXPECT_FALSE(e.is_regular_file()) << e.path() << " is left after signal " << sig;
    std::ifstream ef(err);
    const std::string text((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("bandsim: stopped by SIG"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  fs::remove_all(base);
}

}  // namespace
