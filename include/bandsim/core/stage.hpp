// The fields a run reports, stage by stage.
#pragma once

#include <cstdint>

namespace bandsim {

enum class Stage { Raw, Transformed, Conditioned, PairSum };

// One reported field: its stage, where it lies and the mean and variance its
// variogram page printed.
struct StageView {
  Stage stage;
  int32_t slab;  // slab of ZGRID holding the field
  int32_t var;   // variable 1..NVAR (for PairSum: the first of the pair)
  int32_t var2;  // second variable of a pair sum, else 0
  float mean;    // as printed on the variogram page
  float variance;
};

}  // namespace bandsim
