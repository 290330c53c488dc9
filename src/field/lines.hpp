// The lines of one factor of one structure in one realisation: a frequency
// (in the grid's coordinates) and a phase per line.
//
// The lines of a factor follow a quasi-random (R3 Kronecker) sequence in
// three dimensions, randomly shifted: two coordinates give the direction on
// the upper half of the unit sphere (evenly spread), the third the length
// |w| through the quantile of the structure's radial law. Every line's
// frequency then has exactly the structure's spectral measure, and together
// they cover it far more evenly than independent draws, which halves what
// the lines add to a realisation's variogram error. The set is turned by a
// uniform random rotation, and shifted, afresh for every (realisation,
// structure, factor); the phase of each line is uniform on [0, 2 pi). All
// of it is drawn from (seed, realisation, structure, factor, line).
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
};

LinePlan make_line_plan(const models::Structure& s, int index, int64_t lines);

struct LineSet {
  std::vector<double> wx, wy, phase;  // per line; the value is cos(wx x + wy y + phase)
};

// The lines of factor f of plan's structure in realisation k.
void make_lines(uint64_t seed, int64_t k, const LinePlan& plan, int f, LineSet& out);

}  // namespace bandsim::field
