// The realisations' statistics against the model: over 200 realisations on
// a small grid, the mean experimental direct and cross variograms in four
// directions at lags up to 1.5 ranges lie within 3 standard errors (from the
// realisations' spread) of the model; the values at a node are Gaussian; the
// correlation of the variables at a node is the model's. Each check is also
// run against a model changed by 10 % in one range or one sill, which it
// must reject: that shows its power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/models/structure.hpp"

namespace bandsim::field {
namespace {

using models::Shape;
using models::Structure;

constexpr int kSide = 64;
constexpr int kRealisations = 200;

FieldRun small_run(std::vector<Structure> structures, int nvar, uint64_t seed) {
  FieldRun run;
  run.grid.columns = kSide;
  run.grid.rows = kSide;
  run.grid.cell_x = run.grid.cell_y = 1.0;
  for (int v = 0; v < nvar; ++v) run.variables.push_back({std::string(1, static_cast<char>('a' + v)), "", 0.0});
  run.model.nvar = nvar;
  run.model.structures = std::move(structures);
  run.simulation.seed = seed;
  return run;
}

// Every realisation of a run, [realisation][variable][row][column].
std::vector<double> simulate(const FieldRun& run, int n) {
  const FieldEngine engine(run);
  WorkerPool pool(4);
  const std::size_t per = engine.values_per_realisation();
  std::vector<double> all(per * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) engine.realise(k + 1, all.data() + per * static_cast<std::size_t>(k), &pool);
  return all;
}

struct Direction {
  int dx, dy;
  const char* name;
};
constexpr Direction kDirections[] = {{1, 0, "E"}, {0, 1, "N"}, {1, 1, "NE"}, {-1, 1, "NW"}};

// |mean - model| / standard error for every direction, lag up to max_lag (in
// distance) and pair of variables (i <= j), for the experimental
// (cross-)variogram of each realisation; where names the worst.
std::vector<double> variogram_z(const std::vector<double>& all, int nvar, int n, const models::Model& model,
                                double max_lag, std::string* where) {
  std::vector<double> zs;
  const std::size_t plane = static_cast<std::size_t>(kSide) * kSide;
  const std::size_t per = plane * static_cast<std::size_t>(nvar);
  double worst = 0.0;
  for (const Direction& d : kDirections) {
    const double step = std::hypot(d.dx, d.dy);
    for (int s = 1; s * step <= max_lag + 1e-9; ++s) {
      const int hx = s * d.dx, hy = s * d.dy;
      for (int i = 0; i < nvar; ++i)
        for (int j = i; j < nvar; ++j) {
          double sum = 0.0, sum2 = 0.0;
          for (int k = 0; k < n; ++k) {
            const double* zi = all.data() + per * static_cast<std::size_t>(k) + plane * static_cast<std::size_t>(i);
            const double* zj = all.data() + per * static_cast<std::size_t>(k) + plane * static_cast<std::size_t>(j);
            double g = 0.0;
            int pairs = 0;
            for (int r = 0; r < kSide; ++r) {
              if (r + hy < 0 || r + hy >= kSide) continue;
              for (int c = std::max(0, -hx); c < std::min(kSide, kSide - hx); ++c) {
                const std::size_t a = static_cast<std::size_t>(r * kSide + c);
                const std::size_t b = static_cast<std::size_t>((r + hy) * kSide + c + hx);
                g += (zi[b] - zi[a]) * (zj[b] - zj[a]);
                ++pairs;
              }
            }
            g /= 2.0 * pairs;
            sum += g;
            sum2 += g * g;
          }
          const double mean = sum / n;
          const double se = std::sqrt((sum2 / n - mean * mean) / (n - 1));
          const double z = std::fabs(mean - model.variogram(i, j, hx, hy)) / se;
          zs.push_back(z);
          if (z > worst) {
            worst = z;
            if (where != nullptr) {
              std::ostringstream o;
              o << d.name << " lag " << s << " variables " << i + 1 << "," << j + 1 << " (z " << z << ")";
              *where = o.str();
            }
          }
        }
    }
  }
  return zs;
}

// The upper a/2 point of the standard normal.
double normal_point(double a) {
  double lo = 0.0, hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > a / 2.0 ? lo : hi) = mid;
  }
  return lo;
}

