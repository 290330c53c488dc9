// The normal-score transform of a variable's samples and its inverse, the
// back transform of simulated normal scores, as GSLIB's sgsim does it: the
// samples sorted, each given the standard normal quantile of the middle of
// its (declustering-weighted) class in the cumulative distribution, ties
// sharing one score; the back transform interpolates linearly between the
// samples and uses the stated tails beyond the smallest and largest sample,
// down to `min` and up to `max`.
#pragma once

#include <span>
#include <vector>

namespace bandsim::transform {

enum class Tail { linear, power };

struct NormalScoreSpec {
  double min = 0.0;  // the back transform's bounds: no value below min or above max
  double max = 0.0;
  Tail lower_tail = Tail::linear;
  double lower_power = 1.0;  // with Tail::power: the exponent omega of the lower tail
  Tail upper_tail = Tail::linear;
  double upper_power = 1.0;
};

class NormalScore {
 public:
  // Fits the transform to the samples' values (finite; NaN entries are
  // skipped) with optional weights (empty: equal; else one per value, >= 0,
  // not all 0). Throws std::invalid_argument with a message for the user
  // when no value is usable, a weight is negative, or a sample lies outside
  // [min, max].
  NormalScore(std::span<const double> values, std::span<const double> weights, const NormalScoreSpec& spec);

  // The normal score of a value (the samples' own scores at the samples,
  // linear in between, the tails' inverses outside; -8.3 at or below min
  // and 8.3 at or above max, where back() gives the bounds). Samples of
  // weight 0 take no part in the distribution: they are scored like any
  // other value between the samples.
  double forward(double value) const;
  // The value of a normal score: monotone, within [min, max], and the
  // inverse of forward() at every sample.
  double back(double score) const;

  const NormalScoreSpec& spec() const { return spec_; }

 private:
  NormalScoreSpec spec_;
  std::vector<double> values_;  // distinct sample values, increasing
  std::vector<double> scores_;  // their normal scores, increasing
};

}  // namespace bandsim::transform
