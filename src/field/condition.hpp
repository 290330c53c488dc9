// The conditioning of a field-engine run on its samples, by kriging of the
// residuals: for realisation k,
//
//   conditioned = unconditional + kriged(data - unconditional at the data)
//
// with the unconditional field taken at each sample's exact location, the
// kriging weights of every node (and of every [points] location) computed
// once and applied to every realisation's residuals, and the variables
// with a [transform] fitted to their (weighted) samples, conditioned as
// normal scores and back-transformed node by node.
//
// The nugget at a location is one value whoever asks for it: a sample or
// a point within 1e-9 of a cell of a node's centre (along x and along y)
// takes the node's unconditional value (its nugget included), so that a
// sample on a node is reproduced there in every realisation; a point on a
// node's centre is the node's conditioned value; a point at a sample's very
// coordinates shares the sample's nugget. Every other location draws a
// nugget of its own (FieldEngine::realise_at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bandsim/core/parallel.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/kriging/kriging.hpp"
#include "bandsim/transform/normal_score.hpp"

namespace bandsim::field {

// The node (row * columns + column) whose centre lies within 1e-9 of a cell
// of (x, y) along each axis, or -1.
int64_t node_at(const FieldGrid& g, double x, double y);

class Conditioning {
 public:
  // Reads run.data (which must be set) and run.points, fits each
  // [transform.NAME] and turns the data into normal scores. The readers'
  // warnings are appended to warnings. Throws RunFileError (a file or a
  // transform that cannot be used, the file named).
  Conditioning(const FieldRun& run, std::vector<std::string>& warnings);

  // The bytes the weight tables are expected to take (before prepare()).
  std::size_t table_bytes() const;
  // Everything the conditioning holds during the run besides the
  // realisations' own buffers: the tables, the data and the points' values.
  std::size_t bytes() const;

  // Computes the weight tables of the nodes and of the points (in parallel;
  // the same bytes for any number of threads). Throws RunFileError with the
  // kriging's message.
  void prepare(ParallelFor* par);

  // Conditions realisation k: field holds engine.realise(k) on entry
  // ([variable][node]) and the conditioned, back-transformed realisation on
  // return; at_points (nvar x points() doubles, [variable][point]) gets the
  // values at the points. prepare() must have run. Not thread-safe (it keeps
  // its buffers); par shares each step among threads.
  void condition(const FieldEngine& engine, int64_t k, double* field, double* at_points, ParallelFor* par);
  // Conditions realisations k .. k + count - 1 (count at most kBatch) at
  // once, field[j] and at_points[j] those of realisation k + j: the same
  // bytes as condition() of each, the weight table read once for all.
  void condition(const FieldEngine& engine, int64_t k, std::size_t count, double* const* field,
                 double* const* at_points, ParallelFor* par);
  // How many realisations the field engine conditions in one pass.
  static constexpr std::size_t kBatch = 4;

  std::size_t points() const { return points_.x.size(); }
  const Points& point_locations() const { return points_; }
  // The data as conditioned: normal scores where the variable has a transform.
  const Samples& samples() const { return samples_; }
  const kriging::WeightTable& node_weights() const { return node_table_; }
  // The transform of variable v, or null.
  const transform::NormalScore* transform_of(std::size_t v) const {
    return transforms_[v] ? &*transforms_[v] : nullptr;
  }

 private:
  const FieldRun& run_;
  std::size_t nvar_ = 1;
  Samples samples_;
  Points points_;
  std::vector<std::optional<transform::NormalScore>> transforms_;
  // The locations whose unconditional values realise_at computes: samples
  // off the nodes, then points off the nodes and off the samples.
  std::vector<double> loc_x_, loc_y_;
  std::vector<int64_t> sample_node_;  // per sample: its node, or -1
  std::vector<int64_t> sample_loc_;   // per sample off the nodes: its location
  std::vector<int64_t> point_node_;   // per point: its node, or -1
  std::vector<int64_t> point_loc_;    // per point off the nodes: its location
  std::vector<int64_t> point_row_;    // per point off the nodes: its target in point_table_
  std::size_t off_points_ = 0;
  kriging::WeightTable node_table_;
  kriging::WeightTable point_table_;
  bool prepared_ = false;
  // Buffers of one realisation.
  std::vector<double> at_loc_, residual_, kriged_points_;
  std::vector<double> residuals_;  // of a batch: [datum * count + realisation]
};

}  // namespace bandsim::field
