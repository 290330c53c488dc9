// The merge of the parts of a split field-engine run (bandsim simulate
// --slice I/N): the summaries, pictures, ensemble.nc and GeoTIFFs that one
// run of the whole ensemble writes, made from the tasks' partial summaries
// and stored realisations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bandsim/output/partial.hpp"

namespace bandsim::field {

class FieldMerge {
 public:
  FieldMerge();
  ~FieldMerge();
  FieldMerge(const FieldMerge&) = delete;
  FieldMerge& operator=(const FieldMerge&) = delete;

  // Takes in one part (any order), checked by read_parts: the first remakes
  // the run from its run file's bytes; every part's summaries are merged
  // and its stored realisations checked for size. Throws Failure naming the
  // part.
  void take(PartialFile& part);
  // Writes every output of the whole run into dir (which exists and is
  // empty); parts in task order as read_parts returns them. threads: for
  // the quantiles (0: the processors). Throws Failure.
  void write(const std::vector<PartialFile>& parts, const std::string& dir, int threads);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bandsim::field
