// Start-up files: the scratch file TEMP.DAT, and the order in which the
// program obtains the input name, opens the input file and creates the
// scratch file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/output/scratch.hpp"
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
  EXPECT_EQ(failure_of(d / "TEMP.DAT"), d / "TEMP.DAT: already exists; remove it, run in another directory or name "
                                            "another scratch file with --scratch PATH");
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

// A run that ends before its first pass removes the scratch file, but only
// while nothing has been written to it and only the file it created.
TEST(ScratchFile, RemovedOnlyWhileUnwrittenAndStillTheFileItCreated) {
  TempDir d;
  const std::string p = d / "TEMP.DAT";
  const float v[2] = {1.0f, 2.0f};
  {
    ScratchFile s(p);
    EXPECT_TRUE(s.remove_if_unwritten());
    EXPECT_FALSE(exists(p));
    EXPECT_FALSE(s.remove_if_unwritten());
  }
  {
    // Written: kept, also after a rewind.
    ScratchFile s(p);
    s.write_record(v, 2);
    s.rewind();
    EXPECT_FALSE(s.remove_if_unwritten());
    EXPECT_EQ(read_file(p).size(), 8u);
  }
  ASSERT_EQ(::unlink(p.c_str()), 0);
  {
    // Another empty file in its place (the first one removed by hand).
    ScratchFile s(p);
    ASSERT_EQ(::unlink(p.c_str()), 0);
    write_file(p, "");
    EXPECT_FALSE(s.remove_if_unwritten());
    EXPECT_TRUE(exists(p));
  }
  ASSERT_EQ(::unlink(p.c_str()), 0);
  {
    // A link in its place, even to the file itself.
    ScratchFile s(p);
    ASSERT_EQ(::rename(p.c_str(), (d / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((d / "moved").c_str(), p.c_str()), 0);
    EXPECT_FALSE(s.remove_if_unwritten());
    EXPECT_TRUE(exists(p));
    EXPECT_TRUE(exists(d / "moved"));
  }
  ASSERT_EQ(::unlink(p.c_str()), 0);
  {
    // Written to by someone else: not empty, kept.
    ScratchFile s(p);
    std::ofstream(p, std::ios::app) << "x";
    EXPECT_FALSE(s.remove_if_unwritten());
    EXPECT_EQ(read_file(p), "x");
  }
}

// What the stopping signal of an ensemble removes (remove_unwritten_file is
// what its handler calls).
TEST(ScratchFile, StopSignalRemovesItWhileUnwritten) {
  TempDir d;
  const float v[1] = {1.0f};
  {
    ScratchFile s(d / "A.DAT");
    remove_unwritten_file();
    EXPECT_FALSE(exists(d / "A.DAT"));
  }
  {
    ScratchFile s(d / "B.DAT");
    s.write_record(v, 1);
    remove_unwritten_file();
    EXPECT_EQ(read_file(d / "B.DAT").size(), 4u);
  }
  {
    // Closed: no longer listed.
    { ScratchFile s(d / "C.DAT"); }
    remove_unwritten_file();
    EXPECT_TRUE(exists(d / "C.DAT"));
  }
  {
    // One file is listed: the first one.
    ScratchFile first(d / "D.DAT");
    ScratchFile second(d / "E.DAT");
    remove_unwritten_file();
    EXPECT_FALSE(exists(d / "D.DAT"));
    EXPECT_TRUE(exists(d / "E.DAT"));
  }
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
  // The scratch file was created before the input was read, and removed
  // again: nothing had been written to it.
  EXPECT_FALSE(exists(d / "TEMP.DAT"));
}

// --scratch PATH: the run's scratch file under another name, created new as
// TEMP.DAT is, so that several inputs can run in one directory.
TEST(Startup, ScratchOptionNamesTheScratchFile) {
  TempDir classic;
  write_file(classic / "deck.par", kInput);
  const auto c = run_program(classic, {"deck.par"});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string scratch = read_file(classic / "TEMP.DAT");
  ASSERT_FALSE(scratch.empty());

  TempDir d;
  write_file(d / "deck.par", kInput);
  write_file(d / "bad.par", "1\n20 2.5 1.0 1.0\n");
  ASSERT_EQ(::mkdir((d / "sub").c_str(), 0755), 0);
  // Two runs in one directory, the option before and after the file name,
  // and a path into a subdirectory.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--scratch", "one.tmp", "deck.par"},
                                             {"deck.par", "--scratch=two.tmp"},
                                             {"--scratch", "sub/3", "deck.par"}}) {
    const std::string name = args[0] == "deck.par" ? "two.tmp" : args[1];
    const auto r = run_program(d, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_TRUE(r.out == c.out) << name << ": the report differs";
    EXPECT_TRUE(read_file(d / name) == scratch) << name << ": the scratch file differs";
  }
  EXPECT_FALSE(exists(d / "TEMP.DAT"));

  // An existing file under that name (an earlier run's, or the input file
  // itself) is refused and left as it is.
  for (const char* name : {"one.tmp", "deck.par"}) {
    const auto r = run_program(d, {"--scratch", name, "deck.par"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(
        r.err,
        std::string("bandsim: ") + name +
            ": already exists; remove it, run in another directory or name another scratch file with --scratch PATH\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(read_file(d / "one.tmp") == scratch);
  EXPECT_EQ(read_file(d / "deck.par"), kInput);

  // A refused input removes the file it created.
  auto r = run_program(d, {"--scratch", "bad.tmp", "bad.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.par:2: expected the number of columns"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(d / "bad.tmp"));

  // A file that cannot be created.
  r = run_program(d, {"--scratch", "none/s.tmp", "deck.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bandsim: none/s.tmp: cannot create: No such file or directory (the scratch file; --scratch PATH names "
            "another)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(d / "TEMP.DAT"));
}

}  // namespace
}  // namespace bandsim
