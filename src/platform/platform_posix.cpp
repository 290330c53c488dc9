// The platform layer on POSIX systems (Linux): the calls the program made
// before it had a layer, unchanged.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "bandsim/platform/platform.hpp"

namespace bandsim::platform {

// An ignored signal is ignored for the whole process, so a single call covers threads started
// later too.
void prepare_process() { ignore_file_size_signal(); }

void prepare_thread() {}

// With the signal ignored, a write past the file size limit fails with EFBIG and reaches the
// caller as a write error; by default the signal would end the process.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

int create_new_file(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step: if the name is taken, even by a
  // dangling link, the call fails with EEXIST.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int create_or_truncate(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Opening a directory read-only succeeds here and only a later read would fail, so it is turned
  // away at once. Asking the descriptor, not the path, examines the very file that was opened.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after close(), which may itself change errno.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

std::FILE* stream_on(int fd, const char* mode) { return ::fdopen(fd, mode); }

std::FILE* open_stream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

long long read_some(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }

long long write_some(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }

int seek_to_start(int fd) { return ::lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0; }

int close_file(int fd) { return ::close(fd); }

// An existing target is replaced in one step. Both names must lie on the same file system,
// otherwise rename() fails with EXDEV.
int replace_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

int remove_file(const char* path) noexcept { return ::unlink(path); }

int remove_empty_dir(const char* path) noexcept { return ::rmdir(path); }

bool remove_empty_file(const char* path, int& fd) noexcept {
  // fstat, lstat and unlink are async-signal-safe. lstat: a link put in the
  // file's place is not followed.
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(path, &named) != 0) return false;
  // Device and inode together identify a file, so the name is removed only while it still refers
  // to the file open on fd. The descriptor stays open in every case; closing it remains the
  // caller's task.
  if (!S_ISREG(named.st_mode) || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) return false;
  if (named.st_size != 0) return false;
  return ::unlink(path) == 0;
}

std::filesystem::path path_from_utf8(const std::string& name) { return std::filesystem::path(name); }

std::string path_to_utf8(const std::filesystem::path& p) { return p.string(); }

std::string join_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string typed_name_to_utf8(const std::string& bytes) { return bytes; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This call fails when the kernel's mask is larger than cpu_set_t; the count then comes from the
  // standard library, which may answer 0 for unknown, hence the final 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned h = std::thread::hardware_concurrency();
  return h > 0 ? static_cast<int32_t>(h) : 1;
}

void catch_stop_signals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // All four signals are held back while the handler runs, so a second one cannot interrupt it
  // halfway.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&sa.sa_mask, sig);
  // Without SA_RESTART, a blocking read or write that a signal interrupts can return -1 with
  // EINTR.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A hang-up, or a reader of standard output that went away, ends the run
  // as well; its files must not be left half-written either.
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGPIPE, &sa, nullptr);
}

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

void write_stderr_now(const char* text, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    // An interrupted write is repeated; any other error drops the rest of the text, as there is
    // nowhere left to report it.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void exit_now(int status) noexcept { ::_exit(status); }

void kill_and_reap(int pid) noexcept {
  ::kill(pid, SIGKILL);
  // The wait is repeated after an interruption, so the killed child does not stay a zombie. For a
  // pid that is not a child, waitpid fails with ECHILD and the loop ends.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace bandsim::platform
