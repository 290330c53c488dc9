// The scratch file TEMP.DAT: records of little-endian float32 values.
#include "bandsim/output/scratch.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// Values converted at a time when the host is not little-endian.
constexpr int32_t kChunk = 256;

// Reverses the four bytes, so 0x11223344 becomes 0x44332211. Applying it twice gives the first
// value back, which is why writing and reading share it.
uint32_t swap_bytes(uint32_t v) { return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24); }

}  // namespace

// The signal is dealt with before the file exists, so no write can come ahead of it. A failed
// creation throws before registration, leaving nothing on the cleanup list.
ScratchFile::ScratchFile(const std::string& path) : path_(path) {
  // A file-size limit must show as a failed write, not end the process.
  platform::ignore_file_size_signal();
  fd_ = platform::create_new_file(path);
  if (fd_ < 0) {
    // Copied at once, because building the message strings may change errno.
    const int e = errno;
    if (e == EEXIST)
      throw Failure(
          path +
          ": already exists; remove it, run in another directory or name another scratch file with --scratch PATH");
    throw Failure(path + ": cannot create: " + std::strerror(e) + " (the scratch file; --scratch PATH names another)");
  }
  // The member's text is passed, not the parameter's, so the pointer stays good for the life of
  // this object.
  register_unwritten_file(path_.c_str(), fd_);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) {
    // Taken off the list before closing: once closed, the descriptor number can be given to
    // another file.
    unregister_unwritten_file(fd_);
    platform::close_file(fd_);
  }
}

void ScratchFile::begin_writing() noexcept {
  // Off the list before the first byte: a file the run has begun to write
  // is kept, whatever happens next.
  written_ = true;
  unregister_unwritten_file(fd_);
}

// Returns false when there is no file or writing has begun. The descriptor stays open here; the
// destructor closes it.
bool ScratchFile::remove_if_unwritten() noexcept {
  if (fd_ < 0 || written_) return false;
  unregister_unwritten_file(fd_);
  written_ = true;  // once only
  return platform::remove_empty_file(path_.c_str(), fd_);
}

void ScratchFile::rewind() {
  if (platform::seek_to_start(fd_) < 0) {
    const int e = errno;
    throw Failure(path_ + ": cannot rewind: " + std::strerror(e));
  }
  // Reached only after a successful seek, so pos_ keeps matching the real file position.
  pos_ = 0;
}

namespace {

// One call may accept only part of the data, so p and n move on by what was taken until nothing is
// left.
void write_all(int fd, const std::string& path, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const long long w = platform::write_some(fd, p, n);
    if (w < 0) {
      // An interrupted call transferred nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      const int e = errno;
      throw Failure(path + ": write failed: " + std::strerror(e));
    }
    // Without this a write that makes no progress would loop forever.
    if (w == 0) throw Failure(path + ": write failed: nothing was written");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Returns false at the end of the file before n bytes.
bool read_all(int fd, const std::string& path, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const long long r = platform::read_some(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      throw Failure(path + ": read failed: " + std::strerror(e));
    }
    if (r == 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// The file holds bare values with no length or marker, so a reader must ask for the same counts in
// the same order. Even a record of 0 values marks the file as written.
void ScratchFile::write_record(const float* values, int32_t n) {
  if (n < 0) throw Failure(path_ + ": a record of " + std::to_string(n) + " values");
  if (!written_) begin_writing();
  if constexpr (std::endian::native == std::endian::little) {
    write_all(fd_, path_, reinterpret_cast<const unsigned char*>(values), static_cast<std::size_t>(n) * 4);
  } else {
    uint32_t buf[kChunk];
    // For 600 values the chunks are 256, 256 and 88.
    for (int32_t i = 0; i < n; i += kChunk) {
      const int32_t m = (n - i < kChunk) ? n - i : kChunk;
      for (int32_t j = 0; j < m; ++j) buf[j] = swap_bytes(std::bit_cast<uint32_t>(values[i + j]));
      write_all(fd_, path_, reinterpret_cast<const unsigned char*>(buf), static_cast<std::size_t>(m) * 4);
    }
  }
  pos_ += static_cast<long long>(n) * 4;
}

void ScratchFile::read_record(float* values, int32_t n) {
  if (n < 0) throw Failure(path_ + ": a record of " + std::to_string(n) + " values");
  if (!read_all(fd_, path_, reinterpret_cast<unsigned char*>(values), static_cast<std::size_t>(n) * 4)) {
    // pos_ has not moved yet, so it still gives the start of the record that failed.
    throw Failure(path_ + ": read failed: the record at byte " + std::to_string(pos_) +
                  " is cut short by the end of the file");
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (int32_t i = 0; i < n; ++i) values[i] = std::bit_cast<float>(swap_bytes(std::bit_cast<uint32_t>(values[i])));
  }
  pos_ += static_cast<long long>(n) * 4;
}

}  // namespace bandsim
