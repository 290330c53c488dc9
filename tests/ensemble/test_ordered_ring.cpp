// The ordered ring: every item made once and taken by every stage in order,
// a slot never reused before the last stage is done with it nor touched by
// two threads at once, for one worker and many, fewer slots than workers and
// more; a stage that fails in the middle and a worker that fails stop the
// ring at that item, and run() rethrows.
#include "bandsim/ensemble/ordered_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bandsim::OrderedRing;

// Work of a few microseconds, longer for some items, so that items finish
// out of the order they were claimed in.
void busy(int32_t j) {
  if (j % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (j % 5)));
}

// What the threads of a ring did, checked as they do it.
struct Record {
  explicit Record(const OrderedRing& ring, int32_t stages)
      : slot_item(static_cast<std::size_t>(ring.slots()), -1),
        in_slot(static_cast<std::size_t>(ring.slots())),
        made(static_cast<std::size_t>(ring.count())),
        done_last(static_cast<std::size_t>(ring.count())),
        taken(static_cast<std::size_t>(stages)),
        taken_count(static_cast<std::size_t>(stages)) {
    for (auto& a : taken_count) a = 0;
    for (auto& a : made) a = 0;
    for (auto& a : done_last) a = false;
    for (auto& a : in_slot) a = 0;
  }
  // A thread enters and leaves slot s; two at once is a fault.
  void enter(int32_t s) {
    if (in_slot[static_cast<std::size_t>(s)].fetch_add(1) != 0) faults.fetch_add(1);
  }
  void leave(int32_t s) { in_slot[static_cast<std::size_t>(s)].fetch_sub(1); }

  std::vector<int32_t> slot_item;  // what the slot holds (the "product")
  std::vector<std::atomic<int32_t>> in_slot;
  std::vector<std::atomic<int32_t>> made;         // make calls per item
  std::vector<std::atomic<bool>> done_last;       // the last stage is done with the item
  std::vector<std::vector<int32_t>> taken;        // per stage, the items in the order taken
  std::vector<std::atomic<int32_t>> taken_count;  // per stage, the items it is done with
  std::atomic<int32_t> faults{0};
};

void run_checked(const OrderedRing& ring, int32_t nstages, Record& rec, int32_t fail_make = -1, int32_t fail_stage = -1,
                 int32_t fail_item = -1) {
  const auto make = [&](int32_t j, int32_t s) {
    rec.enter(s);
    rec.made[static_cast<std::size_t>(j)].fetch_add(1);
    // The slot's previous item must be through the last stage.
    if (s != j % ring.slots()) rec.faults.fetch_add(1);
    if (j >= ring.slots() && !rec.done_last[static_cast<std::size_t>(j - ring.slots())].load()) rec.faults.fetch_add(1);
    busy(j);
    rec.slot_item[static_cast<std::size_t>(s)] = j;
    rec.leave(s);
    if (j == fail_make) throw std::runtime_error("make failed at " + std::to_string(j));
  };
  std::vector<OrderedRing::Take> stages;
  for (int32_t i = 0; i < nstages; ++i) {
    stages.push_back([&, i](int32_t j, int32_t s) {
      rec.enter(s);
      if (rec.slot_item[static_cast<std::size_t>(s)] != j) rec.faults.fetch_add(1);
      rec.taken[static_cast<std::size_t>(i)].push_back(j);
      if (i > 0 && rec.taken_count[static_cast<std::size_t>(i - 1)].load() < j + 1) {
        rec.faults.fetch_add(1);  // taken before the stage ahead of it was done with it
      }
      if (i == nstages - 1) rec.done_last[static_cast<std::size_t>(j)] = true;
      rec.leave(s);
      rec.taken_count[static_cast<std::size_t>(i)].fetch_add(1);
      if (i == fail_stage && j == fail_item) throw std::runtime_error("stage failed at " + std::to_string(j));
    });
  }
  ring.run(make, stages);
}

std::vector<int32_t> first_items(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t j = 0; j < n; ++j) v.push_back(j);
  return v;
}

struct Shape {
  int32_t count, workers, slots, stages;
};

