// index.html of an example run in a real browser (headless chromium): every
// picture loads, the console stays silent, and a screenshot is kept in the
// build tree (test-artifacts/browser/index.png) for a person to look at.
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

// A file that is missing or can't be opened gives "", the same as an empty one, so callers that
// need the file have to check that the step writing it succeeded.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts matches that don't overlap, since each search resumes just past the last hit: "aa" is
// found once in "aaa". `what` must not be empty, or the position would never advance.
int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The browser on PATH, or "" when there is none.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    // Both names are tried in one directory before the next, so PATH order outranks the order of
    // the names.
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path p = fs::path(d) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return "";
}

// `status` stays -1 when the process could not be forked or waited for.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv in cwd with standard input from /dev/null.
Result run(const std::string& cwd, std::vector<std::string> args, const std::string& io_base) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, a copy owned by this call, which must stay
  // unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = io_base + ".out";
  const std::string err = io_base + ".err";
  const pid_t pid = ::fork();
  // The child leaves only through exec or `_exit`, so it never runs the test program's exit
  // handlers or flushes its copied buffers. Status 126 means the set-up failed, 127 that the
  // program could not be started.
  if (pid == 0) {
    const int fi = ::open("/dev/null", O_RDONLY);
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0 || fe < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Result r;
  int st = 0;
  // A death by signal is folded into the status as a shell does it: signal 9 gives 137.
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Output goes through files, not pipes, so a talkative child can't block on a full pipe; they
  // are read only after the wait.
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The lines of chromium's log that carry console messages.
std::string console_lines(const std::string& log) {
  std::istringstream in(log);
  std::string found;
  for (std::string l; std::getline(in, l);) {
    if (l.find(":CONSOLE") != std::string::npos) found += l + "\n";
  }
  return found;
}

// Records into the page, once it has loaded, how many images it has, which
// of them did not load, and every error event (a failed resource included).
const char* const kProbe =
    "<script>\n"
    "window.__errors = [];\n"
    "window.addEventListener('error', function (e) {\n"
    "  var t = e.target;\n"
    "  window.__errors.push(t && t.getAttribute ? 'resource ' + t.getAttribute('src') : 'script ' + e.message);\n"
    "}, true);\n"
    "window.addEventListener('load', function () {\n"
    "  var bad = [];\n"
    "  for (var i = 0; i < document.images.length; ++i) {\n"
    "    var img = document.images[i];\n"
    "    if (!img.complete || img.naturalWidth === 0) bad.push(img.getAttribute('src'));\n"
    "  }\n"
    "  var p = document.createElement('pre');\n"
    "  p.id = 'probe-result';\n"
    "  p.textContent = 'images=' + document.images.length + ' bad=[' + bad.join(',') + '] errors=[' +\n"
    "      window.__errors.join(',') + ']';\n"
    "  document.body.appendChild(p);\n"
    "});\n"
    "</script>\n";

TEST(Browser, IndexShowsEveryPictureWithoutConsoleErrors) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed: browser test skipped (apt-get install chromium)";
  }
  const fs::path artefacts = fs::path(BANDSIM_EXE).parent_path() / "test-artifacts" / "browser";
  // Clearing the directory first keeps a screenshot of an earlier run from satisfying the checks
  // at the end.
  fs::remove_all(artefacts);
  fs::create_directories(artefacts);
  char tmpl[] = "/tmp/bandsim-browser-XXXXXX";
  // mkdtemp replaces the X's in place, hence the writable array.
  const char* tmp = ::mkdtemp(tmpl);
  ASSERT_NE(tmp, nullptr);
  const std::string work = tmp;

  // The example run with its pictures in the artefact directory.
  const std::string pics = (artefacts / "pics").string();
  // The child runs in `work`, so both path macros have to be absolute.
  const Result run_result =
      run(work, {BANDSIM_EXE, "--plots", pics, std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par"},
          work + "/bandsim");
  ASSERT_EQ(run_result.status, 0) << run_result.err;
  const std::string index = slurp(pics + "/index.html");
  const int images = count_of(index, "<img ");
  EXPECT_EQ(images, 7 * 3) << "map, histogram and variogram of seven fields";

  // The same page with the probe in front of everything else.
  std::string probe = index;
  // The probe goes right after the 6 characters of `<head>`, so that its error listener is
  // registered before any picture can fail.
  const auto head = probe.find("<head>");
  ASSERT_NE(head, std::string::npos);
  probe.insert(head + 6, std::string("\n") + kProbe);
  // The temporary stream closes at the end of this statement, so the page is complete before the
  // browser opens it. It lies beside index.html so that relative picture paths still resolve.
  std::ofstream(pics + "/probe.html") << probe;

  // `timeout` ends a hung browser after 120 seconds with a non-zero status, which fails the test.
  // The two launches share one profile but run one after the other.
  std::vector<std::string> common = {"timeout",
                                     "120",
                                     chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--hide-scrollbars",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + work + "/profile"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) common.push_back("--no-sandbox");

  auto dump = common;
  dump.push_back("--virtual-time-budget=10000");
  // The DOM is printed after scripts have run, so it includes the element that the probe adds on
  // load.
  dump.push_back("--dump-dom");
  dump.push_back("file://" + pics + "/probe.html");
  const Result d = run(work, dump, work + "/dump");
  ASSERT_EQ(d.status, 0) << d.err.substr(d.err.size() > 4000 ? d.err.size() - 4000 : 0);
  const auto at = d.out.find("<pre id=\"probe-result\">");
  ASSERT_NE(at, std::string::npos) << "the page did not finish loading:\n" << d.out.substr(0, 2000);
  // 23 is the length of the opening tag. With 21 pictures the text between the tags must be
  // "images=21 bad=[] errors=[]".
  const std::string result = d.out.substr(at + 23, d.out.find("</pre>", at) - at - 23);
  EXPECT_EQ(result, "images=" + std::to_string(images) + " bad=[] errors=[]");
  EXPECT_EQ(console_lines(d.err), "");

  // The screenshot is taken of the page without the probe, whose result line would otherwise show
  // in it.
  auto shot = common;
  shot.push_back("--window-size=1280,6400");  // the whole page: summary and seven fields
  shot.push_back("--screenshot=" + (artefacts / "index.png").string());
  shot.push_back("file://" + pics + "/index.html");
  const Result s = run(work, shot, work + "/shot");
  EXPECT_EQ(s.status, 0) << s.err.substr(s.err.size() > 4000 ? s.err.size() - 4000 : 0);
  EXPECT_EQ(console_lines(s.err), "");
  // This has to stop the test, because `file_size` throws when the file does not exist.
  ASSERT_TRUE(fs::exists(artefacts / "index.png"));
  EXPECT_GT(fs::file_size(artefacts / "index.png"), 50000u) << "a page with pictures, not a blank one";
  std::cout << "[ artefact ] " << (artefacts / "index.png").string() << "\n";

  // With an error code the removal doesn't throw, so a failed clean-up can't fail the test.
  std::error_code ec;
  fs::remove_all(work, ec);
}

}  // namespace
