// The simulate command as a process: a stopping signal abandons the outputs
// (no file is left) and the run exits with 128 + the signal, with one line on
// standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool has_entries(const fs::path& d) {
  std::error_code ec;
  return fs::is_directory(d, ec) && fs::directory_iterator(d, ec) != fs::directory_iterator();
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
