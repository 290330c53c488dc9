// The lines of one factor of one structure in one realisation: a frequency
// (in the grid's coordinates) and a phase per line.
//
// The directions are a Fibonacci set on the upper half of the unit sphere,
// turned by a uniform random rotation drawn afresh for every (realisation,
// structure, factor). The lengths |w| are stratified: line l takes the
// stratum pi(l) of a uniform random permutation pi, u = (pi(l) + v) / L with
// v uniform, and |w| = the u-quantile of the structure's radial law. Every
// line's frequency then has exactly the structure's spectral measure, and
// the lines together cover it more evenly than independent draws. The phase
// is uniform on [0, 2 pi). Everything is drawn from (seed, realisation,
// structure, factor, line).
#pragma once

#include <cstdint>
#include <vector>

#include "bandsim/models/structure.hpp"
#include "spectral.hpp"

namespace bandsim::field {

// What a non-nugget structure needs to make its lines.
struct LinePlan {
  int structure = 0;  // index in the model (the counter's structure word)
  int64_t lines = 0;  // per factor
  const RadialSampler* radial = nullptr;
  // The reduced coordinates of a separation (dx, dy): (a . d, b . d).
  double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
  std::vector<double> directions;  // 3 x lines, the unturned Fibonacci set
};

LinePlan make_line_plan(const models::Structure& s, int index, int64_t lines);

struct LineSet {
  std::vector<double> wx, wy, phase;  // per line; the value is cos(wx x + wy y + phase)
};

// The lines of factor f of plan's structure in realisation k.
void make_lines(uint64_t seed, int64_t k, const LinePlan& plan, int f, LineSet& out);

}  // namespace bandsim::field
