// Output files written under a temporary ".part" name and renamed when
// complete, and the directories they go into.
#include "bandsim/output/outfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

namespace fs = std::filesystem;

// An errno of 0 means that the failing call gave no reason; EIO then keeps the message from naming
// success as the cause.
[[noreturn]] void cannot_write(const std::string& file, int err) {
  if (err == 0) err = EIO;
  throw Failure("cannot write '" + file + "': " + std::strerror(err));
}

void remove_quietly(const std::string& p) {
  std::error_code ec;
  fs::remove(platform::path_from_utf8(p), ec);
}

}  // namespace

void make_output_dir(const std::string& dir) {
  if (dir.empty()) throw Failure("the output directory name is empty");
  std::error_code ec;
  const fs::path p = platform::path_from_utf8(dir);
  // The directories this call makes, outermost first, for the list a
  // stopping signal removes while they are empty.
  std::vector<fs::path> missing;
  // Climbs from the target to the first directory that exists. If only a exists, a/b/c gives a/b,
  // then a/b/c. A relative path ends at an empty parent; a root is its own parent, hence the
  // break.
  for (fs::path q = p; !q.empty() && !fs::exists(q, ec); q = q.parent_path()) {
    missing.insert(missing.begin(), q);
    if (q == q.parent_path()) break;
  }
  fs::create_directories(p, ec);
  if (ec) throw Failure("cannot create directory '" + dir + "': " + ec.message());
  if (!fs::is_directory(p, ec)) throw Failure("cannot create directory '" + dir + "': not a directory");
  // Registered outermost first because remove_made_dirs walks the list backwards, and an inner
  // directory has to go before its parent can be empty.
  for (const fs::path& q : missing) register_made_dir(platform::path_to_utf8(q).c_str());
}

// On failure the target is deleted along with the part file, so a result left by an earlier run
// cannot be taken for this one.
void write_output_file(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string target = platform::join_path(dir, name);
  const std::string part = platform::join_path(dir, name + ".part");
  errno = 0;
  std::FILE* f = platform::open_stream(part, "wb");
  if (f == nullptr) {
    const int err = errno;
    remove_quietly(target);
    cannot_write(target, err);
  }
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  if (std::fflush(f) != 0) {
    // Only the first failure sets err; a later one would hide the cause.
    if (ok) err = errno;
    ok = false;
  }
  if (std::ferror(f)) ok = false;
  errno = 0;
  // Closing can still report a write error, so it has to succeed before the rename.
  if (std::fclose(f) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  if (ok) {
    errno = 0;
    if (platform::replace_file(part, target) == 0) return;
    err = errno;
  }
  remove_quietly(part);
  remove_quietly(target);
  cannot_write(target, err);
}

void remove_output_file(const std::string& dir, const std::string& name) noexcept {
  // Building the path can throw, for instance on allocation, which would end the program in a
  // noexcept function.
  try {
    remove_quietly(platform::join_path(dir, name));
  } catch (...) {
  }
}

}  // namespace bandsim
