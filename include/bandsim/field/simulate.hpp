// The field engine: unconditional Gaussian realisations of a linear model of
// coregionalisation by turning bands in three dimensions taken on the plane
// z = 0, with spectral line processes (one random frequency per line drawn
// from the structure's spectral measure, a uniform phase).
//
// Every random number is a pure function of (seed, realisation, structure,
// factor, line or node, index) through a counter-based generator, so
// realisation k is the same bytes whichever realisations, threads or
// machine compute it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bandsim/core/parallel.hpp"
#include "bandsim/field/run.hpp"

namespace bandsim::field {

class FieldEngine {
 public:
  // Prepares the run's structures (spectral samplers, line directions, sill
  // factors). run must stay alive and unchanged while the engine is used.
  explicit FieldEngine(const FieldRun& run);
  ~FieldEngine();
  FieldEngine(const FieldEngine&) = delete;
  FieldEngine& operator=(const FieldEngine&) = delete;

  // Doubles of one realisation: nvar x rows x columns.
  std::size_t values_per_realisation() const;
  // Lines of each factor of each structure (nugget: 0), as the engine uses
  // them: run.simulation.lines (or the default) shared among the structures.
  const std::vector<int64_t>& lines_per_structure() const;

  // Realisation k (1-based) of every variable into out (values_per_realisation
  // doubles), laid out [variable][row][column], row 0 the south row, the
  // variables' means included. Pure in (run, k): the same bytes with or
  // without par, for any number of threads. Thread-safe (const).
  void realise(int64_t k, double* out, ParallelFor* par = nullptr) const;

  // The same realisation k at n arbitrary points (x[p], y[p]) in the grid's
  // coordinates, into out laid out [variable][point]. The continuous part is
  // the very function realise() takes at the nodes (equal to rounding at a
  // node's centre); the nugget at point p is white noise of its own, drawn
  // from (k, p) and independent of the nodes' nugget.
  void realise_at(int64_t k, const double* x, const double* y, std::size_t n, double* out,
                  ParallelFor* par = nullptr) const;

  // Bytes the engine needs for one realisation besides the caller's buffer
  // (the line tables).
  std::size_t working_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The default number of lines per variable when the run file gives none:
// the smallest measured count at which the lines add no more to a
// realisation's variogram error than the ergodic fluctuation of an exact
// method (bench/bench_field_lines.cpp; the README gives the figures).
inline constexpr int64_t kDefaultLines = 500;

}  // namespace bandsim::field
