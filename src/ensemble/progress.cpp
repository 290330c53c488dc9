/*
 * Keeps one status line on stderr up to date while an ensemble runs, and stays silent when stderr
 * is not a terminal. Each print starts with a carriage return and so overwrites the one before.
 * update() limits its own rate and remembers the widest text it printed; clear(), which the
 * destructor also calls, blanks that width.
 */
#include "bandsim/ensemble/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bandsim/platform/platform.hpp"

namespace bandsim {

Progress::Progress(int32_t total)
    : total_(total), on_(platform::stderr_is_terminal()), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::update(int32_t done) {
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call prints at once. Later calls within 100 ms of the last print are dropped, unless
  // done has reached total_, so the final count still appears.
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  const double secs = std::chrono::duration<double>(now - start_).count();
  const double rate = secs > 0.0 ? done / secs : 0.0;
  char buf[160];
  int n = 0;
  if (rate > 0.0) {
    const double left = (total_ - done) / rate;
    n = std::snprintf(buf, sizeof buf, "\rbandsim: %d of %d realisations, %.1f per second, %.0f s left ", done, total_,
                      rate, left);
  } else {
    n = std::snprintf(buf, sizeof buf, "\rbandsim: %d of %d realisations ", done, total_);
  }
  if (n > 0) {
    width_ = std::max(width_, n);
    std::fwrite(buf, 1, static_cast<std::size_t>(n), stderr);
    std::fflush(stderr);
    shown_ = true;
  }
}

void Progress::clear() {
  if (!on_ || !shown_) return;
  std::string blank(static_cast<std::size_t>(width_) + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fwrite(blank.data(), 1, blank.size(), stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace bandsim
