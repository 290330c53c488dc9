// The values of a conditioned run at its [points], into the output folder:
//
//   points.csv          point,x,y,realisation,<var>...   one row per point and realisation,
//                       realisation by realisation, the points in the file's order
//                       (point = 1, 2, ... in that order)
//   points_summary.csv  point,x,y,<var>_mean,<var>_variance,<var>_q0p1,...,<var>_p_gt_0p5,...
//                       the ensemble's summaries at each point, named as ensemble.nc names them
//
// Numbers are written as the shortest text that reads back as the same
// double, so the rows of a realisation are the same bytes whichever run
// (or piece of a run split by --first) writes them. Both files are written
// under a temporary name (.part) and renamed by finish().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandsim/field/run.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/stats/node_summaries.hpp"

namespace bandsim::field {

class PointsOutput {
 public:
  PointsOutput(const FieldRun& run, const Points& points);
  ~PointsOutput();
  PointsOutput(const PointsOutput&) = delete;
  PointsOutput& operator=(const PointsOutput&) = delete;

  // Opens points.csv.part and writes its header. Throws Failure.
  void begin();
  // Realisation k's values, nvar x points, [variable][point]. Throws Failure.
  void add(int64_t k, const double* values);
  // Writes the summaries and puts both files under their final names. Throws Failure.
  void finish();
  // Removes what was written (final names included, after finish()).
  void abandon() noexcept;

 private:
  std::string file(const std::string& name) const;

  const FieldRun& run_;
  const Points& points_;
  std::vector<NodeSummaries> summaries_;  // per variable
  std::FILE* f_ = nullptr;
  std::vector<std::string> made_;  // the files made, under the names they have now
  std::string line_;
  bool finished_ = false;
};

}  // namespace bandsim::field
