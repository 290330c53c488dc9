// The progress of an ensemble: one line on a terminal's standard error,
// "bandsim: 120 of 5000 realisations, 48.0 per second, 102 s left",
// redrawn at most ten times a second and cleared at the end; nothing when
// standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace bandsim {

class Progress {
 public:
  explicit Progress(int32_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of the total are done.
  void update(int32_t done);
  // Clears the line (update draws it again).
  void clear();

 private:
  int32_t total_;
  bool on_;
  bool shown_ = false;
  int width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace bandsim
