// The per-node summaries of an ensemble; see node_summaries.hpp.
#include "bandsim/stats/node_summaries.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"

namespace bandsim {

namespace exact_sum {

namespace {

// Error-free transformations (explicit fused multiply-adds; the compiler
// contracts nothing).
DoubleDouble two_sum(double a, double b) {
  // The result is the rounded sum and its exact rounding error, whichever operand is larger. For a
  // = 1 and b = 2^-60, s is 1, bb is 0 and the second part recovers 2^-60. Reordering or
  // simplifying these operations would lose the error.
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
// Shorter than two_sum, but the error is exact only when a is zero or at least as large as b in
// magnitude. The callers here pass a leading part first and its small correction second.
DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}
DoubleDouble add_dd(DoubleDouble a, DoubleDouble b) {
  // High and low parts are summed separately, each with its error. The low terms are then folded
  // in one at a time, with a renormalisation after each, so that hi stays the rounded value of the
  // pair.
  DoubleDouble s = two_sum(a.hi, b.hi);
  const DoubleDouble t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = fast_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return fast_two_sum(s.hi, s.lo);
}
DoubleDouble mul_dd(DoubleDouble a, DoubleDouble b) {
  const double p = a.hi * b.hi;
  // The fused multiply-add rounds once, so e is exactly what rounding took from p. The cross
  // products are added to it; a.lo * b.lo is left out, being below the precision of the pair.
  double e = std::fma(a.hi, b.hi, -p);
  e += a.hi * b.lo + a.lo * b.hi;
  return fast_two_sum(p, e);
}
DoubleDouble div_dd(DoubleDouble a, double b) {
  // A first quotient is corrected by its remainder: p + e is exactly q1 * b, r is what remains of
  // a after subtracting it, and r / b is the second part of the result.
  const double q1 = a.hi / b;
  const double p = q1 * b;
  const double e = std::fma(q1, b, -p);
  const double r = ((a.hi - p) - e) + a.lo;
  return fast_two_sum(q1, r / b);
}

}  // namespace

// Adds the window o to the window bins, both of K bins. top numbers the highest bin, so bins[j] is
// bin top - K + 1 + j and later entries weigh more. An empty o changes nothing.
void merge(int64_t* bins, int16_t& top, const int64_t* o, int16_t otop, int K) {
  if (otop == kEmpty) return;
  if (otop > top) {
    // The window moves up to o's top and its lowest bins drop out. With K = 4, top 5 and otop 7,
    // entries 2 and 3 move to 0 and 1, and the upper two become zero. An empty window shifts by K,
    // which clears it whole.
    const int shift = top == kEmpty ? K : otop - top;
    for (int j = 0; j < K; ++j) bins[j] = j + shift < K ? bins[j + shift] : 0;
    top = otop;
  }
  // Here top is at least otop, so d is not negative. The d lowest bins of o fall below the window
  // and are skipped; if d reaches K, nothing is added.
  const int d = top - otop;  // o's bin j is our bin j - d
  for (int j = d; j < K; ++j) bins[j - d] += o[j];
}

// x 2^e, exactly when the result is a normal number.
double scaled(double x, int e) {
  // For a normal exponent the power of two is built directly from its bits: e + 1023 is the biased
  // exponent, placed above the 52 fraction bits, so e = 0 gives 1.0. Other exponents do not fit
  // that field and go through ldexp.
  if (e >= -1022 && e <= 1023) return x * std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
  return std::ldexp(x, e);
}

DoubleDouble value(const int64_t* bins, int16_t top, int K) {
  DoubleDouble s;
  if (top == kEmpty) return s;
  const int bottom = top - K + 1;
  for (int j = 0; j < K; ++j) {
    if (bins[j] == 0) continue;
    // A bin as two halves that doubles hold exactly, lowest first.
    const int64_t high = bins[j] >> 32;
    // The shift rounds down, so low lies in 0 to 2^32 - 1 even for a negative bin: -1 splits into
    // high = -1 and low = 2^32 - 1. Both halves must keep this pairing to add up to the bin.
    const int64_t low = bins[j] - high * (int64_t{1} << 32);
    const int at = 32 * (bottom + j) - kBias;
    s = add_dd(s, {scaled(static_cast<double>(low), at), 0.0});
    s = add_dd(s, {scaled(static_cast<double>(high), at + 32), 0.0});
  }
  return s;
}

}  // namespace exact_sum

// Interpolates linearly between neighbouring order statistics. For n = 5 and p = 0.3, h is 1.2, so
// the result lies a fifth of the way from sorted[1] to sorted[2]. n must be at least 1, as n - 1
// is unsigned, and p must not be negative.
double quantile_type7(const float* sorted, std::size_t n, double p) {
  const double h = static_cast<double>(n - 1) * p;
  const double fl = std::floor(h);
  auto lo = static_cast<std::size_t>(fl);
  // For p = 1, or a single value, there is no upper neighbour; returning here keeps sorted[lo + 1]
  // inside the array.
  if (lo >= n - 1) return static_cast<double>(sorted[n - 1]);
  const double a = static_cast<double>(sorted[lo]);
  const double b = static_cast<double>(sorted[lo + 1]);
  return a + (h - fl) * (b - a);
}

void quantiles_type7(float* v, std::size_t n, const std::vector<double>& p, double* out) {
  // Only the order statistics the quantiles read are put in place, by
  // selection from the lowest up: each is the value a sort puts there.
  std::size_t ranks[64];
  // Each quantile needs up to two ranks, so 32 of them fill the 64 entries. Longer lists take the
  // full sort.
  if (p.size() > 32) {
    std::sort(v, v + n);
  } else {
    std::size_t nr = 0;
    for (const double pq : p) {
      const auto lo = static_cast<std::size_t>(std::floor(static_cast<double>(n - 1) * pq));
      if (lo >= n - 1) {
        ranks[nr++] = n - 1;
      } else {
        ranks[nr++] = lo;
        ranks[nr++] = lo + 1;
      }
    }
    // Ascending order lets each selection work on the tail that starts at from. For n = 5 and p =
    // 0.25 and 0.5 the ranks are 1, 2, 2, 3: rank 1 is selected, 2 is the least of the rest, the
    // repeated 2 is skipped, and 3 follows.
    std::sort(ranks, ranks + nr);
    std::size_t from = 0;
    for (std::size_t i = 0; i < nr; ++i) {
      if (ranks[i] < from) continue;  // in place already
      if (ranks[i] == from && from > 0) {
        // The next order statistic: the least of the rest.
        std::iter_swap(v + from, std::min_element(v + from, v + n));
      } else {
        // This also leaves nothing smaller behind the selected rank, which is why later steps need
        // not look before from.
        std::nth_element(v + from, v + ranks[i], v + n);
      }
      from = ranks[i] + 1;
    }
  }
  for (std::size_t q = 0; q < p.size(); ++q) out[q] = quantile_type7(v, n, p[q]);
}

NodeSummaries::NodeSummaries(SummaryArithmetic arithmetic, std::size_t nodes, std::vector<double> thresholds,
                             std::size_t keep)
    : arithmetic_(arithmetic), nodes_(nodes), keep_(keep), thresholds_(std::move(thresholds)) {
  // The two arithmetics keep separate state. The exact one holds two windows of bins per node,
  // with their tops side by side in top_: 2 * i for the sum and 2 * i + 1 for the squares.
  if (arithmetic_ == SummaryArithmetic::ordered) {
    mean_.assign(nodes, 0.0);
    m2_.assign(nodes, 0.0);
  } else {
    sum_.assign(nodes * kSumBins, 0);
    square_.assign(nodes * kSquareBins, 0);
    top_.assign(nodes * 2, exact_sum::kEmpty);
  }
  above_.assign(thresholds_.size() * nodes, 0);
  if (keep_ > 0) values_.resize(nodes * keep_);
}

void NodeSummaries::check_next() const {
  if (n_ >= (std::size_t{1} << 30)) throw Failure("an ensemble's summaries take at most 2^30 realisations");
}

// A wrong arithmetic is a mistake in the calling code, so it raises logic_error, whereas
// unsuitable data raises Failure.
void NodeSummaries::require_exact(const char* what) const {
  if (arithmetic_ != SummaryArithmetic::exact)
    throw std::logic_error(std::string("NodeSummaries::") + what + " needs the exact arithmetic");
}

// The sum stays a double-double through the division and is reduced to one double only at the end.
// n_ must not be zero.
double NodeSummaries::exact_mean(std::size_t i) const {
  const exact_sum::DoubleDouble s = exact_sum::value(&sum_[i * kSumBins], top_[2 * i], kSumBins);
  return exact_sum::div_dd(s, static_cast<double>(n_)).hi;
}

double NodeSummaries::exact_variance(std::size_t i) const {
  // (sum x^2 - (sum x)^2 / n) / n in double-double.
  const double n = static_cast<double>(n_);
  const exact_sum::DoubleDouble s1 = exact_sum::value(&sum_[i * kSumBins], top_[2 * i], kSumBins);
  const exact_sum::DoubleDouble s2 = exact_sum::value(&square_[i * kSquareBins], top_[2 * i + 1], kSquareBins);
  exact_sum::DoubleDouble t = exact_sum::div_dd(exact_sum::mul_dd(s1, s1), n);
  // Negating both halves negates the pair exactly, so add_dd can do the subtraction.
  t.hi = -t.hi;
  t.lo = -t.lo;
  const double v = exact_sum::div_dd(exact_sum::add_dd(s2, t), n).hi;
  // Rounding can leave a tiny negative remainder when the values hardly differ; it is returned as
  // zero. A NaN also fails the comparison and becomes zero.
  return v > 0.0 ? v : 0.0;
}

// The selection reorders its input, so it works on a copy in scratch, which needs room for n_
// floats. The node's own row of values keeps its order.
void NodeSummaries::quantiles(std::size_t i, const std::vector<double>& p, float* scratch, double* out) const {
  std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(i * keep_), n_, scratch);
  quantiles_type7(scratch, n_, p, out);
}

