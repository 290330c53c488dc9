// Files to remove when the run is stopped by a signal: the ".part" files of
// outputs still being written, the scratch file while the run has written
// nothing to it, and the output directories the run made while they are
// empty. The lists are fixed-size and their removal is
// async-signal-safe, so a signal handler may call it.
#pragma once

namespace bandsim {

// Adds path (copied) to the list; a full list or an over-long path throws Failure.
void register_part_file(const char* path);
// Takes path off the list (after its file was renamed or removed).
void unregister_part_file(const char* path) noexcept;
// Helper processes that write listed files: a stopping signal kills and
// reaps them before it unlinks, so that none creates or leaves a part file
// after the unlink. A full list is ignored (the helper then only risks its
// own part file lingering).
void register_child(int pid) noexcept;
void unregister_child(int pid) noexcept;
// Kills and reaps every listed child, then unlinks every listed file.
// Async-signal-safe.
void remove_part_files() noexcept;

// Directories the run created (make_output_dir lists each one it makes,
// parents included): a stopping signal removes those that are empty, the
// last listed first, after the part files. A full list or an over-long path
// is not listed (the directory then stays).
void register_made_dir(const char* path) noexcept;
// Removes every listed directory that is empty. Async-signal-safe.
void remove_made_dirs() noexcept;

// The scratch file the run created, open as fd, while nothing has been
// written to it (one file at a time: false, and nothing listed, when one is
// listed already or the path is too long).
bool register_unwritten_file(const char* path, int fd) noexcept;
// Takes the file open as fd off (before its first write).
void unregister_unwritten_file(int fd) noexcept;
// Unlinks the listed unwritten file if the path still names the file open
// as its fd and that file is still empty. Async-signal-safe.
void remove_unwritten_file() noexcept;

}  // namespace bandsim