// The model is consistent with m comparisons z when they lie within 3
// standard errors, except that up to max(1, m / 100) may lie beyond (a correct
// model leaves 0.27 % there), and none beyond the Bonferroni bound of a 1 %
// family-wise error: many correlated comparisons at a fixed 3 would reject a
// correct model in about half of all seeds.
bool consistent(const std::vector<double>& zs, std::string* why = nullptr) {
  const double bound = normal_point(0.01 / static_cast<double>(zs.size()));
  const auto beyond = static_cast<std::size_t>(std::count_if(zs.begin(), zs.end(), [](double z) { return z > 3.0; }));
  const double worst = *std::max_element(zs.begin(), zs.end());
  if (why != nullptr) {
    std::ostringstream o;
    o << beyond << " of " << zs.size() << " beyond 3 SE, the worst at " << worst << " SE (bound " << bound << ")";
    *why = o.str();
  }
  return beyond <= std::max<std::size_t>(1, zs.size() / 100) && worst <= bound;
}

struct ModelCase {
  const char* name;
  Structure structure;
};

// Every shape with geometric anisotropy: major range 12 cells at azimuth 30,
// minor 8 (the Gaussian and the Matern at a scale of a third of that).
std::vector<ModelCase> shape_cases() {
  return {{"spherical", {Shape::spherical, {12.0, 8.0, 30.0}, 0.5, {1.0}}},
          {"exponential", {Shape::exponential, {4.0, 8.0 / 3.0, 30.0}, 0.5, {1.0}}},
          {"gaussian", {Shape::gaussian, {6.0, 4.0, 30.0}, 0.5, {1.0}}},
          {"cubic", {Shape::cubic, {12.0, 8.0, 30.0}, 0.5, {1.0}}},
          {"matern", {Shape::matern, {3.0, 2.0, 30.0}, 1.5, {1.0}}}};
}

// The lag up to which variograms are compared: 1.5 times the distance at
// which the correlation along the major axis falls below 0.05 (the range of
// the spherical and cubic).
double compared_lag(const Structure& s) {
  double h = 0.0;
  while (h < 40.0 && models::correlation(s.shape, h / s.geometry.range, s.nu) > 0.05) h += 0.25;
  return std::min(1.5 * h, 24.0);
}

TEST(FieldStatistics, VariogramsOfEveryShapeAreTheModel) {
  for (const ModelCase& mc : shape_cases()) {
    const FieldRun run = small_run({mc.structure}, 1, 17);
    const std::vector<double> all = simulate(run, kRealisations);
    const double lag = compared_lag(mc.structure);
    std::string where, why;
    EXPECT_TRUE(consistent(variogram_z(all, 1, kRealisations, run.model, lag, &where), &why))
        << mc.name << ": " << why << ", at " << where;
    // A range 10 % longer, and a sill 10 % larger, are rejected.
    models::Model longer = run.model;
    longer.structures[0].geometry.range *= 1.1;
    EXPECT_FALSE(consistent(variogram_z(all, 1, kRealisations, longer, lag, nullptr))) << mc.name << " range +10 %";
    models::Model higher = run.model;
    higher.structures[0].sill[0] *= 1.1;
    EXPECT_FALSE(consistent(variogram_z(all, 1, kRealisations, higher, lag, nullptr))) << mc.name << " sill +10 %";
  }
}

// Three variables: a nugget, a spherical and an exponential with different
// anisotropies, each with a full sill matrix.
FieldRun lmc_run(uint64_t seed) {
  return small_run(
      {{Shape::nugget, {}, 0.5, {0.10, 0.02, 0.00, 0.02, 0.20, 0.05, 0.00, 0.05, 0.15}},
       {Shape::spherical, {12.0, 6.0, 45.0}, 0.5, {0.60, 0.30, -0.20, 0.30, 0.50, 0.10, -0.20, 0.10, 0.40}},
       {Shape::exponential, {3.0, 2.0, 120.0}, 0.5, {0.30, 0.15, 0.10, 0.15, 0.30, 0.05, 0.10, 0.05, 0.45}}},
      3, seed);
}

