// index.html of an example run, and of an ensemble run, in a real browser
// (headless chromium): every picture loads, the console stays silent, and a
// screenshot is kept in the build tree (test-artifacts/browser/index.png,
// test-artifacts/browser-ensemble/index.png) for a person to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/pictures/pictures.hpp"
#include "support/ensemble_fixture.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

using testkit::count_of;
using testkit::read_file;
using testkit::run_process;

// The browser on PATH, or "" when there is none.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path p = fs::path(d) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return "";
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

// The chromium options of every run, with its profile under work.
std::vector<std::string> chromium_command(const std::string& chromium, const std::string& work) {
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
  if (::geteuid() == 0) common.push_back("--no-sandbox");
  return common;
}

// Loads pics/index.html with the probe in front and checks that its
// images (as many as given) loaded with no error and no console message,
// then keeps a screenshot of the page in png (a window of width x height).
void check_page(const std::string& chromium, const std::string& work, const std::string& pics, int images,
                const fs::path& png, int width, int height) {
  const std::string index = read_file(pics + "/index.html");
  ASSERT_EQ(count_of(index, "<img "), images);

  // The same page with the probe in front of everything else.
  std::string probe = index;
  const auto head = probe.find("<head>");
  ASSERT_NE(head, std::string::npos);
  probe.insert(head + 6, std::string("\n") + kProbe);
  testkit::write_file(pics + "/probe.html", probe);

  auto dump = chromium_command(chromium, work);
  dump.push_back("--virtual-time-budget=10000");
  dump.push_back("--dump-dom");
  dump.push_back("file://" + pics + "/probe.html");
  const auto d = run_process(dump, work);
  ASSERT_EQ(d.status, 0) << d.err.substr(d.err.size() > 4000 ? d.err.size() - 4000 : 0);
  const auto at = d.out.find("<pre id=\"probe-result\">");
  ASSERT_NE(at, std::string::npos) << "the page did not finish loading:\n" << d.out.substr(0, 2000);
  const std::string result = d.out.substr(at + 23, d.out.find("</pre>", at) - at - 23);
  EXPECT_EQ(result, "images=" + std::to_string(images) + " bad=[] errors=[]");
  EXPECT_EQ(console_lines(d.err), "");

  auto shot = chromium_command(chromium, work);
  shot.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  shot.push_back("--screenshot=" + png.string());
  shot.push_back("file://" + pics + "/index.html");
  const auto s = run_process(shot, work);
  EXPECT_EQ(s.status, 0) << s.err.substr(s.err.size() > 4000 ? s.err.size() - 4000 : 0);
  EXPECT_EQ(console_lines(s.err), "");
  ASSERT_TRUE(fs::exists(png));
  EXPECT_GT(fs::file_size(png), 50000u) << "a page with pictures, not a blank one";
  std::cout << "[ artefact ] " << png.string() << "\n";
}

TEST(Browser, IndexShowsEveryPictureWithoutConsoleErrors) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed: browser test skipped (apt-get install chromium)";
  }
  const fs::path artefacts = fs::path(BANDSIM_EXE).parent_path() / "test-artifacts" / "browser";
  fs::remove_all(artefacts);
  fs::create_directories(artefacts);
  const testkit::TempDir tmp;
  const std::string work = tmp.path().string();

  // The example run with its pictures in the artefact directory.
  const std::string pics = (artefacts / "pics").string();
  const auto run_result =
      run_process({BANDSIM_EXE, "--plots", pics, std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par"}, work);
  ASSERT_EQ(run_result.status, 0) << run_result.err;
  // Map, histogram and variogram of seven fields; the whole page (summary
  // and seven fields) in the screenshot.
  check_page(chromium, work, pics, 7 * 3, artefacts / "index.png", 1280, 6400);
}

TEST(Browser, EnsembleSectionShowsEveryPictureWithoutConsoleErrors) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed: browser test skipped (apt-get install chromium)";
  }
  const fs::path artefacts = fs::path(BANDSIM_EXE).parent_path() / "test-artifacts" / "browser-ensemble";
  fs::remove_all(artefacts);
  fs::create_directories(artefacts);
  const testkit::TempDir tmp;
  const std::string work = tmp.path().string();

  // A hand-made ensemble of three realisations with one field of a
  // classic run, through the library.
  const std::string pics = (artefacts / "pics").string();
  fs::create_directories(pics);
  const auto d = ensemble_fixture::deck();
  const auto s = ensemble_fixture::summary(*d);
  const auto fields = std::make_unique<bandsim::FieldCollection>(ensemble_fixture::fields(*d));
  const auto written =
      bandsim::write_plots(*d, false, *fields, bandsim::RunSummary{"hand-made.par", "--realisations 3"}, pics, s.get());
  // Three pictures of the field, 8 of variable 1 and 9 of variable 2.
  ASSERT_EQ(written.size(), 3u + 8u + 9u + 1u);
  check_page(chromium, work, pics, 3 + 8 + 9, artefacts / "index.png", 1280, 5200);

  // One probability map on its own, to look at.
  auto shot = chromium_command(chromium, work);
  shot.push_back("--window-size=760,480");
  shot.push_back("--screenshot=" + (artefacts / "above_map.png").string());
  shot.push_back("file://" + pics + "/ensemble_var2_above12.5_map.svg");
  const auto r = run_process(shot, work);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(console_lines(r.err), "");
  EXPECT_TRUE(fs::exists(artefacts / "above_map.png"));
}

TEST(Browser, EnsembleRunShowsEveryPictureWithoutConsoleErrors) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed: browser test skipped (apt-get install chromium)";
  }
  const fs::path artefacts = fs::path(BANDSIM_EXE).parent_path() / "test-artifacts" / "browser-ensemble-run";
  fs::remove_all(artefacts);
  fs::create_directories(artefacts);
  const testkit::TempDir tmp;
  const std::string work = tmp.path().string();

  // An ensemble of the example as the program writes it.
  const std::string pics = (artefacts / "pics").string();
  const auto run_result = run_process({BANDSIM_EXE, "--realisations", "12", "--threshold", "1:1.5", "--plots", pics,
                                       std::string(BANDSIM_SOURCE_DIR) + "/examples/conditioned2.par"},
                                      work);
  ASSERT_EQ(run_result.status, 0) << run_result.err;
  // The seven fields of the first realisation (map, histogram, variogram);
  // per variable the E-type, the variance and three quantile maps, the
  // variogram and the histogram reproduction; one probability map of
  // variable 1.
  check_page(chromium, work, pics, 7 * 3 + 2 * 7 + 1, artefacts / "index.png", 1280, 9000);
}

}  // namespace
