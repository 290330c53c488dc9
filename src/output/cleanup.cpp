// The list of ".part" files, and the unwritten scratch file, that a stopping
// signal removes.
#include "bandsim/output/cleanup.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// Enough for every file of an ensemble written at once.
constexpr int kSlots = 64;
constexpr std::size_t kPathMax = 4096;

// A slot is free (0), being filled (1) or in use (2).
struct Slot {
  std::atomic<int> state{0};
  std::array<char, kPathMax> path{};
};

// The one process-wide table: a signal handler cannot be handed a state.
std::array<Slot, kSlots> g_slots;

// The scratch file while nothing has been written to it.
struct Unwritten {
  std::atomic<int> state{0};
  int fd = -1;
  std::array<char, kPathMax> path{};
};
Unwritten g_unwritten;

// The directories the run made, in the order made.
constexpr int kDirs = 16;
std::array<Slot, kDirs> g_dirs;

// The helper processes, 0 where a slot is free.
constexpr int kChildren = 8;
std::array<std::atomic<int>, kChildren> g_children{};

}  // namespace

void register_part_file(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= kPathMax) throw Failure(std::string("output path too long: '") + path + "'");
  for (Slot& s : g_slots) {
    // Claim a free slot; its text is written before it is marked in use.
    int expected = 0;
    if (!s.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(s.path.data(), path, n + 1);
    s.state.store(2, std::memory_order_release);
    return;
  }
  throw Failure(std::string("too many output files open at once: '") + path + "'");
}

void unregister_part_file(const char* path) noexcept {
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) == 2 && std::strcmp(s.path.data(), path) == 0) {
      s.state.store(0, std::memory_order_release);
      return;
    }
  }
}

void register_child(int pid) noexcept {
  for (std::atomic<int>& c : g_children) {
    int expected = 0;
    if (c.compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) return;
  }
}

void unregister_child(int pid) noexcept {
  for (std::atomic<int>& c : g_children) {
    int expected = pid;
    if (c.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

void remove_part_files() noexcept {
  for (std::atomic<int>& c : g_children) {
    const int pid = c.exchange(0, std::memory_order_acq_rel);
    if (pid > 0) platform::kill_and_reap(pid);
  }
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) == 2) platform::remove_file(s.path.data());
  }
}

bool register_unwritten_file(const char* path, int fd) noexcept {
  const std::size_t n = std::strlen(path);
  if (n >= kPathMax) return false;
  int expected = 0;
  if (!g_unwritten.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  g_unwritten.fd = fd;
  std::memcpy(g_unwritten.path.data(), path, n + 1);
  g_unwritten.state.store(2, std::memory_order_release);
  return true;
}

void unregister_unwritten_file(int fd) noexcept {
  if (g_unwritten.state.load(std::memory_order_acquire) == 2 && g_unwritten.fd == fd) {
    g_unwritten.state.store(0, std::memory_order_seq_cst);
  }
}

void remove_unwritten_file() noexcept {
  if (g_unwritten.state.load(std::memory_order_seq_cst) == 2) {
    int fd = g_unwritten.fd;
    platform::remove_empty_file(g_unwritten.path.data(), fd);
  }
}

void register_made_dir(const char* path) noexcept {
  const std::size_t n = std::strlen(path);
  if (n >= kPathMax) return;
  for (Slot& s : g_dirs) {
    int expected = 0;
    if (!s.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(s.path.data(), path, n + 1);
    s.state.store(2, std::memory_order_release);
    return;
  }
}

void remove_made_dirs() noexcept {
  for (int i = kDirs - 1; i >= 0; --i) {
    Slot& s = g_dirs[static_cast<std::size_t>(i)];
    if (s.state.load(std::memory_order_acquire) == 2) platform::remove_empty_dir(s.path.data());
  }
}

}  // namespace bandsim
