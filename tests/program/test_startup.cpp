// Start-up files: the scratch file TEMP.DAT, and the order in which the
// program obtains the input name, opens the input file and creates the
// scratch file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bandsim/failure.hpp"
#include "bandsim/scratch.hpp"
#include "support/testkit.hpp"

namespace bandsim {
namespace {

using testkit::read_file;
using testkit::run_process;
using testkit::TempDir;
using testkit::write_file;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string failure_of(const std::string& path) {
  try {
    ScratchFile s(path);
  } catch (const Failure& e) {
    return e.what();
  }
  return "";
}

TEST(ScratchFile, ExistingFileIsRefusedAndKept) {
  TempDir d;
  write_file(d / "TEMP.DAT", "results of an earlier run");
  EXPECT_EQ(failure_of(d / "TEMP.DAT"), d / "TEMP.DAT: already exists; remove it or run in another directory");
  EXPECT_EQ(read_file(d / "TEMP.DAT"), "results of an earlier run");
}

TEST(ScratchFile, ExistingLinkIsRefusedAndNotFollowed) {
  TempDir d;
  // A dangling link: its target must not be created.
  ASSERT_EQ(::symlink((d / "target").c_str(), (d / "TEMP.DAT").c_str()), 0);
  EXPECT_NE(failure_of(d / "TEMP.DAT").find("already exists"), std::string::npos);
  EXPECT_FALSE(exists(d / "target"));
  // A link to a file: the file is left as it was.
  write_file(d / "kept", "keep me");
  ASSERT_EQ(::symlink((d / "kept").c_str(), (d / "LINK.DAT").c_str()), 0);
  EXPECT_NE(failure_of(d / "LINK.DAT").find("already exists"), std::string::npos);
  EXPECT_EQ(read_file(d / "kept"), "keep me");
}

TEST(ScratchFile, RecordsRoundTripAsLittleEndianFloats) {
  TempDir d;
  constexpr int32_t n = 75;
  {
    ScratchFile s(d / "TEMP.DAT");
    EXPECT_EQ(read_file(d / "TEMP.DAT"), "");  // created empty
    float rec[n];
    for (int32_t l = 1; l <= 15; ++l) {
      for (int32_t i = 0; i < n; ++i) rec[i] = static_cast<float>(l) + static_cast<float>(i) * 0.25f;
      s.write_record(rec, n);
    }
    s.rewind();
    for (int32_t l = 1; l <= 15; ++l) {
      s.read_record(rec, n);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(rec[i], static_cast<float>(l) + static_cast<float>(i) * 0.25f);
    }
  }
  const std::string bytes = read_file(d / "TEMP.DAT");
  ASSERT_EQ(bytes.size(), 15u * n * 4);  // 4500 bytes: no header, no separators
  // Record 1 starts with 1.0 = 0x3f800000, then 1.25 = 0x3fa00000.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x80\x3f\x00\x00\xa0\x3f", 8));
}

TEST(ScratchFile, RewindOverwritesInPlace) {
  TempDir d;
  {
    ScratchFile s(d / "TEMP.DAT");
    const float a[3] = {1.0f, 2.0f, 3.0f};
    const float b[3] = {4.0f, 5.0f, 6.0f};
    const float c[3] = {-1.0f, -2.0f, -3.0f};
    s.write_record(a, 3);
    s.write_record(b, 3);
    s.rewind();
    s.write_record(c, 3);
    s.rewind();
    float r[3];
    s.read_record(r, 3);
    EXPECT_EQ(r[0], -1.0f);
    EXPECT_EQ(r[2], -3.0f);
    s.read_record(r, 3);
    EXPECT_EQ(r[0], 4.0f);
    // Nothing after the second record.
    EXPECT_THROW(s.read_record(r, 3), Failure);
  }
  EXPECT_EQ(read_file(d / "TEMP.DAT").size(), 24u);  // never truncated
}

TEST(ScratchFile, FileSizeLimitIsAFailedWrite) {
  TempDir d;
  ScratchFile s(d / "TEMP.DAT");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<float> rec(100, 1.0f);
  std::string message;
  try {
    for (int l = 0; l < 15; ++l) s.write_record(rec.data(), 100);
  } catch (const Failure& e) {
    message = e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(message, d / "TEMP.DAT: write failed: " + std::strerror(EFBIG));
}

// ---------------------------------------------------------------------------
// The program: a failure at start-up comes before TEMP.DAT is created, and
// nothing reaches the report before the input has been read.

// Runs the program in d with the given arguments and standard input.
testkit::ProcessResult run_program(const TempDir& d, const std::vector<std::string>& args,
                                   const std::string& input = "") {
  std::vector<std::string> argv{BANDSIM_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, d.path(), input);
}

const char* const kInput = "1\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0 0.0\n0\n";

TEST(Startup, MissingInputFileLeavesNoScratchFile) {
  TempDir d;
  const auto r = run_program(d, {"missing.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.par: cannot open: No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(d / "TEMP.DAT"));
}

TEST(Startup, EndOfInputAtThePromptLeavesNoScratchFile) {
  TempDir d;
  const auto r = run_program(d, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "File name missing or blank - please enter file name\nUNIT 5? ");
  EXPECT_NE(r.err.find("end of input at the prompt"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(d / "TEMP.DAT"));
}

TEST(Startup, NameFromThePrompt) {
  TempDir d;
  write_file(d / "deck.par", kInput);
  const auto r = run_program(d, {}, "\n   \ndeck.par\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prompt = "File name missing or blank - please enter file name\nUNIT 5? ";
  EXPECT_EQ(r.out.substr(0, 3 * prompt.size()), prompt + prompt + prompt);
  EXPECT_TRUE(exists(d / "TEMP.DAT"));
}

TEST(Startup, ExistingScratchFileStopsBeforeReading) {
  TempDir d;
  write_file(d / "deck.par", kInput);
  write_file(d / "TEMP.DAT", "earlier run");
  const auto r = run_program(d, {"deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("TEMP.DAT: already exists"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(d / "TEMP.DAT"), "earlier run");
}

TEST(Startup, BadInputStopsBeforeAnyReportLine) {
  TempDir d;
  write_file(d / "deck.par", "1\n20 2.5 1.0 1.0\n");
  const auto r = run_program(d, {"deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("deck.par:2: expected the number of columns (an integer), found '2.5'"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  // The scratch file was created before the input was read, and left empty.
  EXPECT_EQ(read_file(d / "TEMP.DAT"), "");
}

}  // namespace
}  // namespace bandsim
