// Items made in parallel and taken in order: a fixed set of worker threads
// makes items 0 .. count - 1, each into a slot of a bounded ring, and a line
// of stages takes every item in turn, in item order, so that whatever the
// stages write is the same for any number of workers.
//
// The contract of run():
// - make(j, j % slots) is called once for every item j, on one of the
//   workers, never before the last stage is done with item j - slots (the
//   previous user of the slot). Workers claim items in increasing order.
// - Stage i takes item j after make(j) has returned and stage i - 1 is done
//   with it, and takes items 0, 1, 2, ... in that order. Stage 0 runs on
//   the calling thread, every other stage on a thread of its own; a stage
//   and the workers never touch a slot at the same time.
// - While stage 0 waits for item j, waiting(j) (when given) is called on the
//   calling thread about ten times a second. No thread spins: a thread that
//   waits sleeps until the slot it waits for changes.
// - An exception stops the ring: from make(j), when stage 0 reaches item j
//   (stage 0 takes no item from j on); from a stage, at once. No make call
//   starts after that, the later stages may not have taken every item
//   before the one that failed, and run() rethrows the first exception once
//   every thread it started has ended. run() returns normally only when
//   every stage has taken every item.
// Each thread the ring starts calls platform::prepare_thread() first.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bandsim {

class OrderedRing {
 public:
  using Make = std::function<void(int32_t item, int32_t slot)>;
  using Take = std::function<void(int32_t item, int32_t slot)>;
  using Waiting = std::function<void(int32_t item)>;

  // count >= 0 items, workers >= 1 threads, slots >= 1; throws
  // std::invalid_argument otherwise.
  OrderedRing(int32_t count, int32_t workers, int32_t slots);

  // The slots a ring for count items and the given workers uses by default:
  // four per worker (so that a worker held up, for example by another
  // process, stalls the others as little as possible), at most count, at
  // least one.
  static int32_t default_slots(int32_t count, int32_t workers);

  int32_t count() const { return count_; }
  int32_t workers() const { return workers_; }
  int32_t slots() const { return slots_; }

  // Runs the ring once with at least one stage (std::invalid_argument
  // otherwise); see above.
  void run(const Make& make, const std::vector<Take>& stages, const Waiting& waiting = {}) const;

 private:
  int32_t count_;
  int32_t workers_;
  int32_t slots_;
};

}  // namespace bandsim
