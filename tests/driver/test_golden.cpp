// Complete reports: the program is run as a process on the decks under
// data/golden/ and its standard output must be the stored .lst byte for
// byte. Each .lst was checked line by line against the page layouts, the
// line protocol and independently recomputed values (data/golden/
// check_report.py, a review aid run by hand) before it was stored.
//
//   hermite1       one variable, Hermite transformation, 6 x 8, NR = 2
//   linear2_noise  two variables, linear, noise on variable 1 only, 5 x 20
//                  (twenty columns, so the variogram classes hold pairs)
//   cond2_aniso    two variables conditioned on 3 data with nuggets and a
//                  30-degree anisotropy, one datum on a node centre, four
//                  test locations (two outside the grid), ITRANS = 2, 8 x 20

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(BANDSIM_TEST_DATA) / "golden";

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string t = (fs::temp_directory_path() / "bandsim-golden-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ProcessResult {
  int status = -1;  // exit status, -1 if the process did not exit normally
  std::string out, err;
};

// Runs the program on deck in a fresh directory (it creates TEMP.DAT there),
// with standard input from /dev/null so that a prompt cannot wait.
ProcessResult run_program(const fs::path& deck) {
  ProcessResult r;
  ScratchDir dir;
  if (dir.path().empty()) return r;
  const std::string out = (dir.path() / "stdout").string();
  const std::string err = (dir.path() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::chdir(dir.path().c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 ||
        ::dup2(e, 2) < 0)
      ::_exit(126);
    ::execl(BANDSIM_EXE, BANDSIM_EXE, deck.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return r;
  int w = 0;
  if (::waitpid(pid, &w, 0) != pid) return r;
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The report's lines: split at CR LF, page starts (FF BS SP CR) removed.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t e = bytes.find("\r\n", pos);
    if (e == std::string::npos) e = bytes.size();
    std::string l = bytes.substr(pos, e - pos);
    if (l.rfind("\f\b \r", 0) == 0) l.erase(0, 4);
    lines.push_back(l);
    pos = e + 2;
  }
  return lines;
}

// Where two reports first differ, as a readable line.
std::string first_difference(const std::string& want, const std::string& got) {
  const auto a = lines_of(want), b = lines_of(got);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "<end>", y = i < b.size() ? b[i] : "<end>";
    if (x != y) return "line " + std::to_string(i + 1) + ":\n  want [" + x + "]\n  got  [" + y + "]";
  }
  return "the line breaks or page starts differ";
}

// The lines that show the field (map digits, moments) and the page headings.
struct FieldLines {
  std::vector<std::string> map, moments, headings;
};

FieldLines field_lines(const std::string& bytes) {
  FieldLines f;
  size_t pos = 0;
  while ((pos = bytes.find("\f\b \r", pos)) != std::string::npos) {
    pos += 4;
    f.headings.push_back(bytes.substr(pos, bytes.find("\r\n", pos) - pos));
  }
  for (const std::string& l : lines_of(bytes)) {
    if (l.size() > 1 && l[0] == ' ' && l.find_first_not_of("0123456789", 1) == std::string::npos) f.map.push_back(l);
    if (l.find("MEAN = ") != std::string::npos) f.moments.push_back(l);
  }
  return f;
}

class GoldenReport : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path deck() const { return kGolden / (std::string(GetParam()) + ".par"); }
  fs::path listing() const { return kGolden / (std::string(GetParam()) + ".lst"); }
};

TEST_P(GoldenReport, MatchesTheCheckedListing) {
  const std::string want = read_file(listing());
  ASSERT_FALSE(want.empty()) << listing();
  const ProcessResult r = run_program(deck());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == want) << GetParam() << ": " << first_difference(want, r.out);
  // A second run in another directory produces the same bytes.
  const ProcessResult again = run_program(deck());
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.out == r.out) << GetParam() << ": " << first_difference(r.out, again.out);
}

TEST_P(GoldenReport, AnotherSeedChangesTheFields) {
  // Decks hold one record per line; record 4 is the seed.
  std::istringstream in(read_file(deck()));
  std::string text, line;
  for (int n = 1; std::getline(in, line); ++n) text += (n == 4 ? std::string("1357924") : line) + "\n";
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path other = dir.path() / "reseeded.par";
  std::ofstream(other) << text;

  const ProcessResult r = run_program(other);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const FieldLines a = field_lines(read_file(listing())), b = field_lines(r.out);
  EXPECT_EQ(a.headings, b.headings);  // same pages in the same order
  ASSERT_EQ(a.map.size(), b.map.size());
  ASSERT_EQ(a.moments.size(), b.moments.size());
  ASSERT_FALSE(a.map.empty());
  EXPECT_NE(a.map, b.map);
  // The raw field's moments move with the seed (a linear transformation
  // without noise may print the same rounded target moments for both).
  EXPECT_NE(a.moments.front(), b.moments.front());
  EXPECT_NE(a.moments, b.moments);
  EXPECT_NE(r.out.find("BEGINNING RANDOM SEED      =        .13579240000D+07"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Listings, GoldenReport, ::testing::Values("hermite1", "linear2_noise", "cond2_aniso"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
