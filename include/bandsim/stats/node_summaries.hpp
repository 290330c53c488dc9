// The per-node summaries of an ensemble, gathered one realisation at a
// time, whatever holds the nodes (the classic run's deck grid or a field
// engine's grid).
//
// Per node: the mean and the variance divided by N, the exceedance
// probabilities count(value > t) / N (strictly above) and, when the values
// are kept, quantiles of type 7 (linear between order statistics: with the
// sorted values x[0..N-1] and h = (N - 1) p, x[floor h] + (h - floor h)
// (x[floor h + 1] - x[floor h])), of the values as float.
//
// The mean and the variance come in one of two arithmetics, chosen by the
// owner at construction (SummaryArithmetic):
// - ordered: Welford's running update in double, in realisation order
//   (16 bytes per node). The classic ensemble's files have always had this
//   arithmetic; its merge replays every realisation's values in order, so a
//   merged run is the same bytes as one run. Its sums are not merged, saved
//   or restored.
// - exact: exact sums (ExactSum below) of the values and of their squares
//   (60 bytes per node), which depend on the multiset of values alone: not
//   on the order of the realisations, nor on how an ensemble was split into
//   parts and merged (merge), and a single run gives the same bytes as the
//   merge of its parts. The field engine's, whose parts hold the sums only.
#pragma once

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bandsim {

// The type-7 quantile of the sorted values x[0..n-1] (n >= 1) at p in 0..1.
double quantile_type7(const float* sorted, std::size_t n, double p);

// Puts the type-7 quantiles of the n values v at the probabilities p into
// out (p.size() of them); v is reordered (the order statistics the
// quantiles read are put in place by selection: the same values as a sort).
void quantiles_type7(float* v, std::size_t n, const std::vector<double>& p, double* out);

// An order-independent sum of doubles in K signed 64-bit bins. Every
// double is an integer times a power of two; its bits are cut at the
// absolute bit positions that are multiples of 32 (offset by kBias) into
// 32-bit chunks, and each chunk is added, with the value's sign, to the bin
// of its position. A bin is a plain integer sum without carries, so the
// bins are the same for any order of the values. Only the K bins up to the
// highest one any value reached are kept: a chunk below them is dropped,
// and when a larger value raises the highest bin the lowest bins go. What
// is kept is therefore the exact sum of every chunk in the top K bins of
// the multiset, whatever the order, and two sums merge by the same rule.
// Dropped chunks weigh less than 2^(32 (2 - K)) of the largest magnitude
// each: with K = 3 less than 2^-63 of it, with K = 4 less than 2^-95.
// A bin takes at least 2^31 chunks before it could overflow: the sums of
// NodeSummaries stay exact up to 2^30 realisations, and more are refused.
namespace exact_sum {
inline constexpr int kBias = 2400;         // bit position of 2^0 (a multiple of 32)
inline constexpr int16_t kEmpty = -32768;  // the top bin of a sum of zeros
// Adds v * 2^scale (v finite) into the K bins whose highest is top.
template <int K>
inline void add(int64_t* bins, int16_t& top, double v, int scale) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    if (m == 0) return;  // a zero adds nothing
  } else {
    m |= uint64_t{1} << 52;
  }
  // v = m 2^e: bit 0 of m at absolute position p.
  const int p = (biased == 0 ? -1074 : biased - 1075) + scale + kBias;
  const int b0 = p >> 5;
  const int r = p & 31;
  const uint64_t c0 = (m & ((uint64_t{1} << (32 - r)) - 1)) << r;
  const uint64_t rest = m >> (32 - r);
  const uint64_t c1 = rest & 0xffffffffu;
  const uint64_t c2 = rest >> 32;
  const int vtop = b0 + (c2 != 0 ? 2 : c1 != 0 ? 1 : 0);
  if (vtop > top) [[unlikely]] {
    const int shift = top == kEmpty ? K : vtop - top;
    for (int j = 0; j < K; ++j) bins[j] = j + shift < K ? bins[j + shift] : 0;
    top = static_cast<int16_t>(vtop);
  }
  // The chunks with the value's sign (two's complement: (c ^ s) - s).
  const auto sign = static_cast<int64_t>(0) - static_cast<int64_t>(bits >> 63);
  const int at = b0 - (top - K + 1);  // bin index of chunk 0 in the window
  if (at >= 0) bins[at] += (static_cast<int64_t>(c0) ^ sign) - sign;
  if (at + 1 >= 0 && at + 1 < K) bins[at + 1] += (static_cast<int64_t>(c1) ^ sign) - sign;
  if (at + 2 >= 0 && at + 2 < K) bins[at + 2] += (static_cast<int64_t>(c2) ^ sign) - sign;
}
// Adds the bins (o, otop) into (bins, top), both of K bins.
void merge(int64_t* bins, int16_t& top, const int64_t* o, int16_t otop, int K);
// The sum as a double-double: hi + lo, hi the sum rounded to double.
struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;
};
DoubleDouble value(const int64_t* bins, int16_t top, int K);
}  // namespace exact_sum

// How NodeSummaries forms the mean and the variance (see above).
enum class SummaryArithmetic { ordered, exact };

class NodeSummaries {
 public:
  // Bins per node of the exact sum of the values and of the sum of their squares.
  static constexpr int kSumBins = 3;
  static constexpr int kSquareBins = 4;
  // Bytes per node for the mean and the variance: Welford's mean and sum
  // of squares, or the exact bins and their tops.
  static constexpr std::size_t node_bytes(SummaryArithmetic a) {
    return a == SummaryArithmetic::ordered ? 2 * sizeof(double)
                                           : (kSumBins + kSquareBins) * sizeof(int64_t) + 2 * sizeof(int16_t);
  }