TEST(FieldStatistics, DirectAndCrossVariogramsOfAnLmcAreTheModel) {
  const FieldRun run = lmc_run(23);
  const std::vector<double> all = simulate(run, kRealisations);
  std::string where, why;
  EXPECT_TRUE(consistent(variogram_z(all, 3, kRealisations, run.model, 18.0, &where), &why)) << why << ", at " << where;
  // A cross sill 10 % larger (the matrix stays positive definite), and the
  // minor range of the spherical 10 % longer, are rejected.
  models::Model cross = run.model;
  cross.structures[1].sill[1] *= 1.1;
  cross.structures[1].sill[3] *= 1.1;
  EXPECT_FALSE(consistent(variogram_z(all, 3, kRealisations, cross, 18.0, nullptr))) << "cross sill +10 %";
  models::Model minor = run.model;
  minor.structures[1].geometry.range_minor *= 1.1;
  EXPECT_FALSE(consistent(variogram_z(all, 3, kRealisations, minor, 18.0, nullptr))) << "minor range +10 %";
}

// Kolmogorov-Smirnov distance of x from N(mean, sd^2).
double ks_distance(std::vector<double> x, double mean, double sd) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = 0.5 * std::erfc(-(x[i] - mean) / (sd * std::sqrt(2.0)));
    d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  return d;
}

// Nine nodes 20 cells apart (beyond every range), so their values are
// independent draws.
std::vector<std::size_t> spread_nodes() {
  std::vector<std::size_t> nodes;
  for (int r : {10, 30, 50})
    for (int c : {10, 30, 50}) nodes.push_back(static_cast<std::size_t>(r * kSide + c));
  return nodes;
}

TEST(FieldStatistics, NodeValuesAreGaussianAndCorrelatedAsTheModelSays) {
  const FieldRun run = lmc_run(29);
  const int n = 400;
  const std::vector<double> all = simulate(run, n);
  const std::size_t plane = static_cast<std::size_t>(kSide) * kSide;
  std::vector<std::vector<double>> at(3);
  for (int k = 0; k < n; ++k)
    for (std::size_t node : spread_nodes())
      for (std::size_t v = 0; v < 3; ++v) at[v].push_back(all[(static_cast<std::size_t>(k) * 3 + v) * plane + node]);
  const double m = static_cast<double>(at[0].size());
  // Kolmogorov-Smirnov at the 0.1 % level, at nine independent nodes.
  for (int v = 0; v < 3; ++v)
    EXPECT_LT(ks_distance(at[static_cast<std::size_t>(v)], 0.0, std::sqrt(run.model.sill(v, v))), 1.95 / std::sqrt(m))
        << "variable " << v + 1;
  // The covariance of the variables at a node: per realisation the mean of
  // z_i z_j over every node (the means are 0), then its mean over the
  // realisations within 3 standard errors of C_ij(0); so is their correlation.
  // A cross sill of the spherical 10 % larger is rejected.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      double sum = 0.0, sum2 = 0.0;
      for (int k = 0; k < n; ++k) {
        const double* zi = all.data() + (static_cast<std::size_t>(k) * 3 + static_cast<std::size_t>(i)) * plane;
        const double* zj = all.data() + (static_cast<std::size_t>(k) * 3 + static_cast<std::size_t>(j)) * plane;
        double c = 0.0;
        for (std::size_t p = 0; p < plane; ++p) c += zi[p] * zj[p];
        c /= static_cast<double>(plane);
        sum += c;
        sum2 += c * c;
      }
      const double mean = sum / n;
      const double se = std::sqrt((sum2 / n - mean * mean) / (n - 1));
      const double want = run.model.sill(i, j);
      EXPECT_LE(std::fabs(mean - want), 3.0 * se) << i + 1 << "," << j + 1 << ": " << mean << " for " << want;
      if (i != j) {
        const double off = want + 0.1 * run.model.structures[1].sill[static_cast<std::size_t>(i * 3 + j)];
        EXPECT_GT(std::fabs(mean - off), 3.0 * se) << i + 1 << "," << j + 1 << " cross sill +10 %";
      }
    }
}

TEST(FieldStatistics, TooFewLinesAreNotGaussian) {
  // The power of the normality check: one line per structure gives a
  // cosine of a uniform phase at every node, far from Gaussian.
  FieldRun run = small_run({shape_cases()[0].structure}, 1, 31);
  run.simulation.lines = 1;
  const std::vector<double> all = simulate(run, 400);
  std::vector<double> at;
  const std::size_t plane = static_cast<std::size_t>(kSide) * kSide;
  for (int k = 0; k < 400; ++k)
    for (std::size_t node : spread_nodes()) at.push_back(all[static_cast<std::size_t>(k) * plane + node]);
  EXPECT_GT(ks_distance(at, 0.0, 1.0), 1.95 / std::sqrt(static_cast<double>(at.size())));
}

}  // namespace
}  // namespace bandsim::field
