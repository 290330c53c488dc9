// Co-kriging of one or more variables under a linear model of
// coregionalisation, simple (known means) or ordinary (the means unknown,
// each variable's own weights summing to one and the others' to zero), in
// a unique neighbourhood (every sample) or a moving one (the k nearest
// samples within a search ellipse, optionally at most m per sector), found
// with a k-d tree.
//
// The weights of a target point depend only on the samples, the model and
// the neighbourhood, never on the values: they are computed once (in
// parallel) into a WeightTable and applied to any number of value sets,
// the data themselves (the estimate) or the residuals of each realisation
// (conditioning).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bandsim/core/parallel.hpp"
#include "bandsim/models/structure.hpp"

namespace bandsim::kriging {

enum class Type { simple, ordinary };

struct Neighbourhood {
  bool unique = false;                 // every sample ("all"); the rest is then unused
  int neighbours = 32;                 // k: the nearest samples, each bringing every variable it has
  std::optional<double> radius;        // along the major axis; none: unbounded
  std::optional<double> radius_minor;  // across it (with radius); none: radius times the ratio range_minor / range
                                       // of the model's first non-nugget structure
  std::optional<double> azimuth;       // degrees clockwise from north; none: the model's first non-nugget structure
  int sectors = 0;                     // 0 (none), 4 or 8
  int max_per_sector = 0;              // with sectors: at most this many samples from each (0: no limit)
};

struct Options {
  Type type = Type::ordinary;
  std::vector<double> means;  // simple kriging: one per variable
  Neighbourhood neighbourhood;
};

// The samples: exact coordinates, and per variable a value or NaN where the
// sample lacks that variable (heterotopic data).
struct Data {
  std::vector<double> x, y;
  std::vector<std::vector<double>> values;  // [variable][sample]
  std::size_t samples() const { return x.size(); }
};

// One datum = one (sample, variable) pair with a value; its index is
// sample * nvar + variable, so a value set is laid out like Data::values
// transposed: [sample][variable] (entries without a value unused).
//
// For each target point p and variable v, the weights of the data it uses:
// entries [begin, end) of `datum` and `weight` with begin = offset[p * nvar + v],
// end = offset[p * nvar + v + 1].
struct WeightTable {
  int nvar = 1;
  std::size_t points = 0;
  std::vector<std::int64_t> offset;  // points * nvar + 1
  std::vector<std::int32_t> datum;
  std::vector<double> weight;
  std::vector<double> variance;  // [point * nvar + v]: the kriging variance (NaN: no datum in reach)
  std::vector<double>
      constant;  // [point * nvar + v]: simple kriging's mean term m_v - sum w m_var(datum); 0 for ordinary
  // The targets whose system was singular, solved with a ridge of at most
  // 1e-6 of the largest sill on its diagonal.
  std::size_t singular = 0;
  std::size_t bytes() const;
};

// What a WeightTable of `points` targets is expected to take, before it is
// computed (from the neighbourhood's size), to refuse or split a run that
// would not fit: a moving neighbourhood counted as k samples with the
// data's mean number of values each, all in reach. The very figure for a
// unique neighbourhood and for k nearest without a radius on isotopic
// data; with a radius, an upper bound; on heterotopic data, off by the
// local excess of values over the mean.
std::size_t weight_table_bytes(const models::Model& m, const Data& d, const Options& o, std::size_t points);

// The weights at the target points (tx[p], ty[p]). Throws std::invalid_argument
// with a message for the user on a model or options it cannot use (a
// singular system is solved in the regularised least-squares sense, with a
// small ridge on its diagonal, and counted, not refused). Same bytes with
// or without par, for any number of threads.
WeightTable kriging_weights(const models::Model& m, const Data& d, const Options& o, std::span<const double> tx,
                            std::span<const double> ty, ParallelFor* par = nullptr);

// Applies the table to a value set laid out [sample * nvar + variable]:
// out[v * points + p] = constant + sum of weight * value, the layout of a
// field engine realisation ([variable][node]). For the estimate
// pass the data; for conditioning, the residuals (with constant ignored:
// pass with_constant = false). A target without weights (ordinary kriging
// with no datum of the variable in reach: variance NaN) gets its constant,
// 0: left unconditioned; an estimate should show it as missing.
void apply(const WeightTable& t, std::span<const double> values, std::span<double> out, bool with_constant,
           ParallelFor* par = nullptr);

// Adds the table applied to `count` value sets (1 to kMaxBatch) at once to
// count fields: out[r][v * points + p] += sum of weight * value of set r,
// each sum formed exactly as apply forms it (the same products in the same
// order), the table read once for all of them. The sets are interleaved:
// values[(sample * nvar + variable) * count + r]. For conditioning several
// realisations in one pass over a table too large for the caches.
inline constexpr std::size_t kMaxBatch = 8;
void apply_add(const WeightTable& t, std::span<const double> values, std::size_t count, double* const* out,
               ParallelFor* par = nullptr);

}  // namespace bandsim::kriging
