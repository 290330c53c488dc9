// Output files written under a temporary ".part" name and renamed when
// complete, and the directories they go into.
#include "bandsim/outfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "bandsim/failure.hpp"

namespace bandsim {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannot_write(const fs::path& file, int err) {
  if (err == 0) err = EIO;
  throw Failure("cannot write '" + file.string() + "': " + std::strerror(err));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

void make_output_dir(const std::string& dir) {
  if (dir.empty()) throw Failure("the output directory name is empty");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Failure("cannot create directory '" + dir + "': " + ec.message());
  if (!fs::is_directory(dir, ec)) throw Failure("cannot create directory '" + dir + "': not a directory");
}

void write_output_file(const std::string& dir, const std::string& name, const std::string& text) {
  const fs::path target = fs::path(dir) / name;
  const fs::path part = fs::path(dir) / (name + ".part");
  errno = 0;
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) {
    const int err = errno;
    remove_quietly(target);
    cannot_write(target, err);
  }
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  if (std::fflush(f) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  if (std::ferror(f)) ok = false;
  errno = 0;
  if (std::fclose(f) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  if (ok) {
    errno = 0;
    if (std::rename(part.c_str(), target.c_str()) == 0) return;
    err = errno;
  }
  remove_quietly(part);
  remove_quietly(target);
  cannot_write(target, err);
}

}  // namespace bandsim
