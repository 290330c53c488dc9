// The ordered ring: one mutex and condition variable per slot, so that a
// change wakes only the threads waiting for that slot (the worker that will
// reuse it and the next stage), and items claimed with one atomic counter.
#include "bandsim/ensemble/ordered_ring.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// A slot holds item `item` at `phase`: 0 = free for that item's worker,
// 1 = made, 1 + i = done by stage i - 1 ... when the last stage is done the
// slot is free for item + slots.
struct Slot {
  std::mutex m;
  std::condition_variable changed;
  int32_t item = 0;
  int32_t phase = 0;
  std::exception_ptr error;  // what make threw for the item
};

class Run {
 public:
  Run(const OrderedRing& ring, const OrderedRing::Make& make, const std::vector<OrderedRing::Take>& stages,
      const OrderedRing::Waiting& waiting)
      : count_(ring.count()),
        nslots_(ring.slots()),
        nstages_(static_cast<int32_t>(stages.size())),
        make_(make),
        stages_(stages),
        waiting_(waiting),
        slots_(static_cast<std::size_t>(ring.slots())) {
    for (int32_t s = 0; s < nslots_; ++s) slots_[static_cast<std::size_t>(s)].item = s;
  }

  void go(int32_t workers) {
    // Whatever ends this function, the threads are stopped and joined.
    struct Joiner {
      Run& r;
      ~Joiner() {
        r.stop();
        r.join();
      }
    } joiner{*this};
    for (int32_t w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
    for (int32_t i = 1; i < nstages_; ++i) threads_.emplace_back([this, i] { stage(i); });
    stage(0);
    // Stage 0 is done (or stopped): the later stages finish the items.
    join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  Slot& slot_of(int32_t item) { return slots_[static_cast<std::size_t>(item % nslots_)]; }

  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(error_m_);
      if (!error_) error_ = std::move(e);
    }
    stop();
  }

  void stop() {
    stopped_.store(true);
    for (Slot& s : slots_) {
      { std::lock_guard<std::mutex> lock(s.m); }
      s.changed.notify_all();
    }
  }

  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void work() {
    platform::prepare_thread();
    for (;;) {
      if (stopped_.load()) return;
      const int32_t j = next_.fetch_add(1);
      if (j >= count_) return;
      Slot& s = slot_of(j);
      {
        std::unique_lock<std::mutex> lock(s.m);
        s.changed.wait(lock, [&] { return stopped_.load() || (s.item == j && s.phase == 0); });
        if (stopped_.load()) return;
      }
      std::exception_ptr error;
      try {
        make_(j, j % nslots_);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(s.m);
        s.error = std::move(error);
        s.phase = 1;
      }
      s.changed.notify_all();
    }
  }

  // Waits until item j is in s at phase; false when the ring stopped.
  bool wait_for(Slot& s, int32_t j, int32_t phase, bool report_waiting) {
    std::unique_lock<std::mutex> lock(s.m);
    const auto arrived = [&] { return stopped_.load() || (s.item == j && s.phase == phase); };
    if (report_waiting && waiting_) {
      while (!s.changed.wait_for(lock, std::chrono::milliseconds(100), arrived)) {
        lock.unlock();
        waiting_(j);
        lock.lock();
      }
    } else {
      s.changed.wait(lock, arrived);
    }
    if (stopped_.load()) return false;
    if (phase == 1 && s.error) {
      std::exception_ptr e = s.error;
      lock.unlock();
      fail(std::move(e));
      return false;
    }
    return true;
  }

  void stage(int32_t i) {
    if (i > 0) platform::prepare_thread();
    try {
      for (int32_t j = 0; j < count_; ++j) {
        Slot& s = slot_of(j);
        if (!wait_for(s, j, i + 1, i == 0)) return;
        stages_[static_cast<std::size_t>(i)](j, j % nslots_);
        {
          std::lock_guard<std::mutex> lock(s.m);
          if (i == nstages_ - 1) {
            s.item = j + nslots_;
            s.phase = 0;
          } else {
            s.phase = i + 2;
          }
        }
        s.changed.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  const int32_t count_;
  const int32_t nslots_;
  const int32_t nstages_;
  const OrderedRing::Make& make_;
  const std::vector<OrderedRing::Take>& stages_;
  const OrderedRing::Waiting& waiting_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::atomic<int32_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex error_m_;
  std::exception_ptr error_;
};

}  // namespace

OrderedRing::OrderedRing(int32_t count, int32_t workers, int32_t slots)
    : count_(count), workers_(workers), slots_(slots) {
  if (count < 0 || workers < 1 || slots < 1) {
    throw std::invalid_argument("an ordered ring needs a count >= 0, a worker and a slot");
  }
}

int32_t OrderedRing::default_slots(int32_t count, int32_t workers) {
  const int64_t want = 4 * static_cast<int64_t>(std::max(workers, 1));
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(count, want)));
}

void OrderedRing::run(const Make& make, const std::vector<Take>& stages, const Waiting& waiting) const {
  if (stages.empty()) throw std::invalid_argument("an ordered ring needs at least one stage");
  if (count_ == 0) return;
  Run r(*this, make, stages, waiting);
  r.go(std::min(workers_, count_));
}

}  // namespace bandsim
