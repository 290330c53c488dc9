// Work shared out among threads. A computation whose pieces are independent
// hands them to a ParallelFor; without one (nullptr) it runs them in order
// itself. Either way the result is the same: the pieces write apart from
// each other and each is computed as it would be alone.
#pragma once

#include <cstdint>

namespace bandsim {

class ParallelFor {
 public:
  virtual ~ParallelFor() = default;
  // Runs task(ctx, i) for i = 0 .. n - 1 and returns when all have run.
  // Allocates nothing.
  virtual void run(int32_t n, void (*task)(void* ctx, int32_t i), void* ctx) = 0;
};

// Runs f(i) for i = 0 .. n - 1 through p, or in order when p is null.
template <typename F>
void parallel_for(ParallelFor* p, int32_t n, F& f) {
  if (p == nullptr || n <= 1) {
    for (int32_t i = 0; i < n; ++i) f(i);
    return;
  }
  p->run(
      n, [](void* ctx, int32_t i) { (*static_cast<F*>(ctx))(i); }, &f);
}

}  // namespace bandsim
