// The normal-score transform and its back transform: see normal_score.hpp.
//
// The rules are GSLIB's (nscore for the scores, backtr and powint for the
// back transform), in double precision and with the exact normal
// distribution in place of its approximations:
// - the samples sorted by value, samples of equal value merged into one
//   class carrying their summed weight, each class given the cumulative
//   probability of its middle, p = (weight below + weight / 2) / total
//   weight, and the score G^-1(p) (G the standard normal distribution);
// - between two samples the value is linear in the normal score;
// - below the smallest sample z1 (score y1) GSLIB's lower tail runs in
//   cumulative probability from `min` at p = 0 to z1 at p1 = G(y1):
//   z = min + (z1 - min) (G(y) / p1)^(1/omega), omega = 1 for the linear
//   tail;
// - above the largest sample zn (score yn) its upper tail runs from zn at
//   pn = G(yn) to `max` at p = 1: z = zn + (max - zn) ((G(y) - pn) /
//   (1 - pn))^(1/omega).
// forward() is the inverse of all three. Samples of zero weight take no
// part in the distribution: their scores are interpolated like any other
// value's.
#include "bandsim/transform/normal_score.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "normal.hpp"

namespace bandsim::transform {

namespace {

// Beyond 8.3 the standard normal cumulative probability rounds to 1
// (1 - G(8.3) = 5.2e-17, below half a unit in the last place of 1): scores
// past +-8.3 are the bounds themselves, and forward() gives no score past
// them (unless a sample's own score lies further out).
constexpr double kScoreLimit = 8.3;

std::string text(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void check_power(const char* key, Tail tail, double power) {
  if (tail == Tail::power && !(std::isfinite(power) && power > 0.0)) {
    throw std::invalid_argument(std::string(key) + " must be a positive number, not " + text(power));
  }
}

double exponent(Tail tail, double power) { return tail == Tail::power ? power : 1.0; }

// The index of the last element of the increasing x that is <= v, for
// x[0] <= v: a binary search without branches on the data, as back() runs
// at every node of every realisation.
std::size_t last_at_or_below(const std::vector<double>& x, double v) {
  const double* base = x.data();
  std::size_t len = x.size();
  while (len > 1) {
    const std::size_t half = len / 2;
    base = base[half] <= v ? base + half : base;
    len -= half;
  }
  return static_cast<std::size_t>(base - x.data());
}

}  // namespace

NormalScore::NormalScore(std::span<const double> values, std::span<const double> weights, const NormalScoreSpec& spec)
    : spec_(spec) {
  if (!std::isfinite(spec.min)) throw std::invalid_argument("min must be a finite number, not " + text(spec.min));
  if (!std::isfinite(spec.max)) throw std::invalid_argument("max must be a finite number, not " + text(spec.max));
  if (spec.min > spec.max) {
    throw std::invalid_argument("min = " + text(spec.min) + " is greater than max = " + text(spec.max));
  }
  check_power("lower_power", spec.lower_tail, spec.lower_power);
  check_power("upper_power", spec.upper_tail, spec.upper_power);
  if (!weights.empty() && weights.size() != values.size()) {
    throw std::invalid_argument("normal-score transform: " + std::to_string(weights.size()) + " weights for " +
                                std::to_string(values.size()) + " values");
  }

  std::vector<std::pair<double, double>> samples;  // (value, weight)
  samples.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (std::isnan(v)) continue;
    const double w = weights.empty() ? 1.0 : weights[i];
    if (!std::isfinite(v)) throw std::invalid_argument("a sample's value is " + text(v));
    if (!std::isfinite(w) || w < 0.0) {
      throw std::invalid_argument("the sample of value " + text(v) + " has the weight " + text(w) +
                                  "; a weight must be a finite number, 0 or more");
    }
    if (v < spec.min) {
      throw std::invalid_argument("the sample value " + text(v) + " is below the transform's min = " + text(spec.min) +
                                  "; min must not exceed any sample");
    }
    if (v > spec.max) {
      throw std::invalid_argument("the sample value " + text(v) + " is above the transform's max = " + text(spec.max) +
                                  "; max must not be below any sample");
    }
    samples.emplace_back(v, w);
  }
  if (samples.empty()) throw std::invalid_argument("no sample has a value to fit the normal-score transform to");