void NodeSummaries::merge(const NodeSummaries& o) {
  require_exact("merge");
  o.require_exact("merge");
  // Thresholds are compared by their bytes, so 0.0 and -0.0 count as different. This and the
  // following checks come before any change, so a refused merge leaves the summaries as they were.
  if (o.nodes_ != nodes_ || o.thresholds_.size() != thresholds_.size() ||
      !std::equal(o.thresholds_.begin(), o.thresholds_.end(), thresholds_.begin(),
                  [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
    throw Failure("summaries of other nodes or thresholds cannot be merged");
  if (keep_ > 0 && (o.keep_ == 0 || n_ + o.n_ > keep_))
    throw Failure("the merged summaries have no room for the values of the quantiles");
  if (n_ + o.n_ > (std::size_t{1} << 30)) throw Failure("an ensemble's summaries take at most 2^30 realisations");
  for (std::size_t i = 0; i < nodes_; ++i) {
    exact_sum::merge(&sum_[i * kSumBins], top_[2 * i], &o.sum_[i * kSumBins], o.top_[2 * i], kSumBins);
    exact_sum::merge(&square_[i * kSquareBins], top_[2 * i + 1], &o.square_[i * kSquareBins], o.top_[2 * i + 1],
                     kSquareBins);
  }
  for (std::size_t j = 0; j < above_.size(); ++j) above_[j] += o.above_[j];
  if (keep_ > 0) {
    for (std::size_t i = 0; i < nodes_; ++i)
      std::copy_n(o.values_.begin() + static_cast<std::ptrdiff_t>(i * o.keep_), o.n_,
                  values_.begin() + static_cast<std::ptrdiff_t>(i * keep_ + n_));
  }
  // Raised last, because the copy above uses the old n_ as the offset at which o's values are
  // appended to each row.
  n_ += o.n_;
}

// Writes the node count, realisation count and thresholds, then the four arrays. restore and
// merge_saved read the same order, so a change here must be made in all three. The values kept for
// quantiles are not written.
void NodeSummaries::save(std::vector<unsigned char>& out) const {
  require_exact("save");
  ByteWriter w(out);
  w.u64(nodes_);
  w.u64(n_);
  w.u64(thresholds_.size());
  for (const double t : thresholds_) w.f64(t);
  if constexpr (std::endian::native == std::endian::little) {
    const auto bulk = [&w](const auto& v) { w.bytes(v.data(), v.size() * sizeof(v[0])); };
    bulk(sum_);
    bulk(square_);
    bulk(top_);
    bulk(above_);
  } else {
    for (const int64_t b : sum_) w.i64(b);
    for (const int64_t b : square_) w.i64(b);
    for (const int16_t t : top_) w.i16(t);
    for (const int32_t a : above_) w.i32(a);
  }
}

// Reads the head of saved summaries (their nodes, realisations and
// thresholds), checks that they are of these nodes and thresholds, and
// returns their number of realisations.
static uint64_t saved_count(ByteReader& r, std::size_t nodes_here, const std::vector<double>& thresholds) {
  const uint64_t nodes = r.u64();
  const uint64_t n = r.u64();
  const uint64_t nt = r.u64();
  if (nodes != nodes_here || nt != thresholds.size()) throw Failure("the saved summaries are of other nodes");
  for (const double t : thresholds) {
    const double s = r.f64();
    if (std::memcmp(&s, &t, sizeof s) != 0) throw Failure("the saved summaries are of other thresholds");
  }
  return n;
}

void NodeSummaries::restore(const unsigned char* data, std::size_t size) {
  require_exact("restore");
  ByteReader r(data, size);
  const uint64_t n = saved_count(r, nodes_, thresholds_);
  if (n > (uint64_t{1} << 30) || (keep_ > 0 && n > keep_)) throw Failure("the saved summaries hold too many");
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes are the arrays as this machine holds them.
    const auto bulk = [&r](auto& v) {
      const std::size_t len = v.size() * sizeof(v[0]);
      // Without thresholds above_ is empty and its data pointer may be null, which memcpy does not
      // accept even for zero bytes.
      if (len > 0) std::memcpy(v.data(), r.take(len), len);
    };
    bulk(sum_);
    bulk(square_);
    bulk(top_);
    bulk(above_);
  } else {
    for (int64_t& b : sum_) b = r.i64();
    for (int64_t& b : square_) b = r.i64();
    for (int16_t& t : top_) t = r.i16();
    for (int32_t& a : above_) a = r.i32();
  }
  if (!r.done()) throw Failure("the saved summaries are longer than their nodes");
  n_ = static_cast<std::size_t>(n);
}

std::size_t NodeSummaries::merge_saved(const unsigned char* data, std::size_t size, int threads) {
  require_exact("merge_saved");
  if constexpr (std::endian::native != std::endian::little) {
    NodeSummaries part(SummaryArithmetic::exact, nodes_, thresholds_, 0);
    part.restore(data, size);
    merge(part);
    return part.n_;
  }
  if (keep_ > 0) throw Failure("saved summaries hold no values for the quantiles");
  ByteReader r(data, size);
  const uint64_t n = saved_count(r, nodes_, thresholds_);
  if (n_ + n > (uint64_t{1} << 30)) throw Failure("an ensemble's summaries take at most 2^30 realisations");
  // These point into the caller's data, in the order save writes them. Merging starts only after
  // the check that no bytes are left over.
  const unsigned char* sum = r.take(sum_.size() * sizeof(int64_t));
  const unsigned char* square = r.take(square_.size() * sizeof(int64_t));
  const unsigned char* top = r.take(top_.size() * sizeof(int16_t));
  const unsigned char* above = r.take(above_.size() * sizeof(int32_t));
  if (!r.done()) throw Failure("the saved summaries are longer than their nodes");
  // In place, node by node (blocks of nodes on threads of their own): the
  // bins of a node copied out (the bytes need not be aligned), merged.
  const auto merge_nodes = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      int64_t b1[kSumBins];
      int64_t b2[kSquareBins];
      int16_t t[2];
      std::memcpy(b1, sum + i * sizeof b1, sizeof b1);
      std::memcpy(b2, square + i * sizeof b2, sizeof b2);
      std::memcpy(t, top + i * sizeof t, sizeof t);
      exact_sum::merge(&sum_[i * kSumBins], top_[2 * i], b1, t[0], kSumBins);
      exact_sum::merge(&square_[i * kSquareBins], top_[2 * i + 1], b2, t[1], kSquareBins);
    }
  };
  const auto t = static_cast<std::size_t>(std::max(1, threads));
  if (t == 1 || nodes_ < 65536) {
    merge_nodes(0, nodes_);
  } else {
    std::vector<std::thread> pool;
    // Rounded up so that t blocks cover all nodes: 100000 nodes on 3 threads give blocks of 33334,
    // the last cut to 33332. Blocks do not overlap and each thread writes only the bins and tops
    // of its own nodes, so no lock is needed.
    const std::size_t per = (nodes_ + t - 1) / t;
    for (std::size_t b = 0; b < nodes_; b += per) pool.emplace_back(merge_nodes, b, std::min(nodes_, b + per));
    for (std::thread& th : pool) th.join();
  }
  for (std::size_t j = 0; j < above_.size(); ++j) {
    int32_t a = 0;
    std::memcpy(&a, above + j * sizeof a, sizeof a);
    above_[j] += a;
  }
  n_ += static_cast<std::size_t>(n);
  return static_cast<std::size_t>(n);
}

// Follows the array sizes set in the constructor; a new array or element type there must be
// counted here too.
std::size_t NodeSummaries::bytes(SummaryArithmetic arithmetic, std::size_t nodes, std::size_t thresholds,
                                 std::size_t keep) {
  return sizeof(NodeSummaries) + nodes * node_bytes(arithmetic) + thresholds * sizeof(double) +
         thresholds * nodes * sizeof(int32_t) + nodes * keep * sizeof(float);
}

}  // namespace bandsim
