// Ensembles run as the program: the sequence of realisations and its seeds,
// pieces of a sequence, the same bytes for any number of threads, the
// summaries and files checked against the realisations, refusals, failures
// and a stopping signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::run_process;
using testkit::split;
using testkit::TempDir;
using testkit::text_lines;
using testkit::words;

const std::string kExample = std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par";
const std::string kHermite = std::string(BANDSIM_SOURCE_DIR) + "/examples/hermite1.par";
const std::string kLargest = std::string(BANDSIM_SOURCE_DIR) + "/examples/largest.par";
const std::string kStop = "Stop - Program terminated.\r\n\r\n";

// Runs the program in a fresh directory under dir; returns the result and
// leaves the directory's files for the caller.
testkit::ProcessResult run_in(const fs::path& dir, std::vector<std::string> args) {
  fs::create_directories(dir);
  args.insert(args.begin(), BANDSIM_EXE);
  return run_process(args, dir);
}

// The reports of a run's standard output, each with its stop line.
std::vector<std::string> reports_of(const std::string& out) {
  std::vector<std::string> r;
  std::size_t at = 0;
  for (std::size_t p; (p = out.find(kStop, at)) != std::string::npos; at = p + kStop.size()) {
    r.push_back(out.substr(at, p + kStop.size() - at));
  }
  return r;
}

// The example deck with its beginning seed (record 4, the fourth line) replaced.
std::string with_seed(const std::string& deck, int64_t seed) {
  std::vector<std::string> lines = split(read_file(deck), '\n');
  lines[3] = std::to_string(seed);
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) s += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return s;
}

