// The streaming summaries of an ensemble; see accumulate.hpp for the rules.
#include "bandsim/ensemble/accumulate.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"

namespace bandsim {

namespace {

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

void check_request(const Deck& d, const EnsembleRequest& req) {
  if (req.count < 1)
    throw Failure("an ensemble needs at least one realisation, asked for " + std::to_string(req.count));
  if (req.quantiles.size() != req.quantile_text.size()) {
    throw Failure("the ensemble quantiles and their texts do not match in number");
  }
  for (std::size_t q = 0; q < req.quantiles.size(); ++q) {
    const double p = req.quantiles[q];
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(p >= 0.0 && p <= 1.0)) {
      throw Failure("quantile '" + req.quantile_text[q] + "' is not a probability between 0 and 1");
    }
  }
  for (const auto& t : req.thresholds) {
    if (t.var < 0 || t.var > d.NVAR) {
      throw Failure("threshold '" + t.text + "' is set for variable " + std::to_string(t.var) + ", but the run has " +
                    std::to_string(d.NVAR) + (d.NVAR == 1 ? " variable" : " variables"));
    }
    if (std::isnan(t.value)) throw Failure("threshold '" + t.text + "' is not a number");
  }
}

[[noreturn]] void not_finite(int32_t number, const std::string& what, float v) {
  throw Failure("realisation " + std::to_string(number) + ": " + what + " is not a finite number (" +
                number_text(static_cast<double>(v)) + ")");
}

// min, 5 %, mean, 95 %, max of v (in realisation order; sorted in place).
Spread spread_of(std::vector<float>& v) {
  Spread s;
  double sum = 0.0;
  // The sum is taken before the sort because floating-point addition depends on the order of its
  // terms. The list must not be empty: the mean divides by its size and front() and back() need an
  // element, which finish ensures by refusing n_ == 0.
  for (const float x : v) sum += static_cast<double>(x);
  s.mean = static_cast<float>(sum / static_cast<double>(v.size()));
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  s.p05 = static_cast<float>(quantile_type7(v.data(), v.size(), 0.05));
  s.p95 = static_cast<float>(quantile_type7(v.data(), v.size(), 0.95));
  return s;
}

}  // namespace

EnsembleAccumulator::EnsembleAccumulator(const Deck& d, const EnsembleRequest& req) : d_(d), req_(req) {
  assert(d.fits_tables());
  check_request(d, req);
  nn_ = d.NROW * d.NCOL;
  const auto nv = static_cast<std::size_t>(d.NVAR);
  const auto nn = static_cast<std::size_t>(nn_);
  const auto N = static_cast<std::size_t>(req.count);
  // Only the quantiles need every value of a node. Without them the node summaries are given room
  // for 0 values, and the memory per node no longer grows with the number of realisations.
  const bool keep_values = !req.quantiles.empty();
  nodes_.reserve(nv);
  gam_.resize(nv);
  gam_sum_.resize(nv);
  fmean_.resize(nv);
  fvar_.resize(nv);
  for (std::size_t k = 0; k < nv; ++k) {
    std::vector<double> th;
    for (const int32_t t : thresholds_of(req, static_cast<int32_t>(k + 1)))
      th.push_back(req.thresholds[static_cast<std::size_t>(t)].value);
    // Welford's update in realisation order: the arithmetic the classic
    // ensemble's files have always had (its merge replays the values in order).
    nodes_.emplace_back(SummaryArithmetic::ordered, nn, std::move(th), keep_values ? N : 0);
    // One block of N values per lag class, so that finish can copy and sort a class as one
    // contiguous run. With N = 100, class index 2 of the realisation taken in as number 7 (from 0)
    // is at 2 * 100 + 7 = 207.
    gam_[k].resize(static_cast<std::size_t>(NLAG) * N);
    gam_sum_[k].assign(static_cast<std::size_t>(NLAG), 0.0);
    fmean_[k].reserve(N);
    fvar_[k].reserve(N);
  }
}

std::size_t EnsembleAccumulator::node_index(int32_t row, int32_t col) const {
  // Rows and columns count from 1, the index from 0, and the row varies fastest. With NROW = 10,
  // row 3 of column 2 gives 2 + 10 * 1 = 12. add and finish must both go through this function to
  // meet the same node.
  return static_cast<std::size_t>((row - 1) + d_.NROW * (col - 1));
}

