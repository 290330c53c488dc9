// A fixed set of worker threads, started before a run, that share out the
// independent pieces of a computation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "bandsim/core/parallel.hpp"

namespace bandsim {

class WorkerPool final : public ParallelFor {
 public:
  // threads - 1 workers; the thread that calls run() takes pieces too.
  explicit WorkerPool(int32_t threads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Allocates nothing; a piece that throws stops none of the others, and the
  // first exception is rethrown once all have run.
  void run(int32_t n, void (*task)(void* ctx, int32_t i), void* ctx) override;

 private:
  void work();
  void take_pieces();

  std::mutex m_;
  std::condition_variable go_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  void (*task_)(void*, int32_t) = nullptr;
  void* ctx_ = nullptr;
  int32_t n_ = 0;
  std::atomic<int32_t> next_{0};
  int32_t busy_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
  std::exception_ptr error_;
};

}  // namespace bandsim