// The classic run of a deck text in its own directory: report and TEMP.DAT.
struct Classic {
  std::string report;
  std::string scratch;
};
Classic classic_run(const fs::path& dir, const std::string& deck_text) {
  fs::create_directories(dir);
  testkit::write_file(dir / "deck.par", deck_text);
  const auto r = run_process({BANDSIM_EXE, "deck.par"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return {r.out, read_file(dir / "TEMP.DAT")};
}

// dir/<prefix><k>.
fs::path numbered(const fs::path& dir, const char* prefix, int k) {
  std::string name(prefix);
  name.append(std::to_string(k));
  return dir / name;
}

// The generator stepped n times from seed, one Lehmer step at a time.
int64_t stepped(int64_t seed, int64_t n) {
  for (int64_t i = 0; i < n; ++i) seed = seed * 16807 % 2147483647;
  return seed;
}

// Draws of one realisation of examples/conditioned2.par: NGMAX = trunc(sqrt(20^2
// + 30^2) + 5) = 41; windows of NR = trunc(5 / 2) = 2 and trunc(8 / 2) = 4, so
// 15 x (41 + 5) and 15 x (41 + 9) white-noise values; variable 2 adds noise, one
// value per node of the 20 x 30 grid.
constexpr int64_t kExampleDraws = 15 * (41 + 5) + 15 * (41 + 9) + 20 * 30;

// The values of realisations.gslib: [realisation][line][column], after the header.
std::vector<std::vector<std::vector<double>>> gslib_realisations(const std::string& text, int nodes, int* columns) {
  const auto lines = text_lines(text);
  const int ncol = std::stoi(lines.at(1));
  if (columns != nullptr) *columns = ncol;
  std::vector<std::vector<std::vector<double>>> out;
  for (std::size_t i = 2 + static_cast<std::size_t>(ncol); i < lines.size(); ++i) {
    if (out.empty() || static_cast<int>(out.back().size()) == nodes) out.emplace_back();
    std::vector<double> row;
    for (const auto& w : words(lines[i])) row.push_back(std::strtod(w.c_str(), nullptr));
    out.back().push_back(row);
  }
  return out;
}

// ---- the sequence ------------------------------------------------------------------

TEST(EnsembleSequence, EachRealisationIsTheClassicRunOfItsSeed) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const auto r = run_in(d / "e", {"--realisations", "3", "--reports", "all", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto reports = reports_of(r.out);
  ASSERT_EQ(reports.size(), 4u) << "three reports and the ensemble pages";

  // Realisation 1 is the file as it stands; realisation k + 1 starts where
  // the generator stood after the last draw of realisation k.
  int64_t seed = 987;
  for (int k = 1; k <= 3; ++k) {
    const Classic c = classic_run(numbered(d, "c", k), with_seed(kExample, seed));
    EXPECT_EQ(reports[static_cast<std::size_t>(k - 1)], c.report) << "realisation " << k;
    if (k == 3) {
      EXPECT_EQ(read_file(d / "e" / "TEMP.DAT"), c.scratch) << "TEMP.DAT as the last realisation leaves it";
    }
    seed = stepped(seed, kExampleDraws);
  }
  EXPECT_NE(reports[3].find("ENSEMBLE"), std::string::npos);
  EXPECT_EQ(reports[3].rfind("\r\n\f\b \r", 0), 0u) << "the ensemble pages start on a page of their own";
}

TEST(EnsembleSequence, FirstRunsAPieceOfTheSequenceWithoutTheOnesBefore) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const auto whole = run_in(d / "whole", {"--realisations", "5", "--reports", "all", "--export", "x", kExample});
  const auto piece =
      run_in(d / "piece", {"--first", "3", "--realisations", "3", "--reports", "all", "--export", "x", kExample});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(piece.status, 0) << piece.err;
  const auto w = reports_of(whole.out);
  const auto p = reports_of(piece.out);
  ASSERT_EQ(w.size(), 6u);
  ASSERT_EQ(p.size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[static_cast<std::size_t>(k)], w[static_cast<std::size_t>(k + 2)]) << k;
  EXPECT_EQ(read_file(d / "piece" / "TEMP.DAT"), read_file(d / "whole" / "TEMP.DAT"));

  // The realisations file of the piece holds realisations 3..5 of the whole.
  const auto wr = gslib_realisations(read_file(d / "whole/x/realisations.gslib"), 600, nullptr);
  const auto pr = gslib_realisations(read_file(d / "piece/x/realisations.gslib"), 600, nullptr);
  ASSERT_EQ(wr.size(), 5u);
  ASSERT_EQ(pr.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(pr[k], wr[k + 2]) << k;
}

// ---- threads --------------------------------------------------------------------

// Every file under dir, with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return files;
}

TEST(EnsembleThreads, EveryOutputIsTheSameForAnyNumberOfThreads) {
  TempDir tmp;
  const fs::path d = tmp.path();
  std::map<std::string, std::string> first;
  std::string first_out;
  for (const char* t : {"1", "8", "3"}) {
    const fs::path dir = d / t;
    const auto r =
        run_in(dir, {"--threads", t, "--realisations", "7", "--reports", "all", "--quantiles", "0.25,0.5",
                     "--threshold", "2:10.5", "--threshold", "0.5", "--export", "x", "--plots", "p", kExample});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = tree(dir);
    if (first.empty()) {
      first = files;
      first_out = r.out;
      EXPECT_TRUE(files.count("TEMP.DAT") && files.count("x/ensemble.nc") && files.count("p/index.html"));
      continue;
    }
    EXPECT_EQ(r.out, first_out) << t << " threads";
    ASSERT_EQ(files.size(), first.size()) << t << " threads";
    for (const auto& [name, bytes] : first) EXPECT_EQ(files.at(name), bytes) << name << " with " << t << " threads";
  }
}

// ---- summaries --------------------------------------------------------------------

// Type 7: linear between the order statistics at h = (n - 1) p.
double type7(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double h = static_cast<double>(v.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

TEST(EnsembleSummary, SummaryCsvIsComputedFromTheRealisations) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const auto r = run_in(d, {"--realisations", "9", "--quantiles", "0,0.1,0.5,0.95,1", "--threshold", "1:1.25",
                            "--threshold", "11", "--export", "x", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  int columns = 0;
  const auto reals = gslib_realisations(read_file(d / "x/realisations.gslib"), 600, &columns);
  ASSERT_EQ(columns, 2);
  ASSERT_EQ(reals.size(), 9u);

  const auto csv = text_lines(read_file(d / "x/summary.csv"));
  ASSERT_EQ(csv[0], "variable,row,column,east,north,mean,variance,q0,q0.1,q0.5,q0.95,q1,p>1.25,p>11");
  ASSERT_EQ(csv.size(), 1u + 2u * 600u);
  const double ps[] = {0.0, 0.1, 0.5, 0.95, 1.0};
  int checked = 0;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const auto c = split(csv[i], ',');
    ASSERT_EQ(c.size(), 14u) << csv[i];
    const int var = std::stoi(c[0]);
    const int row = std::stoi(c[1]);
    const int col = std::stoi(c[2]);
    // GSLIB node order: rows 20..1 (south first), columns 1..30.
    const std::size_t line = static_cast<std::size_t>((20 - row) * 30 + (col - 1));
    std::vector<double> v;
    for (const auto& real : reals) v.push_back(real[line][static_cast<std::size_t>(var - 1)]);
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double var_n = 0.0;
    for (double x : v) var_n += (x - mean) * (x - mean);
    var_n /= static_cast<double>(v.size());
    const auto near = [](const std::string& got, double want) {
      return std::fabs(std::strtod(got.c_str(), nullptr) - want) <= 1e-5 * std::max(1.0, std::fabs(want));
    };
    EXPECT_TRUE(near(c[5], mean)) << csv[i] << " mean " << mean;
    EXPECT_TRUE(near(c[6], var_n)) << csv[i] << " variance " << var_n;
    for (int q = 0; q < 5; ++q) EXPECT_TRUE(near(c[static_cast<std::size_t>(7 + q)], type7(v, ps[q]))) << csv[i];
    // p>1.25 is asked for variable 1 only; p>11 for every variable.
    int above125 = 0;
    int above11 = 0;
    for (double x : v) {
      above125 += x > 1.25 ? 1 : 0;
      above11 += x > 11.0 ? 1 : 0;
    }
    if (var == 1) {
      EXPECT_TRUE(near(c[12], above125 / 9.0)) << csv[i];
    } else {
      EXPECT_EQ(c[12], "") << csv[i];
    }
    EXPECT_TRUE(near(c[13], above11 / 9.0)) << csv[i];
    ++checked;
  }
  EXPECT_EQ(checked, 1200);
}

// ncdump's data of one variable: the numbers after "name =" up to ";".
std::vector<double> ncdump_values(const std::string& dump, const std::string& name) {
  const std::string key = "\n " + name + " =";
  const auto at = dump.find(key);
  if (at == std::string::npos) return {};
  const auto end = dump.find(';', at);
  std::string body = dump.substr(at + key.size(), end - at - key.size());
  std::replace(body.begin(), body.end(), ',', ' ');
  std::istringstream in(body);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST(EnsembleSummary, NetcdfFileHoldsTheRealisationsAndSummaries) {
#ifndef BANDSIM_NCDUMP
  GTEST_SKIP() << "ncdump (Debian: netcdf-bin) was not found when the tests were configured";
#else
  TempDir tmp;
  const fs::path d = tmp.path();
  const auto r = run_in(d, {"--first", "4", "--realisations", "3", "--export", "x", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dump = run_process({BANDSIM_NCDUMP, "-p", "9,17", (d / "x/ensemble.nc").string()}, d);
  ASSERT_EQ(dump.status, 0) << dump.err;
  const std::string& t = dump.out;
  EXPECT_NE(t.find("realization = 3 ;"), std::string::npos);
  EXPECT_NE(t.find("y = 20 ;"), std::string::npos);
  EXPECT_NE(t.find("x = 30 ;"), std::string::npos);
  EXPECT_NE(t.find("float var1(realization, y, x) ;"), std::string::npos);
  EXPECT_NE(t.find("float var2(realization, y, x) ;"), std::string::npos);
  EXPECT_NE(t.find(":Conventions = \"CF-1.8\""), std::string::npos);
  EXPECT_EQ(ncdump_values(t, "realization"), (std::vector<double>{4, 5, 6}));
  // Node centres: east 50 + (c - 0.5), north 120 - (r - 0.5), row 1 first.
  const auto x = ncdump_values(t, "x");
  const auto y = ncdump_values(t, "y");
  ASSERT_EQ(x.size(), 30u);
  ASSERT_EQ(y.size(), 20u);
  EXPECT_EQ(x.front(), 50.5);
  EXPECT_EQ(y.front(), 119.5);
  EXPECT_EQ(y.back(), 100.5);

  const auto reals = gslib_realisations(read_file(d / "x/realisations.gslib"), 600, nullptr);
  ASSERT_EQ(reals.size(), 3u);
  for (int k = 1; k <= 2; ++k) {
    const auto v = ncdump_values(t, "var" + std::to_string(k));
    ASSERT_EQ(v.size(), 3u * 600u) << k;
    int bad = 0;
    for (std::size_t j = 0; j < 3; ++j)
      for (int row = 1; row <= 20; ++row)
        for (int col = 1; col <= 30; ++col) {
          const double nc = v[j * 600 + static_cast<std::size_t>((row - 1) * 30 + (col - 1))];
          const double gs =
              reals[j][static_cast<std::size_t>((20 - row) * 30 + (col - 1))][static_cast<std::size_t>(k - 1)];
          if (static_cast<float>(nc) != static_cast<float>(gs)) ++bad;
        }
    EXPECT_EQ(bad, 0) << "var" << k;
  }
  // The mean map is the mean over the realisations.
  const auto mean = ncdump_values(t, "var1_mean");
  ASSERT_EQ(mean.size(), 600u);
  const double m11 = (reals[0][570][0] + reals[1][570][0] + reals[2][570][0]) / 3.0;  // row 1, column 1
  EXPECT_NEAR(mean[0], m11, 1e-5 * std::max(1.0, std::fabs(m11)));
#endif
}

// ---- refusals and failures ----------------------------------------------------------

TEST(EnsembleRefusals, BadCountsAndNumbersAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--realisations", "0"},
      {"--realisations", "-3"},
      {"--realisations", "1.5"},
      {"--realisations", "x"},
      {"--realisations", "2147483648"},
      {"--realisations"},
      {"--first", "0"},
      {"--first", "2147483647", "--realisations", "2"},
      {"--threads", "0"},
      {"--threads", "many"},
      {"--reports", "some"},
      {"--quantiles", "1.5"},
      {"--quantiles", "0.1,,0.9"},
      {"--quantiles", "a"},
      {"--quantiles", "-0.1"},
      {"--threshold", "x"},
      {"--threshold", "3:1"},
      {"--threshold", "1:"},
      {"--threshold", "nan"},
      {"--threshold", "1e99"},
  };
  TempDir tmp;
  const fs::path d = tmp.path();
  for (const auto& c : cases) {
    std::vector<std::string> args = c;
    args.push_back(kExample);
    const fs::path dir = d / std::to_string(&c - cases.data());
    const auto r = run_in(dir, args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 2 ? args[1] : "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("bandsim: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir / "TEMP.DAT")) << "nothing is started";
  }
  // The last realisation that can be numbered.
  const auto ok = run_in(d / "last", {"--first", "2147483646", "--realisations", "2", kHermite});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(EnsembleRefusals, TooManyRealisationsForTheQuantilesAreRefusedBeforeTheRun) {
  TempDir tmp;
  const fs::path d = tmp.path();
  // 500000 x 2 variables x 2500 nodes of 4 bytes: far beyond 2 GiB.
  const auto r = run_in(d, {"--realisations", "500000", kLargest});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--first"), std::string::npos) << "says how to split the ensemble: " << r.err;
  EXPECT_FALSE(fs::exists(d / "TEMP.DAT")) << "the refused run removes the scratch file it created";
}

TEST(EnsembleRefusals, ASingularSystemEndsTheRunAfterTheFirstReport) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const std::string deck = std::string(BANDSIM_TEST_DATA) + "/reference/f_singular.par";
  const auto r = run_in(d / "e", {"--realisations", "4", "--export", "x", deck});
  ASSERT_EQ(r.status, 0) << r.err;
  const Classic c = classic_run(d / "c", read_file(deck));
  EXPECT_EQ(r.out, c.report) << "the classic report of the file, and no ensemble";
  EXPECT_FALSE(fs::exists(d / "e/x/realisations.gslib"));
  EXPECT_FALSE(fs::exists(d / "e/x/ensemble.nc"));
}

TEST(EnsembleFailures, AFailedWriteLeavesNoPartAndNoFinalFile) {
  TempDir tmp;
  const fs::path d = tmp.path();
  // The realisations file outgrows a file-size limit of 1 MiB while the
  // report (40 KB) fits: the run ends with the file's name and no file.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(d.c_str()) != 0) ::_exit(126);
    const rlimit lim{1u << 20, 1u << 20};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
    std::FILE* out = std::freopen("out.lst", "w", stdout);
    std::FILE* err = std::freopen("err.txt", "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(126);
    ::execl(BANDSIM_EXE, BANDSIM_EXE, "--realisations", "40", "--export", "x", kLargest.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = read_file(d / "err.txt");
  EXPECT_NE(err.find("realisations.gslib"), std::string::npos) << err;
  for (const auto& e : fs::directory_iterator(d / "x")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_NE(name, "realisations.gslib");
    EXPECT_NE(name, "ensemble.nc");
  }
  // The scratch file is written after the last realisation: nothing had been.
  EXPECT_FALSE(fs::exists(d / "TEMP.DAT"));
}

TEST(EnsembleFailures, AStoppingSignalSaysSoAndLeavesNeitherPartFilesNorEmptyDirectoriesItMade) {
  // The export directory of the second run exists before it, with a file of
  // the user's: it stays, with that file alone. Every directory the runs
  // make holds no finished file when the signal comes, and goes.
  struct Case {
    int sig;
    const char* sig_name;
    const char* export_dir;
    const char* plots_dir;
    bool export_exists;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM", "x", "p", false}, {SIGINT, "SIGINT", "keep", "a/b/c", true}};
  TempDir tmp;
  const fs::path d = tmp.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig_name);
    const fs::path dir = d / std::to_string(c.sig);
    fs::create_directories(dir);
    if (c.export_exists) {
      fs::create_directories(dir / c.export_dir);
      testkit::write_file(dir / c.export_dir / "keep.txt", "mine\n");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::FILE* out = std::freopen("/dev/null", "w", stdout);
      std::FILE* err = std::freopen("err.txt", "w", stderr);
      if (out == nullptr || err == nullptr) ::_exit(126);
      ::execl(BANDSIM_EXE, BANDSIM_EXE, "--threads", "2", "--realisations", "30000", "--quantiles", "0.5", "--export",
              c.export_dir, "--plots", c.plots_dir, kHermite.c_str(), nullptr);
      ::_exit(127);
    }
    // Once the realisations file is being written, the run is under way.
    const fs::path part = dir / c.export_dir / "realisations.gslib.part";
    const auto start = std::chrono::steady_clock::now();
    while (!fs::exists(part) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(part));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);

    // One line says what stopped the run and after how many realisations.
    const std::vector<std::string> err = text_lines(read_file(dir / "err.txt"));
    ASSERT_EQ(err.size(), 1u) << read_file(dir / "err.txt");
    const std::string head = std::string("bandsim: stopped by ") + c.sig_name + " after ";
    const std::string tail = " of 30000 realisations";
    ASSERT_EQ(err[0].rfind(head, 0), 0u) << err[0];
    ASSERT_GT(err[0].size(), head.size() + tail.size());
    EXPECT_EQ(err[0].substr(err[0].size() - tail.size()), tail) << err[0];
    const std::string done = err[0].substr(head.size(), err[0].size() - head.size() - tail.size());
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << err[0];
    EXPECT_LT(std::stol(done), 30000);

    // What is left: the deck's directory with err.txt, and the user's own
    // export directory with the user's file.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) left.push_back(fs::relative(e.path(), dir).string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> want = c.export_exists ? std::vector<std::string>{"err.txt", "keep", "keep/keep.txt"}
                                                          : std::vector<std::string>{"err.txt"};
    EXPECT_EQ(left, want);
    // (Nothing had been written to the scratch file yet: it is gone too.)
  }
}

TEST(EnsembleFailures, AReaderThatGoesAwayLeavesNoPartFiles) {
  // Standard output is a pipe whose reader has gone: the first write of the
  // report raises SIGPIPE, which ends the run like a stopping signal.
  TempDir tmp;
  const fs::path d = tmp.path();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(d.c_str()) != 0) ::_exit(126);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    ::execl(BANDSIM_EXE, BANDSIM_EXE, "--realisations", "50", "--export", "x", kLargest.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_NE(name, "realisations.gslib");
  }
  EXPECT_FALSE(fs::exists(d / "TEMP.DAT"));
}

}  // namespace
