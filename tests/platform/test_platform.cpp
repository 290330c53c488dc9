// The platform layer on this system: what the callers rely on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bandsim/platform/platform.hpp"

namespace fs = std::filesystem;
using namespace bandsim;

namespace {

// Runs the platform calls against real files and checks the bytes, return values and errno that
// callers depend on. The fixture gives each of its tests an empty directory, removed again
// afterwards, and its helpers write and read files through standard streams, so a result is
// checked by a route other than the calls under test. Failing calls return -1, and where a test
// compares errno it sets it to 0 first, so that a stale value cannot pass. The processor and
// thread test touches no files and does without the fixture.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the directories of tests that run at the same
    // time in different processes.
    dir_ = fs::temp_directory_path() / ("bandsim-platform-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by a killed run could bear this name; its files
    // would make the exclusive creation fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, so an empty result does not show that
  // the file exists.
  static std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  fs::path dir_;
};

// Bytes that a text-mode stream would change or stop at.
const std::string kAwkward = std::string(
    "a\nb\r\nc\x1a"
    "d\0e",
    9);

}  // namespace

TEST_F(PlatformTest, NewFileIsExclusiveBinaryAndNotInherited) {
  const std::string p = at("TEMP.DAT");
  const int fd = platform::create_new_file(p);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(platform::write_some(fd, kAwkward.data(), kAwkward.size()), static_cast<long long>(kAwkward.size()));
  // Writing leaves the offset at the end of the file, where a read would return 0 bytes.
  ASSERT_EQ(platform::seek_to_start(fd), 0);
  char back[16] = {};
  // The buffer has room for 16 bytes and the file holds 9, so the expected count is what was read,
  // not what was asked for.
  ASSERT_EQ(platform::read_some(fd, back, sizeof back), static_cast<long long>(kAwkward.size()));
  EXPECT_EQ(std::string(back, kAwkward.size()), kAwkward);
  EXPECT_EQ(platform::close_file(fd), 0);

  // An existing file, and a link to a file that is not there, are refused
  // and left as they are.
  errno = 0;
  EXPECT_EQ(platform::create_new_file(p), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(contents(p), kAwkward);
  fs::create_symlink(at("nowhere"), at("link"));
  errno = 0;
  EXPECT_EQ(platform::create_new_file(at("link")), -1);
  EXPECT_EQ(errno, EEXIST);
  // Creation that followed the link would have made its target.
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(PlatformTest, CreateOrTruncateEmptiesAnOlderFile) {
  const std::string p = at("realisations.gslib.part");
  // The old text must be longer than the new: without truncation the file would read "newolder,
  // longer text".
  put(p, "an older, longer text");
  const int fd = platform::create_or_truncate(p);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(platform::write_some(fd, "new", 3), 3);
  EXPECT_EQ(platform::close_file(fd), 0);
  EXPECT_EQ(contents(p), "new");
}

TEST_F(PlatformTest, ReadingGivesTheBytesAndRefusesDirectoriesAndMissingFiles) {
  const std::string p = at("deck.par");
  put(p, kAwkward);
  const int fd = platform::open_for_reading(p);
  ASSERT_GE(fd, 0);
  std::FILE* f = platform::stream_on(fd, "rb");
  ASSERT_NE(f, nullptr);
  std::string got;
  // c is an int so that a byte 0xff stays distinct from EOF.
  for (int c; (c = std::getc(f)) != EOF;) got.push_back(static_cast<char>(c));
  std::fclose(f);
  EXPECT_EQ(got, kAwkward);

  const struct {
    std::string path;
    int err;
  } refused[] = {{dir_.string(), EISDIR}, {at("absent.par"), ENOENT}};
  // A plain read-only open of a directory succeeds on Linux, so EISDIR has to come from a further
  // check.
  for (const auto& r : refused) {
    errno = 0;
    EXPECT_EQ(platform::open_for_reading(r.path), -1) << r.path;
    EXPECT_EQ(errno, r.err) << r.path;
  }
}

TEST_F(PlatformTest, ReplaceFileRenamesOverAnExistingFile) {
  put(at("fields.csv.part"), "complete");
  put(at("fields.csv"), "from an earlier run");
  ASSERT_EQ(platform::replace_file(at("fields.csv.part"), at("fields.csv")), 0);
  EXPECT_EQ(contents(at("fields.csv")), "complete");
  EXPECT_FALSE(fs::exists(at("fields.csv.part")));

  errno = 0;
  EXPECT_EQ(platform::replace_file(at("absent.part"), at("fields.csv")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(contents(at("fields.csv")), "complete");

  EXPECT_EQ(platform::remove_file(at("fields.csv").c_str()), 0);
  EXPECT_FALSE(fs::exists(at("fields.csv")));
  EXPECT_EQ(platform::remove_file(at("fields.csv").c_str()), -1);
}

TEST_F(PlatformTest, NamesAreUtf8BytesAsGiven) {
  // The literals are split after \xa9 because a hex escape takes in every hex digit that follows,
  // and the "e" of "es.csv" is one.
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {{"out", "fields.csv", "out/fields.csv"},
               {"out/", "fields.csv", "out/fields.csv"},
               {"sortie-\xc3\xa9",
                "donn\xc3\xa9"
                "es.csv",
                "sortie-\xc3\xa9/donn\xc3\xa9"
                "es.csv"},
               {"/abs", "x", "/abs/x"}};
  for (const auto& j : joins) EXPECT_EQ(platform::join_path(j.dir, j.name), j.joined) << j.dir;

  // A name that is not UTF-8 stays as it is too.
  for (const std::string name : {"donn\xc3\xa9"
                                 "es.par",
                                 "\xe5\x9b\xbe.par", "latin1-\xe9.par"}) {
    EXPECT_EQ(platform::path_to_utf8(platform::path_from_utf8(name)), name);
    EXPECT_EQ(platform::typed_name_to_utf8(name), name);
    const std::string p = at(name);
    std::FILE* f = platform::open_stream(p, "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
}

TEST(Platform, ProcessorsAndThreads) {
  EXPECT_GE(platform::processor_count(), 1);
  platform::prepare_thread();  // nothing to do here: x87 starts as the run needs
  unsigned short cw = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // The mask keeps the precision and rounding fields of the control word: 0x0300 means 64-bit
  // significands and rounding to nearest. The exception masks are not compared.
  EXPECT_EQ(cw & 0x0f00u, 0x0300u);
#endif
  EXPECT_FALSE(platform::kWindows);
}
