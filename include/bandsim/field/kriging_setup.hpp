// What a conditioned run and `bandsim krige` both make of a run file's data
// before kriging: the samples read, every variable with a [transform.NAME]
// turned into normal scores, the kriging options, and the memory a table of kriging weights may take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bandsim/field/run.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/kriging/kriging.hpp"
#include "bandsim/transform/normal_score.hpp"

namespace bandsim::field {

struct KrigingInput {
  Samples samples;           // as the file gives them
  kriging::Data data;        // what the kriging sees: the normal scores of a variable with a transform
  kriging::Options options;  // run.kriging (simple kriging's means: the variables', 0 for normal scores)
  std::vector<std::optional<transform::NormalScore>> transforms;  // per variable, in the run's order
};

// Reads run.data (which must be set) and fits each variable's transform to
// its (declustering-weighted) samples. Throws RunFileError naming the file
// (and the transform) at fault; warnings as read_samples gives them.
KrigingInput kriging_input(const FieldRun& run, std::vector<std::string>& warnings);

// The physical memory of the machine in bytes, 0 when unknown.
double machine_memory();

// The most a table of kriging weights (kriging::weight_table_bytes) may
// take: half the machine's memory, 4 GiB where that is unknown. A run whose
// table would be larger is refused before anything is computed, or, where
// it can, computes its table tile by tile.
std::size_t weight_table_limit();

}  // namespace bandsim::field
