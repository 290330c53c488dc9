// The size of a deck's co-kriging system, checked where the system is
// formed or used.
#pragma once

#include <string>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/core/limits.hpp"

namespace bandsim {

// One or two variables and NDATA data whose system, (NDATA + 1) x NVAR
// rows, fits the co-kriging matrix. Throws Failure otherwise.
inline void check_system(const Deck& t) {
  check_nvar(t.NVAR);
  const int32_t N = t.NDATA;
  if (N < 0 || N > MAXDATA || (N + 1) * t.NVAR > MAXORDER) {
    throw Failure("too many conditioning data: " + std::to_string(N) + " with " + std::to_string(t.NVAR) +
                  " variable(s) (the co-kriging matrix holds at most " + std::to_string(MAXORDER) + " rows)");
  }
}

}  // namespace bandsim
