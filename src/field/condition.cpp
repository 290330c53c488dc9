// The conditioning of a field-engine run; see condition.hpp.
#include "condition.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>

#include "bandsim/field/runfile.hpp"

namespace bandsim::field {

namespace {

constexpr double kOnNode = 1e-9;  // of a cell: a location this close to a node's centre is on the node

// The nearest index of a centre along one axis, or -1 when the coordinate is
// not on one.
int64_t on_axis(double v, double origin, double cell, int64_t count) {
  const double t = (v - origin) / cell - 0.5;
  if (!(t > -1.0 && t < static_cast<double>(count))) return -1;
  const auto i = static_cast<int64_t>(std::llround(t));
  if (i < 0 || i >= count) return -1;
  const double centre = origin + (static_cast<double>(i) + 0.5) * cell;
  return std::abs(v - centre) <= kOnNode * std::abs(cell) ? i : -1;
}

// Work in pieces of this many nodes (or points).
constexpr std::size_t kPiece = 16384;

}  // namespace

int64_t node_at(const FieldGrid& g, double x, double y) {
  const int64_t c = on_axis(x, g.origin_x, g.cell_x, g.columns);
  const int64_t r = on_axis(y, g.origin_y, g.cell_y, g.rows);
  return c < 0 || r < 0 ? -1 : r * g.columns + c;
}

Conditioning::Conditioning(const FieldRun& run, std::vector<std::string>& warnings) : run_(run) {
  nvar_ = run.variables.size();
  if (!run.data) throw std::invalid_argument("a conditioned run needs [data]");
  samples_ = read_samples(run, warnings);
  if (run.points) points_ = read_points(run);
  const std::size_t ns = samples_.data.samples();

  // The normal scores of the variables with a transform.
  transforms_.resize(nvar_);
  for (std::size_t v = 0; v < nvar_; ++v) {
    const auto t = run.transforms.find(run.variables[v].name);
    if (t == run.transforms.end()) continue;
    std::vector<double>& z = samples_.data.values[v];
    try {
      transforms_[v].emplace(z, samples_.weights, t->second);
    } catch (const std::invalid_argument& e) {
      throw RunFileError(run_relative(run, run.data->file) + ": [transform." + run.variables[v].name +
                         "]: " + e.what());
    }
    for (double& x : z)
      if (std::isfinite(x)) x = transforms_[v]->forward(x);
  }

  // Where the unconditional field is taken: a node's value, or a location
  // of realise_at (one per distinct place).
  std::map<std::pair<double, double>, int64_t> place;
  sample_node_.assign(ns, -1);
  sample_loc_.assign(ns, -1);
  for (std::size_t s = 0; s < ns; ++s) {
    const double x = samples_.data.x[s], y = samples_.data.y[s];
    sample_node_[s] = node_at(run.grid, x, y);
    if (sample_node_[s] >= 0) continue;
    const auto [it, made] = place.emplace(std::make_pair(x, y), static_cast<int64_t>(loc_x_.size()));
    if (made) {
      loc_x_.push_back(x);
      loc_y_.push_back(y);
    }
    sample_loc_[s] = it->second;
  }
  const std::size_t np = points_.x.size();
  point_node_.assign(np, -1);
  point_loc_.assign(np, -1);
  point_row_.assign(np, -1);
  for (std::size_t p = 0; p < np; ++p) {
    const double x = points_.x[p], y = points_.y[p];
    point_node_[p] = node_at(run.grid, x, y);
    if (point_node_[p] >= 0) continue;
    const auto [it, made] = place.emplace(std::make_pair(x, y), static_cast<int64_t>(loc_x_.size()));
    if (made) {
      loc_x_.push_back(x);
      loc_y_.push_back(y);
    }
    point_loc_[p] = it->second;
    point_row_[p] = static_cast<int64_t>(off_points_++);
  }
}

std::size_t Conditioning::table_bytes() const {
  const auto nodes = static_cast<std::size_t>(run_.grid.nodes());
  std::size_t b = kriging::weight_table_bytes(run_.model, samples_.data, run_.kriging, nodes);
  if (off_points_ > 0) b += kriging::weight_table_bytes(run_.model, samples_.data, run_.kriging, off_points_);
  return b;
}

std::size_t Conditioning::bytes() const {
  const auto nodes = static_cast<std::size_t>(run_.grid.nodes());
  const std::size_t ns = samples_.data.samples();
  // While the weights are computed, the nodes' coordinates.
  std::size_t b = table_bytes() + 2 * nodes * sizeof(double);
  // The data (coordinates, values, weights, their places) and a batch's
  // values and residuals at them.
  b += ns * (4 + (3 + kBatch) * nvar_) * sizeof(double);
  // The points: per realisation in flight their values, and every value
  // kept for the quantiles.
  const auto n = static_cast<std::size_t>(std::max<int64_t>(run_.simulation.realisations, 1));
  b += points_.x.size() * nvar_ * (6 * sizeof(double) + n * sizeof(float));
  return b;
}

void Conditioning::prepare(ParallelFor* par) {
  const FieldGrid& g = run_.grid;
  const auto nodes = static_cast<std::size_t>(g.nodes());
  try {
    {
      std::vector<double> tx(nodes), ty(nodes);
      for (int64_t r = 0; r < g.rows; ++r)
        for (int64_t c = 0; c < g.columns; ++c) {
          const auto i = static_cast<std::size_t>(r * g.columns + c);
          tx[i] = g.x_of(c);
          ty[i] = g.y_of(r);
        }
      node_table_ = kriging::kriging_weights(run_.model, samples_.data, run_.kriging, tx, ty, par);
    }
    if (off_points_ > 0) {
      std::vector<double> tx(off_points_), ty(off_points_);
      for (std::size_t p = 0; p < points_.x.size(); ++p) {
        if (point_row_[p] < 0) continue;
        tx[static_cast<std::size_t>(point_row_[p])] = points_.x[p];
        ty[static_cast<std::size_t>(point_row_[p])] = points_.y[p];
      }
      point_table_ = kriging::kriging_weights(run_.model, samples_.data, run_.kriging, tx, ty, par);
    }
  } catch (const std::invalid_argument& e) {
    throw RunFileError(run_.path + ": [kriging]: " + e.what());
  }
  const std::size_t ns = samples_.data.samples();
  at_loc_.assign(nvar_ * loc_x_.size(), 0.0);
  residual_.assign(ns * nvar_, 0.0);
  residuals_.assign(ns * nvar_ * kBatch, 0.0);
  kriged_points_.assign(nvar_ * off_points_, 0.0);
  prepared_ = true;
}

void Conditioning::condition(const FieldEngine& engine, int64_t k, double* field, double* at_points, ParallelFor* par) {
  condition(engine, k, 1, &field, &at_points, par);
}

void Conditioning::condition(const FieldEngine& engine, int64_t k, std::size_t count, double* const* field,
                             double* const* at_points, ParallelFor* par) {
  if (!prepared_) throw std::logic_error("Conditioning::condition before prepare");
  if (count == 0) return;
  if (count > kBatch) throw std::logic_error("Conditioning::condition: a batch larger than kBatch");
  const auto nodes = static_cast<std::size_t>(run_.grid.nodes());
  const std::size_t nl = loc_x_.size();
  const std::size_t ns = samples_.data.samples();
  const std::size_t np = points_.x.size();

  // Each realisation's unconditional values at the data, and the residuals,
  // interleaved by realisation.
  for (std::size_t j = 0; j < count; ++j) {
    if (nl > 0) engine.realise_at(k + static_cast<int64_t>(j), loc_x_.data(), loc_y_.data(), nl, at_loc_.data(), par);
    const double* fj = field[j];
    for (std::size_t s = 0; s < ns; ++s)
      for (std::size_t v = 0; v < nvar_; ++v) {
        const double z = samples_.data.values[v][s];
        double r = 0.0;
        if (std::isfinite(z)) {
          const double u = sample_node_[s] >= 0 ? fj[v * nodes + static_cast<std::size_t>(sample_node_[s])]
                                                : at_loc_[v * nl + static_cast<std::size_t>(sample_loc_[s])];
          r = z - u;
        }
        residuals_[(s * nvar_ + v) * count + j] = r;
      }
    if (np == 0) continue;
    // The points off the nodes: their unconditional values and kriged
    // residuals (at the nodes they are taken after the back transform).
    if (off_points_ > 0) {
      for (std::size_t d = 0; d < ns * nvar_; ++d) residual_[d] = residuals_[d * count + j];
      kriging::apply(point_table_, residual_, kriged_points_, false, par);
    }
    for (std::size_t p = 0; p < np; ++p) {
      if (point_node_[p] >= 0) continue;
      for (std::size_t v = 0; v < nvar_; ++v) {
        const double x = at_loc_[v * nl + static_cast<std::size_t>(point_loc_[p])] +
                         kriged_points_[v * off_points_ + static_cast<std::size_t>(point_row_[p])];
        const transform::NormalScore* ns_v = transform_of(v);
        at_points[j][v * np + p] = ns_v == nullptr ? x : ns_v->back(x);
      }
    }
  }

  // The kriged residuals added at every node, then the back transform.
  kriging::apply_add(node_table_, std::span<const double>(residuals_.data(), ns * nvar_ * count), count, field, par);
  bool any = false;
  for (std::size_t v = 0; v < nvar_; ++v) any = any || transform_of(v) != nullptr;
  if (any) {
    const auto pieces = static_cast<int32_t>((nodes + kPiece - 1) / kPiece);
    auto back = [&](int32_t i) {
      const std::size_t b = static_cast<std::size_t>(i) * kPiece;
      const std::size_t e = std::min(nodes, b + kPiece);
      for (std::size_t j = 0; j < count; ++j)
        for (std::size_t v = 0; v < nvar_; ++v) {
          const transform::NormalScore* ns_v = transform_of(v);
          if (ns_v == nullptr) continue;
          double* f = field[j] + v * nodes;
          for (std::size_t q = b; q < e; ++q) f[q] = ns_v->back(f[q]);
        }
    };
    parallel_for(par, pieces, back);
  }

  // The points on nodes: the node's conditioned value.
  for (std::size_t j = 0; j < count && np > 0; ++j)
    for (std::size_t p = 0; p < np; ++p) {
      if (point_node_[p] < 0) continue;
      for (std::size_t v = 0; v < nvar_; ++v)
        at_points[j][v * np + p] = field[j][v * nodes + static_cast<std::size_t>(point_node_[p])];
    }
}

}  // namespace bandsim::field