  // Sorted by value and then weight, the table and its sums do not depend on
  // the samples' order.
  std::sort(samples.begin(), samples.end());
  std::vector<double> weight;  // of each class
  for (std::size_t i = 0; i < samples.size();) {
    double w = 0.0;
    std::size_t j = i;
    for (; j < samples.size() && samples[j].first == samples[i].first; ++j) w += samples[j].second;
    if (w > 0.0) {
      values_.push_back(samples[i].first);
      weight.push_back(w);
    }
    i = j;
  }
  if (values_.empty()) throw std::invalid_argument("every sample has the weight 0");

  // The weight below each class summed upwards and the weight above it
  // downwards: the smaller of a class's two cumulative probabilities, p or
  // 1 - p, is then formed without cancellation, and its quantile taken in
  // the tail where it is accurate. Equal weights give symmetric scores.
  const std::size_t n = values_.size();
  std::vector<double> above(n, 0.0);
  for (std::size_t k = n - 1; k > 0; --k) above[k - 1] = above[k] + weight[k];
  const double total = above[0] + weight[0];
  scores_.resize(n);
  double below = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double p = (below + 0.5 * weight[k]) / total;
    const double q = (above[k] + 0.5 * weight[k]) / total;
    scores_[k] = p <= q ? normal_quantile(p) : normal_upper_quantile(q);
    // Rounding must not make the scores decrease where two classes' middles
    // are within a unit in the last place of each other.
    if (k > 0) scores_[k] = std::max(scores_[k], scores_[k - 1]);
    below += weight[k];
  }
}

double NormalScore::forward(double value) const {
  if (std::isnan(value)) return value;
  const double z1 = values_.front();
  const double zn = values_.back();
  if (value < z1) {
    const double floor = std::min(-kScoreLimit, scores_.front());
    if (value <= spec_.min) return floor;
    const double omega = exponent(spec_.lower_tail, spec_.lower_power);
    const double r = (value - spec_.min) / (z1 - spec_.min);
    const double p = normal_cdf(scores_.front()) * (omega == 1.0 ? r : std::pow(r, omega));
    return std::clamp(normal_quantile(p), floor, scores_.front());
  }
  if (value > zn) {
    const double ceil = std::max(kScoreLimit, scores_.back());
    if (value >= spec_.max) return ceil;
    // 1 - ((value - zn) / (max - zn))^omega from t = (max - value) / (max - zn).
    const double omega = exponent(spec_.upper_tail, spec_.upper_power);
    const double t = (spec_.max - value) / (spec_.max - zn);
    const double g = omega == 1.0 ? t : -std::expm1(omega * std::log1p(-t));
    const double q = normal_upper(scores_.back()) * g;
    return std::clamp(normal_upper_quantile(q), scores_.back(), ceil);
  }
  const std::size_t j = last_at_or_below(values_, value);
  if (value == values_[j]) return scores_[j];
  const double t = (value - values_[j]) / (values_[j + 1] - values_[j]);
  return std::min(scores_[j] + (scores_[j + 1] - scores_[j]) * t, scores_[j + 1]);
}

double NormalScore::back(double score) const {
  if (std::isnan(score)) return score;
  const double y1 = scores_.front();
  const double yn = scores_.back();
  const double z1 = values_.front();
  const double zn = values_.back();
  if (score < y1) {
    if (score <= -kScoreLimit) return spec_.min;
    const double omega = exponent(spec_.lower_tail, spec_.lower_power);
    const double r = std::min(normal_cdf(score) / normal_cdf(y1), 1.0);
    const double z = spec_.min + (z1 - spec_.min) * (omega == 1.0 ? r : std::pow(r, 1.0 / omega));
    return std::clamp(z, spec_.min, z1);
  }
  if (score > yn) {
    if (score >= kScoreLimit) return spec_.max;
    // With u = (G(y) - pn) / (1 - pn) = 1 - Q(y) / Q(yn), Q = 1 - G:
    // z = max - (max - zn) (1 - u^(1/omega)).
    const double omega = exponent(spec_.upper_tail, spec_.upper_power);
    const double v = std::min(normal_upper(score) / normal_upper(yn), 1.0);  // 1 - u
    const double g = omega == 1.0 ? v : -std::expm1(std::log1p(-v) / omega);
    return std::clamp(spec_.max - (spec_.max - zn) * g, zn, spec_.max);
  }
  const std::size_t j = last_at_or_below(scores_, score);
  if (j + 1 == scores_.size() || score == scores_[j]) return values_[j];
  const double t = (score - scores_[j]) / (scores_[j + 1] - scores_[j]);
  return std::min(values_[j] + (values_[j + 1] - values_[j]) * t, values_[j + 1]);
}

}  // namespace bandsim::transform