// Works in two passes over the variables: the first only tests and may throw, the second only
// stores. A new check belongs in the first pass, or a refusal could leave some variables one
// realisation ahead of the others.
void EnsembleAccumulator::add(const RealisationOutcome& r) {
  if (n_ >= req_.count) {
    throw Failure("realisation " + std::to_string(r.number) + " is one more than the " + std::to_string(req_.count) +
                  " of the ensemble");
  }
  // Added in 64 bits, so that a first realisation near the top of int32_t does not overflow. With
  // first = 5 and three taken in, number 8 is due; a gap, a repeat or a swap is refused because
  // the ordered update depends on the sequence.
  const int64_t expected = static_cast<int64_t>(req_.first) + n_;
  if (r.number != expected) {
    throw Failure("realisation " + std::to_string(r.number) + " arrived where realisation " + std::to_string(expected) +
                  " was due");
  }
  // Check everything before anything is taken in, so that a refused
  // realisation leaves the summaries as they were.
  for (int32_t k = 1; k <= d_.NVAR; ++k) {
    for (int32_t col = 1; col <= d_.NCOL; ++col) {
      for (int32_t row = 1; row <= d_.NROW; ++row) {
        const float v = r.fields.zgrid(row, col, k);
        if (!std::isfinite(v)) {
          not_finite(
              r.number,
              "variable " + std::to_string(k) + " at row " + std::to_string(row) + ", column " + std::to_string(col),
              v);
        }
      }
    }
    const VarioResult& g = r.vario[static_cast<std::size_t>(k - 1)];
    if (!std::isfinite(g.FMEAN)) not_finite(r.number, "the mean of variable " + std::to_string(k), g.FMEAN);
    if (!std::isfinite(g.FVAR)) not_finite(r.number, "the variance of variable " + std::to_string(k), g.FVAR);
    for (int32_t L = 1; L <= NLAG; ++L) {
      const float v = g.gamma.GAM[static_cast<std::size_t>(L - 1)];
      if (!std::isfinite(v)) {
        not_finite(r.number, "lag class " + std::to_string(L) + " of the variogram of variable " + std::to_string(k),
                   v);
      }
    }
    // The variogram values are averaged and ranked class by class over the realisations, which
    // makes sense only if each class covers the same lags and pairs throughout. The first
    // realisation has nothing to be compared with; it sets the classes in the second pass.
    if (n_ > 0) {
      const auto kk = static_cast<std::size_t>(k - 1);
      if (g.gamma.LAGINC != laginc_[kk] || g.gamma.NP != np_[kk]) {
        throw Failure("realisation " + std::to_string(r.number) + ": the variogram lag classes of variable " +
                      std::to_string(k) + " differ from those of the first realisation");
      }
    }
  }

  const auto N = static_cast<std::size_t>(req_.count);
  const auto nn = static_cast<std::size_t>(nn_);
  const auto rr = static_cast<std::size_t>(n_);
  for (int32_t k = 1; k <= d_.NVAR; ++k) {
    const auto kk = static_cast<std::size_t>(k - 1);
    NodeSummaries& nodes = nodes_[kk];
    for (int32_t col = 1; col <= d_.NCOL; ++col) {
      for (int32_t row = 1; row <= d_.NROW; ++row) {
        nodes.take_ordered(node_index(row, col), static_cast<double>(r.fields.zgrid(row, col, k)));
      }
    }
    // Moves the summaries of this variable on to the next realisation, so it comes once, after all
    // nodes have taken their value, and not inside the node loops.
    nodes.next();

    const VarioResult& g = r.vario[kk];
    if (n_ == 0) {
      laginc_[kk] = g.gamma.LAGINC;
      np_[kk] = g.gamma.NP;
    }
    for (std::size_t L = 0; L < static_cast<std::size_t>(NLAG); ++L) {
      // N is the requested count, not the number taken in so far, so the place of a value is fixed
      // from the start. The running sum beside it is kept in double and gives the mean without
      // another pass.
      gam_[kk][L * N + rr] = g.gamma.GAM[L];
      gam_sum_[kk][L] += static_cast<double>(g.gamma.GAM[L]);
    }
    fmean_[kk].push_back(g.FMEAN);
    fvar_[kk].push_back(g.FVAR);

    // Only the first MAXCURVES realisations leave their variogram and distribution curves, which
    // bounds the memory for them however large the ensemble is.
    if (n_ < MAXCURVES) {
      vario_curves_[kk].push_back(g.gamma.GAM);
      std::vector<float> sorted;
      sorted.reserve(nn);
      for (int32_t col = 1; col <= d_.NCOL; ++col) {
        for (int32_t row = 1; row <= d_.NROW; ++row) sorted.push_back(r.fields.zgrid(row, col, k));
      }
      std::sort(sorted.begin(), sorted.end());
      std::array<float, NCDF> cdf{};
      for (int32_t j = 0; j < NCDF; ++j) {
        // The probabilities are evenly spaced from 0 to 1 with both ends included: j = 0 gives the
        // smallest value of the field and j = NCDF - 1 the largest.
        const double p = static_cast<double>(j) / static_cast<double>(NCDF - 1);
        cdf[static_cast<std::size_t>(j)] = static_cast<float>(quantile_type7(sorted.data(), sorted.size(), p));
      }
      cdf_curves_[kk].push_back(cdf);
    }
  }
  // Counted up only after the last variable, since the loop above uses the old n_ for the place in
  // gam_, for recognising the first realisation and for the limit on curves.
  ++n_;
}

