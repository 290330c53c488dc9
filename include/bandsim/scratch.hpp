// The scratch file that carries the line processes of a pass.
#pragma once

#include <cstdint>
#include <string>

namespace bandsim {

// A binary file of records of little-endian float32 values, created new at
// start-up and never closed, truncated or deleted by the run.
class ScratchFile {
 public:
  // Creates path as a new binary file (O_CREAT | O_EXCL): an existing file
  // or link is refused and left untouched. Throws Failure.
  explicit ScratchFile(const std::string& path);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void rewind();
  // Writes n values as the next record; throws Failure on a failed write.
  void write_record(const float* values, int32_t n);
  // Reads the next record of n values; throws Failure if it cannot.
  void read_record(float* values, int32_t n);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  long long pos_ = 0;
};

}  // namespace bandsim
