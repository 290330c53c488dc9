// The worker threads of a run.
#include "bandsim/driver/pool.hpp"

#include "bandsim/platform/platform.hpp"

namespace bandsim {

// Counting starts at 1 because the thread that calls run takes pieces as well: threads = 4 starts
// 3 workers, threads = 1 none.
WorkerPool::WorkerPool(int32_t threads) {
  for (int32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  go_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_pieces() {
  for (int32_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < n_;) {
    try {
      task_(ctx_, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void WorkerPool::work() {
  platform::prepare_thread();
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      // A worker compares generation_ with the last one it has seen, so a stray wake-up sends it
      // back to sleep, and a run announced before it began to wait is not missed.
      go_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    take_pieces();
    {
      std::lock_guard<std::mutex> lock(m_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

void WorkerPool::run(int32_t n, void (*task)(void* ctx, int32_t i), void* ctx) {
  {
    std::lock_guard<std::mutex> lock(m_);
    task_ = task;
    ctx_ = ctx;
    n_ = n;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<int32_t>(workers_.size());
    error_ = nullptr;
    ++generation_;
  }
  go_.notify_all();
  take_pieces();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(m_);
    // Each worker must have checked in, even one that found no piece left, before task_, ctx_ and
    // next_ may be set for another run.
    done_.wait(lock, [&] { return busy_ == 0; });
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace bandsim