// Summarises the n_ realisations taken in, which may be fewer than requested. It is meant to be
// the last call: it sorts fmean_ and fvar_ in place and moves the curves out, so a second call
// would find the curves gone and the values out of realisation order.
EnsembleSummary EnsembleAccumulator::finish(ParallelFor* par) {
  if (n_ == 0) throw Failure("an ensemble without realisations has no summary");
  EnsembleSummary s;
  s.first = req_.first;
  s.count = n_;
  s.nvar = d_.NVAR;
  s.conditioned = d_.conditioned();
  s.request = req_;

  // N is the stride of gam_ and n the number of values present in each block. With 100 requested
  // and 40 taken in, the block of class index 2 starts at 200 and only its first 40 values are
  // read.
  const auto N = static_cast<std::size_t>(req_.count);
  const auto n = static_cast<std::size_t>(n_);
  const double dn = static_cast<double>(n_);
  const std::size_t nq = req_.quantiles.size();
  std::vector<float> scratch(n);

  for (int32_t k = 1; k <= d_.NVAR; ++k) {
    const auto kk = static_cast<std::size_t>(k - 1);
    VariableSummary& v = s.vars[kk];
    v.var = k;
    v.thresholds = thresholds_of(req_, k);
    v.quantile.assign(nq, NodeMap{});
    v.exceed.assign(v.thresholds.size(), NodeMap{});
    // The nodes are independent: with par, the columns are shared out among
    // its threads, each column sorted into its own scratch, so the maps do
    // not depend on how many threads there are.
    auto summarise_column = [&](int32_t c) {
      // The shared-out index counts from 0, the columns from 1. Each call writes only to its own
      // column of the maps and reads nodes_ without changing it, so calls for different columns do
      // not meet.
      const int32_t col = c + 1;
      std::vector<float> sorted(n);
      std::vector<double> q_at(nq);
      const NodeSummaries& nodes = nodes_[kk];
      for (int32_t row = 1; row <= d_.NROW; ++row) {
        const std::size_t node = node_index(row, col);
        v.mean.z(row, col) = static_cast<float>(nodes.mean(node));
        v.variance.z(row, col) = static_cast<float>(nodes.variance(node));
        for (std::size_t t = 0; t < v.thresholds.size(); ++t) {
          v.exceed[t].z(row, col) = static_cast<float>(nodes.exceedance(t, node));
        }
        if (nq > 0) {
          nodes.quantiles(node, req_.quantiles, sorted.data(), q_at.data());
          for (std::size_t q = 0; q < nq; ++q) v.quantile[q].z(row, col) = static_cast<float>(q_at[q]);
        }
      }
    };
    // The sorting for the quantiles is the heavy part of a column, so par is handed on only when
    // quantiles are asked for. The maps must be complete here, since the test points below read
    // them.
    parallel_for(nq == 0 ? nullptr : par, d_.NCOL, summarise_column);

    v.LAGINC = laginc_[kk];
    v.NP = np_[kk];
    for (std::size_t L = 0; L < static_cast<std::size_t>(NLAG); ++L) {
      v.gam_mean[L] = static_cast<float>(gam_sum_[kk][L] / dn);
      std::copy_n(gam_[kk].begin() + static_cast<std::ptrdiff_t>(L * N), n, scratch.begin());
      std::sort(scratch.begin(), scratch.end());
      v.gam_p05[L] = static_cast<float>(quantile_type7(scratch.data(), n, 0.05));
      v.gam_p95[L] = static_cast<float>(quantile_type7(scratch.data(), n, 0.95));
    }
    v.of_mean = spread_of(fmean_[kk]);
    v.of_variance = spread_of(fvar_[kk]);

    v.test_quantile.assign(nq, std::array<float, MAXTEST>{});
    for (int32_t t = 0; t < d_.NTEST; ++t) {
      const auto tt = static_cast<std::size_t>(t);
      const Node at = node_of(d_, d_.XTEST[tt], d_.YTEST[tt]);
      // The test points take their figures from the finished maps, already rounded to float, so
      // they agree exactly with the map at that node instead of being worked out a second time.
      v.test_mean[tt] = v.mean.z(at.row, at.col);
      v.test_variance[tt] = v.variance.z(at.row, at.col);
      for (std::size_t q = 0; q < nq; ++q) v.test_quantile[q][tt] = v.quantile[q].z(at.row, at.col);
    }
    v.vario_curves = std::move(vario_curves_[kk]);
    v.cdf_curves = std::move(cdf_curves_[kk]);
  }
  return s;
}

