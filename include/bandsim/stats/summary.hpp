// Ensembles: many realisations of one deck, their summaries and checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/stats/vario.hpp"

namespace bandsim {

// What the command line asks of an ensemble.
struct EnsembleRequest {
  int32_t count = 1;  // N realisations
  int32_t first = 1;  // K: the number of the first one run
  // Probabilities of the quantile maps, and the texts they were given as
  // (the column names of summary.csv use the text).
  std::vector<double> quantiles{0.1, 0.5, 0.9};
  std::vector<std::string> quantile_text{"0.1", "0.5", "0.9"};
  // Exceedance probabilities: P(value > value) at each node.
  struct Threshold {
    int32_t var = 0;  // 1 or 2; 0 = every variable
    float value = 0.0f;
    std::string text;  // the value as given
  };
  std::vector<Threshold> thresholds;
};

// The thresholds that apply to variable var (those for every variable and
// those for var), as indices into req.thresholds, in request order.
std::vector<int32_t> thresholds_of(const EnsembleRequest& req, int32_t var);

// One realisation at its last stage (conditioned in a conditioned run,
// transformed otherwise), as the ensemble takes it in.
struct RealisationOutcome {
  int32_t number = 0;  // K .. K + N - 1
  ZGrid fields{};      // slabs 1..NVAR hold the last stage
  // The values of the variogram page of each variable at that stage.
  std::array<VarioResult, MAXVAR> vario{};
};

// A value per node, first index (row) fastest, as a slab of ZGRID.
struct NodeMap {
  std::array<float, MAXROW * MAXCOL> Z{};
  float& z(int32_t row, int32_t col) { return Z[static_cast<std::size_t>(node_index(row, col))]; }
  float z(int32_t row, int32_t col) const { return Z[static_cast<std::size_t>(node_index(row, col))]; }
  SlabView view_of(int32_t nrow, int32_t ncol) const { return SlabView{Z.data(), nrow, ncol}; }
};

// The spread of one number over the realisations.
struct Spread {
  float min = 0.0f;
  float p05 = 0.0f;
  float mean = 0.0f;
  float p95 = 0.0f;
  float max = 0.0f;
};

struct VariableSummary {
  int32_t var = 0;
  NodeMap mean{};                   // E-type
  NodeMap variance{};               // conditional variance, divided by N
  std::vector<NodeMap> quantile;    // one per EnsembleRequest::quantiles
  std::vector<int32_t> thresholds;  // indices into EnsembleRequest::thresholds that apply here
  std::vector<NodeMap> exceed;      // one per entry of thresholds
  // Experimental variogram by lag class over the realisations.
  int32_t LAGINC = 0;
  std::array<int32_t, NLAG> NP{};
  std::array<float, NLAG> gam_mean{};
  std::array<float, NLAG> gam_p05{};
  std::array<float, NLAG> gam_p95{};
  bool has_model = false;               // conditioned run: the model's value below
  std::array<float, NLAG> gam_model{};  // filled by the caller, not the accumulator
  // Spread of the realisations' means and variances (as the variogram page prints them).
  Spread of_mean{};
  Spread of_variance{};
  // At the test locations (the node that holds each one).
  std::array<float, MAXTEST> test_mean{};
  std::array<float, MAXTEST> test_variance{};
  std::vector<std::array<float, MAXTEST>> test_quantile;  // one per quantile
  // For the pictures: the first min(N, MAXCURVES) realisations' variograms
  // and their distributions at probabilities k / (NCDF - 1) (type 7).
  std::vector<std::array<float, NLAG>> vario_curves;
  std::vector<std::array<float, NCDF>> cdf_curves;
};

struct EnsembleSummary {
  int32_t first = 1;
  int32_t count = 0;
  int32_t nvar = 0;
  bool conditioned = false;
  EnsembleRequest request{};
  std::array<VariableSummary, MAXVAR> vars{};
};

// Throws Failure unless s summarises realisations of d: the grid and the
// variables of d, at least one realisation, and for every variable a map
// for each quantile asked for and a map for each threshold that applies
// (its thresholds are thresholds_of the request).
void check_summary(const Deck& d, const EnsembleSummary& s);

}  // namespace bandsim
