// The scratch file that carries the line processes of a pass.
#pragma once

#include <cstdint>
#include <string>

namespace bandsim {

// A binary file of records of little-endian float32 values, created new at
// start-up and never closed or truncated by the run. It is deleted only by
// a run that ends before writing to it (remove_if_unwritten, and a stopping
// signal of an ensemble through the cleanup list).
class ScratchFile {
 public:
  // Creates path as a new binary file (O_CREAT | O_EXCL): an existing file
  // or link is refused and left untouched. Throws Failure. Until the first
  // write the file is on the cleanup list (register_unwritten_file).
  explicit ScratchFile(const std::string& path);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void rewind();
  // Writes n values as the next record; throws Failure on a failed write.
  void write_record(const float* values, int32_t n);
  // Reads the next record of n values; throws Failure if it cannot.
  void read_record(float* values, int32_t n);

  // For a run that ends before its first pass: unlinks the file if nothing
  // has been written to it (no write begun) and the path still names the
  // file this object created, empty. True if it did.
  bool remove_if_unwritten() noexcept;

  const std::string& path() const { return path_; }

 private:
  void begin_writing() noexcept;

  std::string path_;
  int fd_ = -1;
  long long pos_ = 0;
  bool written_ = false;  // a write has begun
};

}  // namespace bandsim