  // nodes: how many; thresholds: the exceedance thresholds of every node;
  // keep: the number of realisations whose values are kept for the
  // quantiles (0: none are kept), at most that many may then be added.
  NodeSummaries(SummaryArithmetic arithmetic, std::size_t nodes, std::vector<double> thresholds, std::size_t keep);

  SummaryArithmetic arithmetic() const { return arithmetic_; }

  // Takes in value x (finite) of node i for the realisation being added
  // (number added() + 1); every node once, then next(). Nodes are
  // independent: threads may take different nodes at once. take_ordered
  // for the ordered arithmetic, take_exact for the exact one (the caller
  // chooses once, outside its loop over the nodes; take() chooses per call).
  void take_ordered(std::size_t i, double x) {
    assert(arithmetic_ == SummaryArithmetic::ordered);
    const double delta = x - mean_[i];
    mean_[i] += delta / n1_;
    m2_[i] += delta * (x - mean_[i]);
    take_counts(i, x);
  }
  void take_exact(std::size_t i, double x) {
    assert(arithmetic_ == SummaryArithmetic::exact);
    exact_sum::add<kSumBins>(&sum_[i * kSumBins], top_[2 * i], x, 0);
    // x^2 exactly as hi + lo; of f = x 2^-e with f in [0.5, 1) where x * x
    // could overflow or lose bits below the subnormals.
    const double ax = std::fabs(x);
    double f = x;
    int e = 0;
    if (!(ax > 0x1p-400 && ax < 0x1p400)) [[unlikely]]
      f = std::frexp(x, &e);
    const double hi = f * f;
    const double lo = std::fma(f, f, -hi);
    exact_sum::add<kSquareBins>(&square_[i * kSquareBins], top_[2 * i + 1], hi, 2 * e);
    exact_sum::add<kSquareBins>(&square_[i * kSquareBins], top_[2 * i + 1], lo, 2 * e);
    take_counts(i, x);
  }
  void take(std::size_t i, double x) {
    if (arithmetic_ == SummaryArithmetic::ordered) {
      take_ordered(i, x);
    } else {
      take_exact(i, x);
    }
  }
  // Closes the realisation being added. Throws Failure beyond 2^30 (the
  // exact sums' bound).
  void next() {
    if (arithmetic_ == SummaryArithmetic::exact) check_next();
    ++n_;
    n1_ = static_cast<double>(n_ + 1);
  }

  std::size_t nodes() const { return nodes_; }
  std::size_t added() const { return n_; }
  const std::vector<double>& thresholds() const { return thresholds_; }
  bool keeps_values() const { return keep_ > 0; }

  // The summaries of node i over the realisations added (at least one).
  double mean(std::size_t i) const { return arithmetic_ == SummaryArithmetic::ordered ? mean_[i] : exact_mean(i); }
  double variance(std::size_t i) const {
    return arithmetic_ == SummaryArithmetic::ordered ? m2_[i] / static_cast<double>(n_) : exact_variance(i);
  }
  double exceedance(std::size_t t, std::size_t i) const {
    return static_cast<double>(above_[t * nodes_ + i]) / static_cast<double>(n_);
  }
  // The quantiles at p of node i's kept values into out; scratch holds at
  // least added() values.
  void quantiles(std::size_t i, const std::vector<double>& p, float* scratch, double* out) const;

  // The rest is of the exact arithmetic alone: called on ordered summaries
  // (whose running means depend on the order of every value) each throws
  // std::logic_error.
  //
  // Takes in the realisations of other (the same nodes and thresholds) as
  // if they had been added here one by one after ours: the sums and counts
  // add up exactly, and other's kept values follow ours. Throws Failure
  // when the nodes, the thresholds or the room for kept values differ.
  void merge(const NodeSummaries& other);

  // The state as bytes (little-endian, without the kept values), and back:
  // restore throws Failure when the bytes do not fit these nodes and
  // thresholds.
  void save(std::vector<unsigned char>& out) const;
  void restore(const unsigned char* data, std::size_t size);
  // merge() of the summaries saved in data (no values kept on either
  // side), read in place, the nodes shared out among threads; returns how
  // many realisations they held.
  std::size_t merge_saved(const unsigned char* data, std::size_t size, int threads = 1);

  // Bytes held for nodes, thresholds and keep (for a caller's memory bound).
  static std::size_t bytes(SummaryArithmetic arithmetic, std::size_t nodes, std::size_t thresholds, std::size_t keep);

 private:
  void take_counts(std::size_t i, double x) {
    for (std::size_t t = 0; t < thresholds_.size(); ++t) {
      if (x > thresholds_[t]) ++above_[t * nodes_ + i];
    }
    if (keep_ > 0) values_[i * keep_ + n_] = static_cast<float>(x);
  }
  void check_next() const;
  void require_exact(const char* what) const;
  double exact_mean(std::size_t i) const;
  double exact_variance(std::size_t i) const;

  SummaryArithmetic arithmetic_;
  std::size_t nodes_ = 0;
  std::size_t keep_ = 0;
  std::size_t n_ = 0;
  double n1_ = 1.0;  // n_ + 1 (the ordered update's divisor)
  std::vector<double> thresholds_;
  std::vector<double> mean_;     // ordered: [node]
  std::vector<double> m2_;       // ordered: [node], the sum of squared deviations
  std::vector<int64_t> sum_;     // exact: [node * kSumBins + bin]
  std::vector<int64_t> square_;  // exact: [node * kSquareBins + bin]
  std::vector<int16_t> top_;     // exact: [node * 2]: of sum_, of square_
  std::vector<int32_t> above_;   // [threshold * nodes + node]
  std::vector<float> values_;    // [node * keep + realisation]
};

}  // namespace bandsim
