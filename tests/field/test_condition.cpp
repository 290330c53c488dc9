// The conditioned field engine against kriging. Over 1000 realisations on
// a small grid, with one variable and with two (an LMC with a nugget), at
// every node: the E-type lies within 4 Monte-Carlo standard errors of the
// simple-kriging estimate, and the conditional variance within 5 standard
// errors of the simple-kriging variance; the pooled variance ratio over
// the nodes, with its standard error taken from its spread over the
// realisations, rejects a model 10 % off in sill or range.
// A sample on a node's centre is reproduced there in every realisation
// (with and without a nugget, with and without a normal-score transform:
// the transform's round trip); a variable missing at a sample conditions
// only the others.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bandsim/driver/pool.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/simulate.hpp"
#include "bandsim/kriging/kriging.hpp"
#include "bandsim/models/structure.hpp"
#include "condition.hpp"

namespace bandsim::field {
namespace {

namespace fs = std::filesystem;
using models::Shape;
using models::Structure;

// A folder of its own for a test's files, removed at the end.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

struct Sample {
  double x, y;
  std::vector<std::string> values;  // per variable; "" or "NA": missing
};

// A run of nvar variables a, b on a side x side grid of unit cells with its
// origin at (100, 200), conditioned on samples written to dir/samples.csv.
FieldRun conditioned_run(const fs::path& dir, int side, std::vector<Structure> structures, int nvar,
                         const std::vector<Sample>& samples, kriging::Type type) {
  FieldRun run;
  run.path = (dir / "run.toml").string();
  run.grid.columns = side;
  run.grid.rows = side;
  run.grid.origin_x = 100.0;
  run.grid.origin_y = 200.0;
  const double means[] = {0.5, 2.0};
  for (int v = 0; v < nvar; ++v) run.variables.push_back({std::string(1, static_cast<char>('a' + v)), "", means[v]});
  run.model.nvar = nvar;
  run.model.structures = std::move(structures);
  run.simulation.seed = 11;
  run.simulation.lines = 500;
  FieldData d;
  d.file = "samples.csv";
  d.x = "east";
  d.y = "north";
  std::ofstream f(dir / "samples.csv");
  f << "east,north";
  for (int v = 0; v < nvar; ++v) {
    const std::string name(1, static_cast<char>('a' + v));
    d.columns.emplace_back(name, "v_" + name);
    f << ",v_" << name;
  }
  f << "\n";
  char buf[64];
  for (const Sample& s : samples) {
    std::snprintf(buf, sizeof buf, "%.17g,%.17g", s.x, s.y);
    f << buf;
    for (const std::string& v : s.values) f << "," << v;
    f << "\n";
  }
  run.data = d;
  run.kriging.type = type;
  run.kriging.neighbourhood.unique = true;
  if (type == kriging::Type::simple)
    for (const FieldVariable& v : run.variables) run.kriging.means.push_back(v.mean);
  return run;
}

Structure structure(Shape shape, double range, std::vector<double> sill) {
  Structure s;
  s.shape = shape;
  s.geometry = {range, range, 0.0};
  s.sill = std::move(sill);
  return s;
}

// Realisations first .. first + n - 1 conditioned, [realisation][variable][node].
std::vector<double> conditioned(const FieldRun& run, Conditioning& c, int n, ParallelFor* par) {
  const FieldEngine engine(run);
  const std::size_t per = engine.values_per_realisation();
  std::vector<double> all(per * static_cast<std::size_t>(n));
  std::vector<double> points(c.points() * run.variables.size());
  for (int k = 0; k < n; ++k) {
    double* f = all.data() + per * static_cast<std::size_t>(k);
    engine.realise(k + 1, f, par);
    c.condition(engine, k + 1, f, points.data(), par);
  }
  return all;
}

// The data as a value set [sample * nvar + variable] (missing: 0, unused).
std::vector<double> value_set(const kriging::Data& d, int nvar) {
  std::vector<double> out(d.samples() * static_cast<std::size_t>(nvar), 0.0);
  for (std::size_t s = 0; s < d.samples(); ++s)
    for (int v = 0; v < nvar; ++v) {
      const double x = d.values[static_cast<std::size_t>(v)][s];
      if (std::isfinite(x)) out[s * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(v)] = x;
    }
  return out;
}

// ---- the ensemble against simple kriging ------------------------------------------------------------------

constexpr int kSide = 16;
constexpr int kN = 1000;

const std::vector<Sample>& kriging_samples() {
  // Off the nodes, inside and around the grid (100..116, 200..216).
  static const std::vector<Sample> s = {
      {102.3, 203.7, {"1.2", "3.1"}},  {112.1, 204.4, {"-0.6", "1.1"}}, {107.7, 208.2, {"0.9", "2.4"}},
      {103.1, 212.9, {"-1.1", "0.2"}}, {113.6, 213.2, {"2.0", "NA"}},   {108.5, 201.2, {"NA", "2.9"}},
      {118.2, 209.0, {"0.1", "1.8"}},  {98.6, 206.6, {"0.7", "2.2"}},
  };
  return s;
}

std::vector<Structure> kriging_model(int nvar, double sill_factor, double range_factor) {
  const double f = sill_factor;
  if (nvar == 1) return {structure(Shape::spherical, 8.0 * range_factor, {1.0 * f})};
  return {structure(Shape::nugget, 0.0, {0.1 * f, 0.0, 0.0, 0.05 * f}),
          structure(Shape::spherical, 8.0 * range_factor, {1.0 * f, 0.6 * f, 0.6 * f, 1.5 * f})};
}

struct KrigingCase {
  int nvar;
};

class ConditionedEnsemble : public ::testing::TestWithParam<KrigingCase> {};

TEST_P(ConditionedEnsemble, EtypeAndVarianceAreSimpleKrigings) {
  const int nvar = GetParam().nvar;
  const auto nv = static_cast<std::size_t>(nvar);
  TempDir dir("condition-ensemble");
  std::vector<Sample> samples = kriging_samples();
  if (nvar == 1)
    for (Sample& s : samples) s.values.resize(1);
  std::erase_if(samples, [](const Sample& s) { return s.values[0] == "NA" && s.values.size() == 1; });
  const FieldRun run =
      conditioned_run(dir.path, kSide, kriging_model(nvar, 1.0, 1.0), nvar, samples, kriging::Type::simple);
  WorkerPool pool(4);
  std::vector<std::string> warnings;
  Conditioning c(run, warnings);
  c.prepare(&pool);
  const std::vector<double> all = conditioned(run, c, kN, &pool);
  const std::size_t nodes = static_cast<std::size_t>(kSide) * kSide;
  const std::size_t per = nv * nodes;

  // The E-type and the variance about it (divided by N - 1) at every node.
  std::vector<double> etype(per, 0.0), var(per, 0.0);
  for (int k = 0; k < kN; ++k)
    for (std::size_t i = 0; i < per; ++i) etype[i] += all[static_cast<std::size_t>(k) * per + i];
  for (double& e : etype) e /= kN;
  for (int k = 0; k < kN; ++k)
    for (std::size_t i = 0; i < per; ++i) {
      const double d = all[static_cast<std::size_t>(k) * per + i] - etype[i];
      var[i] += d * d;
    }
  for (double& v : var) v /= kN - 1;
  // The standard error of each variance, from the spread of the squared
  // deviations over the realisations: a realisation is a finite sum of
  // lines, Gaussian only nearly, and this spread was measured to differ from
  // the chi-square law's sqrt(2 / (N - 1)) sigma^2 by up to 30 % either way
  // at a node.
  std::vector<double> var_se(per, 0.0);
  for (int k = 0; k < kN; ++k)
    for (std::size_t i = 0; i < per; ++i) {
      const double d = all[static_cast<std::size_t>(k) * per + i] - etype[i];
      var_se[i] += (d * d - var[i]) * (d * d - var[i]);
    }
  for (double& v : var_se) v = std::sqrt(v / (kN - 1) / kN);

  // Simple kriging of the data (the estimate with its constant) with a
  // model: the estimate and the variance at every node.
  const kriging::Data& data = c.samples().data;
  std::vector<double> tx(nodes), ty(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    tx[i] = run.grid.x_of(static_cast<int64_t>(i) % kSide);
    ty[i] = run.grid.y_of(static_cast<int64_t>(i) / kSide);
  }
  const auto krige = [&](double sill_factor, double range_factor, std::vector<double>& estimate,
                         std::vector<double>& variance) {
    models::Model m = run.model;
    m.structures = kriging_model(nvar, sill_factor, range_factor);
    const kriging::WeightTable t = kriging::kriging_weights(m, data, run.kriging, tx, ty, &pool);
    estimate.assign(per, 0.0);
    kriging::apply(t, value_set(data, nvar), estimate, true, &pool);
    variance.assign(per, 0.0);
    for (std::size_t v = 0; v < nv; ++v)
      for (std::size_t i = 0; i < nodes; ++i) variance[v * nodes + i] = t.variance[i * nv + v];
  };

  // E-type: |E-type - estimate| <= 4 sqrt(variance / N) at every node. (A
  // false alarm at a node has probability 6e-5.)
  const auto etype_fails = [&](const std::vector<double>& est, const std::vector<double>& sk) {
    int fails = 0;
    for (std::size_t i = 0; i < per; ++i)
      if (std::abs(etype[i] - est[i]) > 4.0 * std::sqrt(std::max(sk[i], 0.0) / kN) + 1e-9) ++fails;
    return fails;
  };
  // Variance, node by node: within 5 standard errors (Bonferroni over the
  // nodes: a false alarm anywhere has probability below 3e-4).
  const auto variance_fails = [&](const std::vector<double>& sk) {
    int fails = 0;
    for (std::size_t i = 0; i < per; ++i)
      if (std::abs(var[i] - sk[i]) > 5.0 * var_se[i] + 1e-9) ++fails;
    return fails;
  };
  // Variance, pooled: T_k, the mean over the nodes of (x - E-type)^2 /
  // sigma^2 in realisation k, averages (N - 1) / N; its standard error is
  // that of the mean of N independent T_k (whatever the nodes' correlation).
  const auto pooled_z = [&](const std::vector<double>& sk) {
    std::vector<double> t(kN, 0.0);
    for (int k = 0; k < kN; ++k) {
      int used = 0;
      for (std::size_t i = 0; i < per; ++i) {
        if (sk[i] < 1e-6) continue;
        const double d = all[static_cast<std::size_t>(k) * per + i] - etype[i];
        t[static_cast<std::size_t>(k)] += d * d / sk[i];
        ++used;
      }
      t[static_cast<std::size_t>(k)] /= used;
    }
    double mean = 0.0, m2 = 0.0;
    for (const double x : t) mean += x / kN;
    for (const double x : t) m2 += (x - mean) * (x - mean);
    const double se = std::sqrt(m2 / (kN - 1) / kN);
    return (mean - static_cast<double>(kN - 1) / kN) / se;
  };

  std::vector<double> est, sk;
  krige(1.0, 1.0, est, sk);
  EXPECT_EQ(etype_fails(est, sk), 0);
  EXPECT_EQ(variance_fails(sk), 0);
  EXPECT_LT(std::abs(pooled_z(sk)), 4.0);
  // Power: the kriging variances of a model 10 % off in sill or in range
  // are told apart, and so is the estimate of a range 10 % longer.
  for (const auto& [sill, range] :
       {std::pair{1.1, 1.0}, std::pair{1.0 / 1.1, 1.0}, std::pair{1.0, 1.1}, std::pair{1.0, 1.0 / 1.1}}) {
    std::vector<double> est_off, sk_off;
    krige(sill, range, est_off, sk_off);
    EXPECT_TRUE(variance_fails(sk_off) > 0 || std::abs(pooled_z(sk_off)) >= 4.0)
        << "sill x " << sill << ", range x " << range << ": pooled z " << pooled_z(sk_off);
    if (range > 1.0) {
      EXPECT_GT(etype_fails(est_off, sk_off), 0) << "range x " << range;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, ConditionedEnsemble, ::testing::Values(KrigingCase{1}, KrigingCase{2}),
                         [](const auto& p) { return std::to_string(p.param.nvar) + "var"; });

// ---- samples on nodes ---------------------------------------------------------------------------------------------

// Three samples on node centres (x = 100 + column + 0.5), two off the nodes.
const std::vector<Sample>& node_samples() {
  static const std::vector<Sample> s = {{103.5, 204.5, {"2.5"}},
                                        {110.5, 211.5, {"0.7"}},
                                        {106.5, 207.5, {"6.1"}},
                                        {108.2, 203.3, {"1.4"}},
                                        {101.7, 212.6, {"3.3"}}};
  return s;
}

struct NodeCase {
  const char* name;
  double nugget;
  bool transform;
};

class SampleOnNode : public ::testing::TestWithParam<NodeCase> {};

// Reproduced at its node in every realisation, to rounding; with a
// transform that is also the normal-score round trip (the sample, its
// score, the conditioned score, its back transform).
TEST_P(SampleOnNode, IsReproducedThereInEveryRealisation) {
  const NodeCase& nc = GetParam();
  TempDir dir("condition-node");
  std::vector<Structure> model{structure(Shape::spherical, 6.0, {1.0 - nc.nugget})};
  if (nc.nugget > 0.0) model.push_back(structure(Shape::nugget, 0.0, {nc.nugget}));
  FieldRun run = conditioned_run(dir.path, 16, model, 1, node_samples(), kriging::Type::ordinary);
  run.variables[0].mean = 0.0;
  if (nc.transform) run.transforms["a"] = transform::NormalScoreSpec{0.0, 12.0};
  WorkerPool pool(3);
  std::vector<std::string> warnings;
  Conditioning c(run, warnings);
  c.prepare(&pool);
  ASSERT_EQ(c.transform_of(0) != nullptr, nc.transform);
  constexpr int kRuns = 30;
  const std::vector<double> all = conditioned(run, c, kRuns, &pool);
  const std::size_t nodes = 16 * 16;
  double spread = 0.0;  // of the node beside the first sample, to show the rest is random
  for (int k = 0; k < kRuns; ++k) {
    const double* f = all.data() + nodes * static_cast<std::size_t>(k);
    for (std::size_t s = 0; s < 3; ++s) {
      const Sample& smp = node_samples()[s];
      const int64_t node = node_at(run.grid, smp.x, smp.y);
      ASSERT_GE(node, 0);
      const double want = std::stod(smp.values[0]);
      EXPECT_NEAR(f[node], want, 1e-9 * std::max(1.0, std::abs(want))) << "realisation " << k + 1 << ", sample " << s;
    }
    const double d = f[node_at(run.grid, 104.5, 204.5)] - all[node_at(run.grid, 104.5, 204.5)];
    spread = std::max(spread, std::abs(d));
    if (nc.transform) {
      for (std::size_t i = 0; i < nodes; ++i) ASSERT_TRUE(f[i] >= 0.0 && f[i] <= 12.0) << f[i];
    }
  }
  EXPECT_GT(spread, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleOnNode,
                         ::testing::Values(NodeCase{"plain", 0.0, false}, NodeCase{"nugget", 0.3, false},
                                           NodeCase{"transform", 0.0, true}, NodeCase{"nugget_transform", 0.3, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- heterotopic data ----------------------------------------------------------------------------------------------

// Sample A on a node has a only, sample B on another node b only: each is
// reproduced for its own variable and leaves the other free; and without a
// cross-covariance, A changes nothing of b anywhere.
TEST(HeterotopicData, AVariableMissingAtASampleConditionsOnlyTheOthers) {
  const std::vector<Sample> samples = {{103.5, 204.5, {"1.5", "NA"}},    // A
                                       {110.5, 211.5, {"", "3.5"}},      // B
                                       {107.3, 207.9, {"0.2", "1.1"}}};  // both, off the nodes
  const int64_t node_a = 4 * 16 + 3, node_b = 11 * 16 + 10;
  WorkerPool pool(2);
  constexpr int kRuns = 40;
  const std::size_t nodes = 16 * 16;
  for (const double cross : {0.7, 0.0}) {
    TempDir dir("condition-heterotopic");
    const std::vector<Structure> model{structure(Shape::spherical, 8.0, {1.0, cross, cross, 1.0})};
    const FieldRun run = conditioned_run(dir.path, 16, model, 2, samples, kriging::Type::simple);
    std::vector<std::string> warnings;
    Conditioning c(run, warnings);
    c.prepare(&pool);
    const std::vector<double> all = conditioned(run, c, kRuns, &pool);
    double free_b = 0.0, free_a = 0.0;
    for (int k = 0; k < kRuns; ++k) {
      const double* f = all.data() + 2 * nodes * static_cast<std::size_t>(k);
      EXPECT_NEAR(f[node_a], 1.5, 1e-9);
      EXPECT_NEAR(f[nodes + node_b], 3.5, 1e-9);
      free_b = std::max(free_b, std::abs(f[nodes + node_a] - all[nodes + node_a]));
      free_a = std::max(free_a, std::abs(f[node_b] - all[node_b]));
    }
    EXPECT_GT(free_a, 0.1) << "cross " << cross;
    EXPECT_GT(free_b, 0.1) << "cross " << cross;
    if (cross != 0.0) continue;
    // Without A: b is the same at every node of every realisation.
    TempDir dir2("condition-heterotopic-b");
    const FieldRun run2 = conditioned_run(dir2.path, 16, model, 2, {samples[1], samples[2]}, kriging::Type::simple);
    Conditioning c2(run2, warnings);
    c2.prepare(&pool);
    const std::vector<double> all2 = conditioned(run2, c2, kRuns, &pool);
    double worst = 0.0;
    for (int k = 0; k < kRuns; ++k)
      for (std::size_t i = 0; i < nodes; ++i) {
        const std::size_t at = (2 * static_cast<std::size_t>(k) + 1) * nodes + i;
        worst = std::max(worst, std::abs(all[at] - all2[at]));
      }
    EXPECT_LT(worst, 1e-9);
  }
}

// ---- batches -----------------------------------------------------------------------------------------------------

// Realisations conditioned several at a time (batches of 1 to kBatch, with
// a remainder) are the same bytes as one at a time, at the nodes and at the
// points on and off the nodes, with a transform and heterotopic data.
TEST(ConditionedBatches, AreTheSameBytesAsOneAtATime) {
  TempDir dir("condition-batches");
  const std::vector<Sample> samples = {{103.5, 204.5, {"1.5", "NA"}},
                                       {110.2, 211.7, {"", "3.5"}},
                                       {107.3, 207.9, {"0.2", "1.1"}},
                                       {98.1, 214.6, {"2.4", "0.4"}},
                                       {113.9, 201.3, {"0.9", "2.2"}}};
  const std::vector<Structure> model{structure(Shape::spherical, 8.0, {1.0, 0.5, 0.5, 1.0}),
                                     structure(Shape::nugget, 0.0, {0.1, 0.0, 0.0, 0.2})};
  FieldRun run = conditioned_run(dir.path, 16, model, 2, samples, kriging::Type::ordinary);
  run.variables[0].mean = 0.0;
  run.transforms["a"] = transform::NormalScoreSpec{0.0, 12.0};
  {
    std::ofstream f(dir.path / "points.csv");
    f << "east,north\n104.5,205.5\n109.25,203.75\n103.5,204.5\n120.0,190.0\n";
  }
  run.points = FieldPoints{"points.csv", "east", "north"};
  WorkerPool pool(3);
  std::vector<std::string> warnings;
  Conditioning c(run, warnings);
  c.prepare(&pool);
  ASSERT_EQ(c.points(), 4u);
  const FieldEngine engine(run);
  const std::size_t per = engine.values_per_realisation(), pp = c.points() * 2;
  constexpr int kRuns = 2 * static_cast<int>(Conditioning::kBatch) + 1;
  std::vector<double> one(per * kRuns), one_points(pp * kRuns);
  for (int k = 0; k < kRuns; ++k) {
    double* f = one.data() + per * static_cast<std::size_t>(k);
    engine.realise(k + 1, f, &pool);
    c.condition(engine, k + 1, f, one_points.data() + pp * static_cast<std::size_t>(k), &pool);
  }
  for (std::size_t batch = 1; batch <= Conditioning::kBatch; ++batch) {
    std::vector<double> all(per * kRuns), all_points(pp * kRuns);
    for (int k0 = 0; k0 < kRuns; k0 += static_cast<int>(batch)) {
      const std::size_t b = std::min<std::size_t>(batch, static_cast<std::size_t>(kRuns - k0));
      std::vector<double*> fields, points;
      for (std::size_t j = 0; j < b; ++j) {
        const std::size_t k = static_cast<std::size_t>(k0) + j;
        fields.push_back(all.data() + per * k);
        points.push_back(all_points.data() + pp * k);
        engine.realise(static_cast<int64_t>(k) + 1, fields.back(), nullptr);
      }
      c.condition(engine, k0 + 1, b, fields.data(), points.data(), batch % 2 == 0 ? &pool : nullptr);
    }
    EXPECT_EQ(0, std::memcmp(one.data(), all.data(), one.size() * sizeof(double))) << "batches of " << batch;
    EXPECT_EQ(0, std::memcmp(one_points.data(), all_points.data(), one_points.size() * sizeof(double)))
        << "batches of " << batch;
  }
  // The sample on a node is still reproduced, and the realisations differ.
  EXPECT_NEAR(one[node_at(run.grid, 103.5, 204.5)], 1.5, 1e-9);
  EXPECT_NE(one[node_at(run.grid, 104.5, 205.5)], one[per + node_at(run.grid, 104.5, 205.5)]);
}

// ---- memory
// ----------------------------------------------------------------------------------------------------------

// A weight table beyond the machine's memory (10^8 nodes, 200 samples in a
// unique neighbourhood: 2.4 TB) is refused before anything starts, with one
// line giving the estimate and the remedy.
TEST(ConditionedMemory, AWeightTableBeyondTheMachineIsRefusedWithItsEstimate) {
  TempDir dir("condition-memory");
  {
    std::ofstream f(dir.path / "run.toml");
    f << "[grid]\ncolumns = 10000\nrows = 10000\ncell = 1.0\n[[variable]]\nname = \"v\"\n"
         "[[structure]]\ntype = \"spherical\"\nrange = 20.0\nsill = 1.0\n"
         "[data]\nfile = \"s.csv\"\nx = \"x\"\ny = \"y\"\ncolumns = { v = \"v\" }\n"
         "[kriging]\nneighbours = \"all\"\n"
         "[output]\nquantiles = []\n";
    std::ofstream s(dir.path / "s.csv");
    s << "x,y,v\n";
    for (int i = 0; i < 200; ++i) s << 17 + 37 * i << "," << 5000 + (i * 7919) % 4000 << "," << (i % 7) * 0.3 << "\n";
  }
  const fs::path err = dir.path / "err.txt";
  const std::string cmd = std::string(BANDSIM_EXE) + " simulate '" + (dir.path / "run.toml").string() + "' --output '" +
                          (dir.path / "out").string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("the kriging weights of 100000000 nodes, all 200 samples each, take about 2"), std::string::npos)
      << text;
  EXPECT_NE(text.find("this machine has"), std::string::npos) << text;
  EXPECT_NE(text.find("fewer neighbours"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir.path / "out"));
}

}  // namespace
}  // namespace bandsim::field