TEST(OrderedRing, EveryItemIsMadeOnceAndTakenInOrderByEveryStage) {
  const Shape shapes[] = {
      {0, 1, 1, 1},       // nothing to do
      {1, 1, 1, 1},       // one item, one worker
      {200, 1, 1, 2},     // one worker, one slot: strictly one item at a time
      {300, 1, 4, 3},     // one worker ahead of three stages
      {500, 8, 3, 2},     // fewer slots than workers
      {1000, 15, 60, 2},  // many workers, the default depth
      {7, 16, 64, 1},     // more workers than items
  };
  for (const Shape& sh : shapes) {
    SCOPED_TRACE("count " + std::to_string(sh.count) + ", workers " + std::to_string(sh.workers) + ", slots " +
                 std::to_string(sh.slots) + ", stages " + std::to_string(sh.stages));
    const OrderedRing ring(sh.count, sh.workers, sh.slots);
    Record rec(ring, sh.stages);
    run_checked(ring, sh.stages, rec);
    EXPECT_EQ(rec.faults.load(), 0);
    for (int32_t j = 0; j < sh.count; ++j) ASSERT_EQ(rec.made[static_cast<std::size_t>(j)].load(), 1) << j;
    for (int32_t i = 0; i < sh.stages; ++i) EXPECT_EQ(rec.taken[static_cast<std::size_t>(i)], first_items(sh.count));
  }
}

TEST(OrderedRing, AStageThatFailsInTheMiddleStopsTheRing) {
  for (const int32_t workers : {1, 4, 15}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const OrderedRing ring(100000, workers, 8);
    Record rec(ring, 2);
    try {
      run_checked(ring, 2, rec, -1, 1, 50);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "stage failed at 50");
    }
    EXPECT_EQ(rec.faults.load(), 0);
    // The last stage finished items 0..49 at most, so no item from 50 + 8
    // on could be made; and nothing runs once run() is back.
    EXPECT_EQ(rec.taken[1], first_items(51));
    int32_t makes = 0;
    for (const auto& m : rec.made) makes += m.load();
    EXPECT_LE(makes, 58);
    EXPECT_GE(rec.taken[0].size(), 51u);
    EXPECT_EQ(rec.taken[0], first_items(static_cast<int32_t>(rec.taken[0].size())));
  }
}

TEST(OrderedRing, AWorkerThatFailsStopsTheRingAtItsItem) {
  for (const int32_t workers : {1, 6}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const OrderedRing ring(5000, workers, 12);
    Record rec(ring, 2);
    try {
      run_checked(ring, 2, rec, 37);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "make failed at 37");
    }
    EXPECT_EQ(rec.faults.load(), 0);
    // Stage 0 takes every item before the failed one and not that one; the
    // next stage a part of those, in order.
    EXPECT_EQ(rec.taken[0], first_items(37));
    EXPECT_EQ(rec.taken[1], first_items(static_cast<int32_t>(rec.taken[1].size())));
    EXPECT_LE(rec.taken[1].size(), 37u);
  }
}

TEST(OrderedRing, StageZeroIsToldWhatItWaitsFor) {
  // Item 0 is made only once the waiting call has said that stage 0 waits
  // for it: without the call the ring would never finish.
  std::mutex m;
  std::condition_variable cv;
  int32_t waited_for = -1;
  const OrderedRing ring(3, 2, 2);
  std::vector<int32_t> taken;
  ring.run(
      [&](int32_t j, int32_t) {
        if (j != 0) return;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return waited_for == 0; });
      },
      {[&](int32_t j, int32_t) { taken.push_back(j); }},
      [&](int32_t j) {
        {
          std::lock_guard<std::mutex> lock(m);
          waited_for = j;
        }
        cv.notify_all();
      });
  EXPECT_EQ(taken, first_items(3));
}

TEST(OrderedRing, RefusesAShapeWithoutWorkersSlotsOrStages) {
  EXPECT_THROW(OrderedRing(-1, 1, 1), std::invalid_argument);
  EXPECT_THROW(OrderedRing(5, 0, 1), std::invalid_argument);
  EXPECT_THROW(OrderedRing(5, 1, 0), std::invalid_argument);
  EXPECT_THROW(OrderedRing(5, 1, 1).run([](int32_t, int32_t) {}, {}), std::invalid_argument);
  EXPECT_EQ(OrderedRing::default_slots(1000, 15), 60);
  EXPECT_EQ(OrderedRing::default_slots(7, 15), 7);
  EXPECT_EQ(OrderedRing::default_slots(0, 3), 1);
}

}  // namespace
