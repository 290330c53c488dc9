// The platform layer on Windows (MinGW-w64): the C runtime's descriptors in
// binary mode and not inherited, names through the wide (UTF-16) API, and
// Win32 where the runtime has no equivalent of a POSIX call.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "bandsim/platform/platform.hpp"

namespace bandsim::platform {

namespace {

// Converts in two passes: the first call, without a buffer, returns the length needed and the
// second fills the string. The length n is explicit, so no terminating null is counted. Empty
// input and a failed conversion both give an empty string.
std::wstring wide_from(const char* s, int n, unsigned cp, unsigned long flags) {
  if (n == 0) return {};
  const int m = ::MultiByteToWideChar(cp, flags, s, n, nullptr, 0);
  if (m <= 0) return {};
  std::wstring w(static_cast<std::size_t>(m), L'\0');
  ::MultiByteToWideChar(cp, flags, s, n, w.data(), m);
  return w;
}

// UTF-8 from UTF-16 and back; invalid input is replaced by U+FFFD.
std::wstring wide_from_utf8(const std::string& s) {
  return wide_from(s.data(), static_cast<int>(s.size()), CP_UTF8, 0);
}

std::string utf8_from_wide(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = static_cast<int>(w.size());
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  std::string s(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, s.data(), m, nullptr, nullptr);
  return s;
}

// errno for the Win32 errors that renaming a file meets.
int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // Typically another process has the file open without sharing it; callers see this as EACCES,
    // like a missing permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

int wide_open(const std::string& path, int flags) {
  const std::wstring w = wide_from_utf8(path);
  // Without _O_BINARY the runtime would turn each LF into CR LF on writing. The permission bits
  // matter only when the call creates the file.
  return ::_wopen(w.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(utf8_from_wide(argv[i]));
  return out;
}

// The x87 control word belongs to a thread, so a thread that computes with long double has to make
// this call itself; a call in one thread does not change another that is already running.
void prepare_thread() {
#if defined(__x86_64__) || defined(__i386__)
  // Precision control (bits 8-9) 11 = 64-bit significand, rounding control
  // (bits 10-11) 00 = to nearest; the exception masks stay as they are.
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Clears bits 8-11, then sets bits 8 and 9: 0x027f (53-bit precision) becomes 0x007f and then
  // 0x037f.
  cw = static_cast<unsigned short>((cw & ~0x0f00u) | 0x0300u);
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

void prepare_process() {
  prepare_thread();
  // The report is bytes: an LF stays an LF, a CR a CR. Standard error too,
  // so that its messages are the same bytes as on other systems.
  std::fflush(stdout);
  // Both streams are flushed before the mode changes, so text already buffered still goes out
  // under the old mode.
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Windows has no such signal, so there is nothing to ignore.
void ignore_file_size_signal() {}

int create_new_file(const std::string& path) { return wide_open(path, _O_RDWR | _O_CREAT | _O_EXCL); }

int create_or_truncate(const std::string& path) { return wide_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC); }

int open_for_reading(const std::string& path) {
  const std::wstring w = wide_from_utf8(path);
  struct _stat64 st {};
  // The runtime refuses to open a directory with EACCES; testing first gives the EISDIR that the
  // POSIX side reports. If the query itself fails, the open below runs anyway and its errno gives
  // the reason.
  if (::_wstat64(w.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) {
    errno = EISDIR;
    return -1;
  }
  return ::_wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::FILE* stream_on(int fd, const char* mode) { return ::_fdopen(fd, mode); }

std::FILE* open_stream(const std::string& path, const char* mode) {
  const std::wstring w = wide_from_utf8(path);
  const std::wstring m = wide_from_utf8(mode);
  return ::_wfopen(w.c_str(), m.c_str());
}

long long read_some(int fd, void* buf, std::size_t n) {
  // The runtime takes an unsigned count and returns an int, so one call moves at most INT_MAX
  // bytes: a request for 3221225472 is cut to 2147483647. Callers must go by the returned count
  // and loop, as with any short read.
  return ::_read(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

long long write_some(int fd, const void* buf, std::size_t n) {
  return ::_write(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

int seek_to_start(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) < 0 ? -1 : 0; }

int close_file(int fd) { return ::_close(fd); }

int replace_file(const std::string& from, const std::string& to) {
  // rename() refuses an existing target on Windows.
  const std::wstring f = wide_from_utf8(from);
  const std::wstring t = wide_from_utf8(to);
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails and is reported as EXDEV
  // instead of turning into a copy.
  if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  // GetLastError() is read straight away, since a later Win32 call could overwrite it.
  errno = errno_of(::GetLastError());
  return -1;
}

int remove_file(const char* path) noexcept {
  // A stopping signal runs its handler in a thread of its own on Windows,
  // where allocating is safe.
  try {
    // Building the wide name may throw bad_alloc, which would end the program if it left a
    // noexcept function; it is turned into -1 instead.
    const std::wstring w = wide_from_utf8(path);
    return ::_wunlink(w.c_str());
  } catch (...) {
    return -1;
  }
}

std::filesystem::path path_from_utf8(const std::string& name) { return std::filesystem::path(wide_from_utf8(name)); }

std::string path_to_utf8(const std::filesystem::path& p) { return utf8_from_wide(p.wstring()); }

std::string join_path(const std::string& dir, const std::string& name) {
  return path_to_utf8(path_from_utf8(dir) / path_from_utf8(name));
}

std::string typed_name_to_utf8(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  const int n = static_cast<int>(bytes.size());
  // Valid UTF-8, which includes plain ASCII, is returned unchanged. The strict flag makes invalid
  // bytes fail: in E9 74 E9 the first byte needs continuation bytes and 74 is none, so the code
  // page below decides, and under 1252 the name reads "été".
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0) > 0) return bytes;
  UINT cp = ::GetConsoleCP();
  // Bytes typed at a console are in its input code page. With standard input redirected, or no
  // console at all, the system's ANSI code page is assumed.
  if (cp == 0 || ::_isatty(::_fileno(stdin)) == 0) cp = CP_ACP;
  return utf8_from_wide(wide_from(bytes.data(), n, cp, 0));
}

bool stderr_is_terminal() { return ::_isatty(::_fileno(stderr)) != 0; }

int32_t processor_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0) {
    // The mask has one bit for each processor the process may use, so 0x0f counts as 4. A zero
    // mask, which Windows can report for a process spanning processor groups, falls through to the
    // standard library's count.
    const int n = std::popcount(static_cast<unsigned long long>(process));
    if (n > 0) return n;
  }
  const unsigned h = std::thread::hardware_concurrency();
  return h > 0 ? static_cast<int32_t>(h) : 1;
}

// The C runtime here has no SIGHUP or SIGPIPE, so only two signals are registered and
// signal_name() knows only these.
void catch_stop_signals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

void write_stderr_now(const char* text, std::size_t n) noexcept {
  while (n > 0) {
    const int w = ::_write(2, text, static_cast<unsigned>(n));
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

int remove_empty_dir(const char* path) noexcept {
  try {
    const std::wstring w = wide_from_utf8(path);
    return ::_wrmdir(w.c_str());
  } catch (...) {
    return -1;
  }
}

void exit_now(int status) noexcept { ::_exit(status); }

bool remove_empty_file(const char* path, int& fd) noexcept {
  struct _stat64 st {};
  // The size is checked through the descriptor, which has to happen before it is closed. A
  // negative fd is refused, so a second call after a successful close does nothing.
  if (fd < 0 || ::_fstat64(fd, &st) != 0 || st.st_size != 0) return false;
  ::_close(fd);
  // The file is closed first because Windows does not delete a file the runtime still holds open.
  // Setting fd to -1 tells the caller not to close it again, and this holds even when the removal
  // then fails.
  fd = -1;
  return remove_file(path) == 0;
}

void kill_and_reap(int) noexcept {}

}  // namespace bandsim::platform
