// The stopping signal of an ensemble; see stop.hpp. Everything the handler
// calls is async-signal-safe: no allocation, no stdio.
#include "bandsim/ensemble/stop.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bandsim/output/cleanup.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

std::atomic<int32_t> g_done{0};
std::atomic<int32_t> g_count{0};
// A lock taken inside the handler could deadlock with the thread it interrupted, so the counters
// must be lock-free.
static_assert(std::atomic<int32_t>::is_always_lock_free);

struct Line {
  char* buf;
  std::size_t cap;  // room for characters, the NUL not counted
  std::size_t len = 0;
  void put(const char* s) {
    for (; *s != '\0' && len < cap; ++s) buf[len++] = *s;
  }
  void put(int32_t v) {
    char digits[12];
    std::size_t n = 0;
    // Negating as unsigned keeps INT32_MIN defined: it becomes 2147483648, whose ten digits fit in
    // digits.
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0 && len < cap) buf[len++] = '-';
    while (n > 0 && len < cap) buf[len++] = digits[--n];
  }
};

extern "C" void stop_on_signal(int sig) {
  remove_part_files();
  remove_unwritten_file();
  remove_made_dirs();
  char line[128];
  const std::size_t n = stop_message(sig, g_done.load(), g_count.load(), line, sizeof line);
  platform::write_stderr_now(line, n);
  // 128 plus the signal number is the shell's convention for a death by signal: SIGINT, 2, gives
  // 130.
  platform::exit_now(128 + sig);
}

}  // namespace

std::size_t stop_message(int sig, int32_t done, int32_t count, char* buf, std::size_t n) noexcept {
  if (n == 0) return 0;
  // One byte is held back for the NUL, so the write at buf[l.len] stays in bounds even when the
  // text is cut short.
  Line l{buf, n - 1};
  l.put("bandsim: stopped by ");
  l.put(platform::signal_name(sig));
  l.put(" after ");
  l.put(done);
  l.put(" of ");
  l.put(count);
  l.put(count == 1 ? " realisation\n" : " realisations\n");
  buf[l.len] = '\0';
  return l.len;
}

void catch_ensemble_stops(int32_t count) {
  // Both counters are set before the handler is installed, so a signal arriving at once reports
  // this ensemble's numbers.
  g_count.store(count);
  g_done.store(0);
  platform::catch_stop_signals(stop_on_signal);
}

// Relaxed order is enough, as the count is only printed and publishes no other data.
void note_realisations_done(int32_t done) noexcept { g_done.store(done, std::memory_order_relaxed); }

}  // namespace bandsim
