// What the program needs from the operating system, in one place: files by
// UTF-8 name, exclusive creation, descriptors not inherited by helper
// processes, renaming over an existing file, the standard streams as bytes,
// signals, terminals and processors. src/platform/platform_posix.cpp
// implements it with POSIX calls, src/platform/platform_win32.cpp with the
// Windows C runtime and Win32 (the build takes the one for its target).
//
// Every file name the program handles is UTF-8 text in a std::string; on
// POSIX systems that is the name as given, byte for byte. Functions that open
// or create return a descriptor (>= 0), or -1 with errno set; descriptors are
// in binary mode and close-on-exec (not inherited on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bandsim::platform {

// True when built for Windows.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// At start-up: standard output and standard error carry bytes unchanged (no
// LF -> CR LF on Windows), and a file-size limit shows as a failed write
// instead of ending the process (SIGXFSZ ignored where it exists).
void prepare_process();
void ignore_file_size_signal();
// At the start of every thread the program starts, and by prepare_process
// for the main thread: the x87 unit rounds to nearest with the 64-bit
// significand that the arithmetic of a run assumes (precision.hpp). That is
// the state a thread starts in on Linux (nothing is done there); a thread
// on Windows may start with a 53-bit significand.
void prepare_thread();

// Creates path as a new file for reading and writing (mode 0644); an
// existing file or link is refused with EEXIST and left untouched.
int create_new_file(const std::string& path);
// Creates path, or truncates it, for writing (mode 0666 less the umask).
int create_or_truncate(const std::string& path);
// Opens path for reading; a directory is refused with EISDIR.
int open_for_reading(const std::string& path);
// A stdio stream on a descriptor from the functions above (fdopen); on
// failure nullptr with errno set, and the descriptor stays open.
std::FILE* stream_on(int fd, const char* mode);
// fopen of a UTF-8 name; mode as for fopen ("wb", "rb").
std::FILE* open_stream(const std::string& path, const char* mode);

// read/write/lseek/close on those descriptors. read_some and write_some
// return the bytes moved, or -1 with errno set (EINTR possible).
long long read_some(int fd, void* buf, std::size_t n);
long long write_some(int fd, const void* buf, std::size_t n);
int seek_to_start(int fd);  // 0, or -1 with errno set
int close_file(int fd);     // 0, or -1 with errno set

// Renames from to to, replacing an existing to. 0, or -1 with errno set.
int replace_file(const std::string& from, const std::string& to);
// Removes a file; async-signal-safe on POSIX (unlink). 0, or -1.
int remove_file(const char* path) noexcept;
// Removes a directory if it is empty; async-signal-safe on POSIX (rmdir).
// 0, or -1.
int remove_empty_dir(const char* path) noexcept;
// Removes path if it names the file open as fd and that file is empty; true
// if it did. On POSIX: the same device and inode, not through a link, and
// fd stays open; async-signal-safe. On Windows, where an open file cannot
// be removed, fd is closed first and set to -1.
bool remove_empty_file(const char* path, int& fd) noexcept;

// A path of the standard library from a UTF-8 name, and back.
std::filesystem::path path_from_utf8(const std::string& name);
std::string path_to_utf8(const std::filesystem::path& p);
// dir / name as the standard library joins them, as UTF-8.
std::string join_path(const std::string& dir, const std::string& name);

// A file name typed at the prompt, as UTF-8: unchanged on POSIX and when the
// bytes are UTF-8 already; on Windows other bytes are taken in the code page
// of the console (or the ANSI code page when standard input is not one).
std::string typed_name_to_utf8(const std::string& bytes);

bool stderr_is_terminal();
// The processors the process may run on (at least 1).
int32_t processor_count();

// Installs handler for the signals that stop a run: SIGINT, SIGTERM, and on
// POSIX SIGHUP and SIGPIPE (Windows has neither). While the handler runs,
// the other stopping signals wait.
void catch_stop_signals(void (*handler)(int));
// The name of a stopping signal ("SIGINT"), or "a signal" for another one;
// async-signal-safe.
const char* signal_name(int sig) noexcept;
// Writes the n bytes of text to standard error, unbuffered, ignoring
// failures; async-signal-safe on POSIX.
void write_stderr_now(const char* text, std::size_t n) noexcept;
// Ends the process at once with status, without running exit handlers;
// async-signal-safe.
[[noreturn]] void exit_now(int status) noexcept;
// Kills the child process pid and waits for it; async-signal-safe. Nothing
// on Windows, where the program starts no helper process.
void kill_and_reap(int pid) noexcept;

#ifdef _WIN32
// The command line as UTF-8, from the UTF-16 arguments of wmain.
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);
#endif

}  // namespace bandsim::platform
