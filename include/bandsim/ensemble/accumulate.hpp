// The summaries of an ensemble, gathered one realisation at a time.
//
// Per variable and node: the mean (E-type), the variance over the
// realisations divided by N (Welford's update in double, in realisation
// order: the ordered arithmetic of node_summaries.hpp), quantiles of type 7
// (linear between order statistics: with the sorted values x[0..N-1] and
// h = (N - 1) p, x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]))
// and exceedance probabilities
// count(value > t) / N. Everything is computed in a fixed order from the
// values and their realisation order alone.
//
// Memory: the quantiles need every realisation's value at every node, kept
// as float (N x NVAR x NROW x NCOL); the variogram envelope and the spread
// of the means and variances keep N values per lag class and per variable;
// everything else is independent of N.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/parallel.hpp"
#include "bandsim/stats/node_summaries.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

class EnsembleAccumulator {
 public:
  // Checks the grid, the request and its thresholds against the deck;
  // throws Failure on anything it cannot summarise. The deck is read, not
  // copied: it must outlive the accumulator.
  EnsembleAccumulator(const Deck& d, const EnsembleRequest& req);
  // Takes in the next realisation: number K + (realisations added so far),
  // at most N of them. Throws Failure on a realisation out of order, beyond
  // N, or holding a value that is not a finite number.
  void add(const RealisationOutcome& r);
  // The summaries of the realisations added (at least one); with par, the
  // nodes are shared out among its threads (the result is the same).
  // gam_model and has_model are left for the caller. Throws Failure if none
  // was added.
  EnsembleSummary finish(ParallelFor* par = nullptr);

  int32_t added() const { return n_; }

 private:
  // Node of (row, column) in a variable's summaries (row fastest).
  std::size_t node_index(int32_t row, int32_t col) const;

  const Deck& d_;
  EnsembleRequest req_;
  int32_t nn_ = 0;  // nodes per variable
  int32_t n_ = 0;   // realisations added
  // Per variable: the summaries of its nodes, with the thresholds that
  // apply to it and, for the quantiles, every value.
  std::vector<NodeSummaries> nodes_;
  // Per variable: GAM by lag class and realisation ([L * N + r]), FMEAN, FVAR.
  std::vector<std::vector<float>> gam_;
  std::vector<std::vector<double>> gam_sum_;
  std::vector<std::vector<float>> fmean_;
  std::vector<std::vector<float>> fvar_;
  std::array<int32_t, MAXVAR> laginc_{};
  std::array<std::array<int32_t, NLAG>, MAXVAR> np_{};
  std::array<std::vector<std::array<float, NLAG>>, MAXVAR> vario_curves_;
  std::array<std::vector<std::array<float, NCDF>>, MAXVAR> cdf_curves_;
};

// Bytes the accumulator holds for the N realisations of req (for the
// caller's memory bound).
std::size_t ensemble_memory_bytes(const Deck& d, const EnsembleRequest& req);

}  // namespace bandsim
