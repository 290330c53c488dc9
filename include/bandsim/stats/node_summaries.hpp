// The per-node summaries of an ensemble, gathered one realisation at a
// time, whatever holds the nodes (the classic run's deck grid or a field
// engine's grid).
//
// Per node: the mean and the variance divided by N (Welford's update in
// double, in realisation order), the exceedance probabilities
// count(value > t) / N (strictly above) and, when the values are kept,
// quantiles of type 7 (linear between order statistics: with the sorted
// values x[0..N-1] and h = (N - 1) p, x[floor h] + (h - floor h)
// (x[floor h + 1] - x[floor h])), of the values as float. Everything is a
// function of the values and their realisation order alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bandsim {

// The type-7 quantile of the sorted values x[0..n-1] (n >= 1) at p in 0..1.
double quantile_type7(const float* sorted, std::size_t n, double p);

// Sorts the n values v in place and puts their type-7 quantiles at the
// probabilities p into out (p.size() of them).
void quantiles_type7(float* v, std::size_t n, const std::vector<double>& p, double* out);

class NodeSummaries {
 public:
  // nodes: how many; thresholds: the exceedance thresholds of every node;
  // keep: the number of realisations whose values are kept for the
  // quantiles (0: none are kept), at most that many may then be added.
  NodeSummaries(std::size_t nodes, std::vector<double> thresholds, std::size_t keep);

  // Takes in value x of node i for the realisation being added (number
  // added() + 1); every node once, then next().
  void take(std::size_t i, double x) {
    const double delta = x - mean_[i];
    mean_[i] += delta / n1_;
    m2_[i] += delta * (x - mean_[i]);
    for (std::size_t t = 0; t < thresholds_.size(); ++t) {
      if (x > thresholds_[t]) ++above_[t * nodes_ + i];
    }
    if (keep_ > 0) values_[i * keep_ + n_] = static_cast<float>(x);
  }
  // Closes the realisation being added.
  void next() {
    ++n_;
    n1_ = static_cast<double>(n_ + 1);
  }

  std::size_t nodes() const { return nodes_; }
  std::size_t added() const { return n_; }
  const std::vector<double>& thresholds() const { return thresholds_; }
  bool keeps_values() const { return keep_ > 0; }

  // The summaries of node i over the realisations added (at least one).
  double mean(std::size_t i) const { return mean_[i]; }
  double variance(std::size_t i) const { return m2_[i] / static_cast<double>(n_); }
  double exceedance(std::size_t t, std::size_t i) const {
    return static_cast<double>(above_[t * nodes_ + i]) / static_cast<double>(n_);
  }
  // The quantiles at p of node i's kept values into out; scratch holds at
  // least added() values.
  void quantiles(std::size_t i, const std::vector<double>& p, float* scratch, double* out) const;

  // Bytes held for nodes, thresholds and keep (for a caller's memory bound).
  static std::size_t bytes(std::size_t nodes, std::size_t thresholds, std::size_t keep);

 private:
  std::size_t nodes_ = 0;
  std::size_t keep_ = 0;
  std::size_t n_ = 0;
  double n1_ = 1.0;  // n_ + 1
  std::vector<double> thresholds_;
  std::vector<double> mean_;
  std::vector<double> m2_;
  std::vector<int32_t> above_;  // [threshold * nodes + node]
  std::vector<float> values_;   // [node * keep + realisation]
};

}  // namespace bandsim