// Works from the deck and the request alone, so it can be asked before an accumulator is built.
// Sizes that are zero or negative count as 0. The largest term is usually the kept values: 2
// variables, 2500 nodes and 1000 realisations take 2 * 2500 * 1000 * 4 = 20,000,000 bytes.
std::size_t ensemble_memory_bytes(const Deck& d, const EnsembleRequest& req) {
  const std::size_t nv = d.NVAR > 0 ? static_cast<std::size_t>(d.NVAR) : 0;
  const std::size_t nn =
      d.NROW > 0 && d.NCOL > 0 ? static_cast<std::size_t>(d.NROW) * static_cast<std::size_t>(d.NCOL) : 0;
  const std::size_t N = req.count > 0 ? static_cast<std::size_t>(req.count) : 0;
  const std::size_t nq = req.quantiles.size();
  // Counts pairs of a variable and a threshold that applies to it, because each such pair has its
  // own counts per node and its own map.
  std::size_t applying = 0;
  for (int32_t k = 1; k <= d.NVAR; ++k) applying += thresholds_of(req, k).size();
  const std::size_t curves = std::min<std::size_t>(N, static_cast<std::size_t>(MAXCURVES));

  // Ties the term for Welford's numbers below to the real layout: if the ordered summaries come to
  // hold more or less per node, the build stops here until the sum is brought into line.
  static_assert(NodeSummaries::node_bytes(SummaryArithmetic::ordered) == 2 * sizeof(double));
  std::size_t b = sizeof(EnsembleAccumulator);
  b += nq > 0 ? nv * nn * N * sizeof(float) : 0;                       // every value, for the quantiles
  b += nv * N * (static_cast<std::size_t>(NLAG) + 2) * sizeof(float);  // GAM, FMEAN, FVAR per realisation
  b += nv * nn * 2 * sizeof(double);                                   // Welford's mean and sum of squares
  b += applying * nn * sizeof(int32_t);                                // counts above the thresholds
  b += nv * curves * (static_cast<std::size_t>(NLAG) + static_cast<std::size_t>(NCDF)) * sizeof(float);
  b += N * sizeof(float) + nn * sizeof(float);  // sorting scratch
  // The summary itself, with its maps.
  b += sizeof(EnsembleSummary) + (nv * nq + applying) * sizeof(NodeMap) + nv * nq * sizeof(std::array<float, MAXTEST>);
  return b;
}

}  // namespace bandsim
