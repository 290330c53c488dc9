// Files to remove when the run is stopped by a signal: the ".part" files of
// outputs still being written. The list is fixed-size and its removal is
// async-signal-safe, so a signal handler may call it.
#pragma once

namespace bandsim {

// Adds path (copied) to the list; a full list or an over-long path throws Failure.
void register_part_file(const char* path);
// Takes path off the list (after its file was renamed or removed).
void unregister_part_file(const char* path) noexcept;
// Unlinks every listed file. Async-signal-safe.
void remove_part_files() noexcept;

}  // namespace bandsim
