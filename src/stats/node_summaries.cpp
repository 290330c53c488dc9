// The per-node summaries of an ensemble; see node_summaries.hpp.
#include "bandsim/stats/node_summaries.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace bandsim {

double quantile_type7(const float* sorted, std::size_t n, double p) {
  const double h = static_cast<double>(n - 1) * p;
  const double fl = std::floor(h);
  auto lo = static_cast<std::size_t>(fl);
  if (lo >= n - 1) return static_cast<double>(sorted[n - 1]);
  const double a = static_cast<double>(sorted[lo]);
  const double b = static_cast<double>(sorted[lo + 1]);
  return a + (h - fl) * (b - a);
}

void quantiles_type7(float* v, std::size_t n, const std::vector<double>& p, double* out) {
  std::sort(v, v + n);
  for (std::size_t q = 0; q < p.size(); ++q) out[q] = quantile_type7(v, n, p[q]);
}

NodeSummaries::NodeSummaries(std::size_t nodes, std::vector<double> thresholds, std::size_t keep)
    : nodes_(nodes), keep_(keep), thresholds_(std::move(thresholds)) {
  mean_.assign(nodes, 0.0);
  m2_.assign(nodes, 0.0);
  above_.assign(thresholds_.size() * nodes, 0);
  if (keep_ > 0) values_.resize(nodes * keep_);
}

void NodeSummaries::quantiles(std::size_t i, const std::vector<double>& p, float* scratch, double* out) const {
  std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(i * keep_), n_, scratch);
  quantiles_type7(scratch, n_, p, out);
}

std::size_t NodeSummaries::bytes(std::size_t nodes, std::size_t thresholds, std::size_t keep) {
  return sizeof(NodeSummaries) + nodes * 2 * sizeof(double) + thresholds * sizeof(double) +
         thresholds * nodes * sizeof(int32_t) + nodes * keep * sizeof(float);
}

}  // namespace bandsim
