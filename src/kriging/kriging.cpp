// Co-kriging weights. A target's system is built over its datums (every
// value of every sample of its neighbourhood, in the order of the samples'
// indices and then of the variables), so the system, its factor and its
// weights depend only on the set of samples: a unique neighbourhood is
// factored once for all targets; consecutive targets of a moving one share
// the factor when their sets agree, and otherwise the matrix entries and
// the factor's leading rows their sets have in common, with the very bytes
// each would have alone.
//
// Simple kriging solves K w = r. Ordinary kriging adds one constraint per
// variable with data (its weights sum to 1 for the target's variable, to 0
// for the others) through the Schur complement: with G = K^-1 F and
// S = F^T G, mu = S^-1 (F^T K^-1 r - f) and w = K^-1 r - G mu; the
// variance is C_vv(0) - w.r - mu_v, clamped at 0. Without a datum of the
// target's variable in reach it has no weights and a NaN variance.
#include "bandsim/kriging/kriging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "linalg.hpp"
#include "search.hpp"

namespace bandsim::kriging {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Targets per piece of the parallel work; fixed, so that the work's split
// never depends on the number of threads.
constexpr std::size_t kChunk = 256;
// A pivot of the Cholesky factor at or below this fraction of the largest
// diagonal entry marks the system singular.
constexpr double kPivotTolerance = 1e-12;
// The ridges (fractions of the largest diagonal entry) tried in turn on a
// singular system.
constexpr double kRidges[] = {1e-10, 1e-8, 1e-6};

// Every covariance C_ij of a separation at once, the structures' geometry
// taken once: the same values as models::Model::covariance.
class Covariance {
 public:
  explicit Covariance(const models::Model& m) : nvar_(m.nvar) {
    for (const models::Structure& s : m.structures)
      parts_.push_back(Part{s.shape, s.nu, models::axes_of(s.geometry), s.sill});
    sill0_.assign(static_cast<std::size_t>(nvar_) * nvar_, 0.0);
    for (int i = 0; i < nvar_; ++i)
      for (int j = 0; j < nvar_; ++j) sill0_[static_cast<std::size_t>(i) * nvar_ + j] = m.sill(i, j);
  }
  // c[i * nvar + j] = C_ij(dx, dy).
  void all(double dx, double dy, double* c) const {
    const int nn = nvar_ * nvar_;
    std::fill(c, c + nn, 0.0);
    for (const Part& p : parts_) {
      const double r =
          p.shape == models::Shape::nugget ? (dx == 0.0 && dy == 0.0 ? 0.0 : 1.0) : reduced(p.axes, dx, dy);
      const double rho = models::correlation(p.shape, r, p.nu);
      if (rho == 0.0) continue;
      for (int ij = 0; ij < nn; ++ij) {
        const double b = p.sill[static_cast<std::size_t>(ij)];
        if (b != 0.0) c[ij] += b * rho;
      }
    }
  }
  // models::reduced_distance(Axes), inline here: the same operations.
  static double reduced(const models::Axes& a, double dx, double dy) {
    const double along = (dx * a.ux + dy * a.uy) / a.range;
    const double across = (-dx * a.uy + dy * a.ux) / a.range_minor;
    return std::sqrt(along * along + across * across);
  }
  double sill(int i, int j) const { return sill0_[static_cast<std::size_t>(i) * nvar_ + j]; }
  int nvar() const { return nvar_; }

 private:
  struct Part {
    models::Shape shape;
    double nu;
    models::Axes axes;
    std::vector<double> sill;
  };
  int nvar_;
  std::vector<Part> parts_;
  std::vector<double> sill0_;
};

// One system: the datums of a set of samples, the factor of their
// covariance matrix and, for ordinary kriging, what the constraints need.
struct System {
  int n = 0;                          // datums
  std::vector<std::int32_t> samples;  // the set, ascending
  std::vector<int> first;             // datums of samples[s]: [first[s], first[s + 1])
  std::vector<std::int32_t> datum;    // sample * nvar + variable
  std::vector<int> var;
  std::vector<double> l;  // n x n, the factor in the lower triangle
  // A moving neighbourhood keeps the matrix itself (lower triangle) and the
  // previous set's, whose entries between samples of both sets are reused.
  std::vector<double> raw, prev_raw, prev_l;
  bool prev_singular = false;
  std::vector<std::int32_t> prev_samples;
  std::vector<int> prev_first, old_at;
  int prev_n = 0;
  int nl = 0;                    // ordinary: the variables with data, one constraint each
  std::vector<int> constraint;   // per variable: its constraint or -1
  std::vector<int> constrained;  // per constraint: its variable
  std::vector<double> g;         // n x nl: K^-1 F (F: the datums' indicators of the variables)
  std::vector<double> s;         // nl x nl: the factor of F^T K^-1 F
  bool singular = false;
};

bool factor_with_ridge(double* a, int n, double maxdiag, ParallelFor* par, bool& singular,
                       const auto& refill /* (ridge) */) {
  if (detail::cholesky(a, n, kPivotTolerance * maxdiag, par)) return true;
  singular = true;
  for (const double ridge : kRidges) {
    refill(ridge * maxdiag);
    if (detail::cholesky(a, n, kPivotTolerance * maxdiag, par)) return true;
  }
  return false;
}

class Kriging {
 public:
  Kriging(const models::Model& m, const Data& d, const Options& o) : d_(d), o_(o), cov_(m) {}

  // Builds sys over `samples` (ascending). With keep (a moving
  // neighbourhood), the matrix is kept, and with reuse (sys held a set
  // before) the entries between samples of both sets are taken from it:
  // the very values computed again would give.
  void build(System& sys, std::span<const std::int32_t> samples, ParallelFor* par, bool keep = false,
             bool reuse = false) const {
    const int nvar = cov_.nvar();
    if (reuse) {
      std::swap(sys.raw, sys.prev_raw);
      std::swap(sys.l, sys.prev_l);
      sys.prev_singular = sys.singular;
      sys.prev_samples.swap(sys.samples);
      sys.prev_first.swap(sys.first);
      sys.prev_n = sys.n;
    }
    sys.samples.assign(samples.begin(), samples.end());
    sys.first.clear();
    sys.datum.clear();
    sys.var.clear();
    for (const std::int32_t s : samples) {
      sys.first.push_back(static_cast<int>(sys.datum.size()));
      for (int v = 0; v < nvar; ++v)
        if (std::isfinite(d_.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(s)])) {
          sys.datum.push_back(s * nvar + v);
          sys.var.push_back(v);
        }
    }
    sys.first.push_back(static_cast<int>(sys.datum.size()));
    const int n = sys.n = static_cast<int>(sys.datum.size());
    sys.singular = false;
    sys.l.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    double maxdiag = 0.0;
    for (int v = 0; v < nvar; ++v) maxdiag = std::max(maxdiag, cov_.sill(v, v));
    const auto fill = [&](double ridge) {
      const std::size_t ns = sys.samples.size();
      auto rows = [&](int32_t piece) {
        double small[16];
        std::vector<double> big;
        double* c = nvar * nvar <= 16 ? small : (big.resize(static_cast<std::size_t>(nvar) * nvar), big.data());
        const std::size_t a0 = static_cast<std::size_t>(piece) * kChunk;
        const std::size_t a1 = std::min(ns, a0 + kChunk);
        for (std::size_t a = a0; a < a1; ++a) {
          const double xa = d_.x[static_cast<std::size_t>(sys.samples[a])];
          const double ya = d_.y[static_cast<std::size_t>(sys.samples[a])];
          for (std::size_t b = 0; b <= a; ++b) {
            cov_.all(xa - d_.x[static_cast<std::size_t>(sys.samples[b])],
                     ya - d_.y[static_cast<std::size_t>(sys.samples[b])], c);
            for (int i = sys.first[a]; i < sys.first[a + 1]; ++i) {
              double* ri = sys.l.data() + static_cast<std::ptrdiff_t>(i) * n;
              const int vi = sys.var[static_cast<std::size_t>(i)];
              const int jend = b == a ? i + 1 : sys.first[b + 1];
              for (int j = sys.first[b]; j < jend; ++j)
                ri[j] = c[static_cast<std::size_t>(vi) * nvar + sys.var[static_cast<std::size_t>(j)]];
            }
          }
          if (ridge > 0.0)
            for (int i = sys.first[a]; i < sys.first[a + 1]; ++i) sys.l[static_cast<std::size_t>(i) * n + i] += ridge;
        }
      };
      parallel_for(ns > kChunk ? par : nullptr, static_cast<int32_t>((ns + kChunk - 1) / kChunk), rows);
    };
    if (keep) {
      // The rows of the datums of the leading samples both sets share are
      // those of the previous factor (when it had no ridge).
      const int row0 = fill_kept(sys, reuse);
      const int from = reuse && !sys.prev_singular ? row0 : 0;
      for (int i = 0; i < n; ++i) {
        const double* src = i < from ? sys.prev_l.data() + static_cast<std::ptrdiff_t>(i) * sys.prev_n
                                     : sys.raw.data() + static_cast<std::ptrdiff_t>(i) * n;
        std::copy(src, src + i + 1, sys.l.data() + static_cast<std::ptrdiff_t>(i) * n);
      }
      if (!detail::cholesky_from(sys.l.data(), n, from, kPivotTolerance * maxdiag)) {
        const auto refill = [&](double ridge) {
          for (int i = 0; i < n; ++i) {
            const double* src = sys.raw.data() + static_cast<std::ptrdiff_t>(i) * n;
            std::copy(src, src + i + 1, sys.l.data() + static_cast<std::ptrdiff_t>(i) * n);
            sys.l[static_cast<std::size_t>(i) * n + i] += ridge;
          }
        };
        sys.singular = true;
        bool done = false;
        for (const double ridge : kRidges) {
          refill(ridge * maxdiag);
          if ((done = detail::cholesky(sys.l.data(), n, kPivotTolerance * maxdiag))) break;
        }
        if (!done) throw std::invalid_argument("the model's covariance matrix of the data is not positive definite");
      }
    } else {
      fill(0.0);
      if (!factor_with_ridge(sys.l.data(), n, maxdiag, par, sys.singular, fill))
        throw std::invalid_argument("the model's covariance matrix of the data is not positive definite");
    }
    sys.nl = 0;
    sys.constraint.assign(static_cast<std::size_t>(nvar), -1);
    sys.constrained.clear();
    if (o_.type != Type::ordinary) return;
    for (const int v : sys.var)
      if (sys.constraint[static_cast<std::size_t>(v)] < 0) sys.constraint[static_cast<std::size_t>(v)] = 0;
    for (int v = 0; v < nvar; ++v)
      if (sys.constraint[static_cast<std::size_t>(v)] == 0) {
        sys.constraint[static_cast<std::size_t>(v)] = sys.nl++;
        sys.constrained.push_back(v);
      }
    const int nl = sys.nl;
    sys.g.assign(static_cast<std::size_t>(n) * nl, 0.0);
    for (int a = 0; a < n; ++a)
      sys.g[static_cast<std::size_t>(a) * nl + sys.constraint[static_cast<std::size_t>(sys.var[a])]] = 1.0;
    detail::cholesky_solve(sys.l.data(), n, sys.g.data(), nl);
    sys.s.assign(static_cast<std::size_t>(nl) * nl, 0.0);
    const auto fill_s = [&](double ridge) {
      std::fill(sys.s.begin(), sys.s.end(), 0.0);
      for (int a = 0; a < n; ++a) {
        const int la = sys.constraint[static_cast<std::size_t>(sys.var[a])];
        for (int j = 0; j <= la; ++j)
          sys.s[static_cast<std::size_t>(la) * nl + j] += sys.g[static_cast<std::size_t>(a) * nl + j];
      }
      double top = 0.0;
      for (int i = 0; i < nl; ++i) top = std::max(top, sys.s[static_cast<std::size_t>(i) * nl + i]);
      for (int i = 0; i < nl; ++i) sys.s[static_cast<std::size_t>(i) * nl + i] += ridge * top;
      return top;
    };
    const double top = fill_s(0.0);
    bool bad = false;
    if (!factor_with_ridge(sys.s.data(), nl, top, nullptr, bad, [&](double r) { fill_s(r / top); }))
      throw std::invalid_argument("the ordinary kriging constraints cannot be met by the data");
    sys.singular = sys.singular || bad;
  }

  // The matrix of sys's datums into sys.raw (lower triangle), the entries
  // between samples of the previous set copied from it. Returns the first
  // datum after the leading samples the two sets share.
  int fill_kept(System& sys, bool reuse) const {
    const int nvar = cov_.nvar();
    const int n = sys.n;
    const std::size_t ns = sys.samples.size();
    sys.raw.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    sys.old_at.assign(ns, -1);
    if (reuse)
      for (std::size_t a = 0, b = 0; a < ns && b < sys.prev_samples.size();) {
        if (sys.samples[a] == sys.prev_samples[b]) {
          sys.old_at[a++] = static_cast<int>(b++);
        } else if (sys.samples[a] < sys.prev_samples[b]) {
          ++a;
        } else {
          ++b;
        }
      }
    std::size_t lead = 0;
    while (lead < ns && sys.old_at[lead] == static_cast<int>(lead)) ++lead;
    const int row0 = sys.first[lead];
    double small[16];
    std::vector<double> big;
    double* c = nvar * nvar <= 16 ? small : (big.resize(static_cast<std::size_t>(nvar) * nvar), big.data());
    const int pn = sys.prev_n;
    for (int i = 0; i < row0; ++i) {
      const double* from = sys.prev_raw.data() + static_cast<std::ptrdiff_t>(i) * pn;
      std::copy(from, from + i + 1, sys.raw.data() + static_cast<std::ptrdiff_t>(i) * n);
    }
    if (static_cast<std::size_t>(n) == ns) {
      // One datum per sample (one variable, or one value each): datum a is
      // sample a.
      for (std::size_t a = lead; a < ns; ++a) {
        const double xa = d_.x[static_cast<std::size_t>(sys.samples[a])];
        const double ya = d_.y[static_cast<std::size_t>(sys.samples[a])];
        const int va = sys.var[a];
        const int oa = sys.old_at[a];
        double* ra = sys.raw.data() + static_cast<std::ptrdiff_t>(a) * n;
        const double* pa = oa >= 0 ? sys.prev_raw.data() + static_cast<std::ptrdiff_t>(oa) * pn : nullptr;
        for (std::size_t b = 0; b <= a; ++b) {
          const int ob = sys.old_at[b];
          if (pa != nullptr && ob >= 0) {
            ra[b] = pa[ob];
          } else {
            cov_.all(xa - d_.x[static_cast<std::size_t>(sys.samples[b])],
                     ya - d_.y[static_cast<std::size_t>(sys.samples[b])], c);
            ra[b] = c[va * nvar + sys.var[b]];
          }
        }
      }
      return row0;
    }
    for (std::size_t a = lead; a < ns; ++a) {
      const double xa = d_.x[static_cast<std::size_t>(sys.samples[a])];
      const double ya = d_.y[static_cast<std::size_t>(sys.samples[a])];
      const int oa = sys.old_at[a];
      for (std::size_t b = 0; b <= a; ++b) {
        const int ob = sys.old_at[b];
        const int i0 = sys.first[a], i1 = sys.first[a + 1], j0 = sys.first[b];
        if (oa >= 0 && ob >= 0) {
          const int pi0 = sys.prev_first[static_cast<std::size_t>(oa)],
                    pj0 = sys.prev_first[static_cast<std::size_t>(ob)];
          for (int i = i0; i < i1; ++i) {
            const int jend = b == a ? i + 1 : sys.first[b + 1];
            const double* from = sys.prev_raw.data() + static_cast<std::ptrdiff_t>(pi0 + (i - i0)) * pn + pj0;
            double* to = sys.raw.data() + static_cast<std::ptrdiff_t>(i) * n + j0;
            for (int j = 0; j < jend - j0; ++j) to[j] = from[j];
          }
          continue;
        }
        cov_.all(xa - d_.x[static_cast<std::size_t>(sys.samples[b])],
                 ya - d_.y[static_cast<std::size_t>(sys.samples[b])], c);
        for (int i = i0; i < i1; ++i) {
          double* ri = sys.raw.data() + static_cast<std::ptrdiff_t>(i) * n;
          const int vi = sys.var[static_cast<std::size_t>(i)];
          const int jend = b == a ? i + 1 : sys.first[b + 1];
          for (int j = j0; j < jend; ++j)
            ri[j] = c[static_cast<std::size_t>(vi) * nvar + sys.var[static_cast<std::size_t>(j)]];
        }
      }
    }
    return row0;
  }

  // The right-hand sides of a target: r[a * nvar + v] = C(var_a, v; x_a - x0).
  void rhs(const System& sys, double x0, double y0, double* r, double* c) const {
    const int nvar = cov_.nvar();
    for (std::size_t s = 0; s < sys.samples.size(); ++s) {
      const std::size_t i = static_cast<std::size_t>(sys.samples[s]);
      cov_.all(d_.x[i] - x0, d_.y[i] - y0, c);
      for (int a = sys.first[s]; a < sys.first[s + 1]; ++a) {
        const int va = sys.var[static_cast<std::size_t>(a)];
        for (int v = 0; v < nvar; ++v) r[static_cast<std::ptrdiff_t>(a) * nvar + v] = c[va * nvar + v];
      }
    }
  }

  // From the solutions w = K^-1 r (column v of the n x stride matrix at
  // col0 + v), the weights of target variable v (into out, n of them, or
  // none: false), its variance and constant.
  bool finish(const System& sys, int v, const double* r, const double* w, int stride, int col, double* out,
              double& variance, double& constant, double* mu) const {
    const int n = sys.n;
    const int nvar = cov_.nvar();
    if (o_.type == Type::ordinary) {
      const int lv = sys.constraint[static_cast<std::size_t>(v)];
      if (lv < 0) {
        variance = kNaN;
        constant = 0.0;
        return false;
      }
      const int nl = sys.nl;
      for (int l = 0; l < nl; ++l) mu[l] = l == lv ? -1.0 : 0.0;
      for (int a = 0; a < n; ++a)
        mu[sys.constraint[static_cast<std::size_t>(sys.var[a])]] += w[static_cast<std::ptrdiff_t>(a) * stride + col];
      detail::cholesky_solve(sys.s.data(), nl, mu, 1);
      double sum = 0.0;
      for (int a = 0; a < n; ++a) {
        const double* ga = sys.g.data() + static_cast<std::ptrdiff_t>(a) * nl;
        double wa = w[static_cast<std::ptrdiff_t>(a) * stride + col];
        for (int l = 0; l < nl; ++l) wa -= ga[l] * mu[l];
        out[a] = wa;
        sum += wa * r[static_cast<std::ptrdiff_t>(a) * nvar + v];
      }
      variance = std::max(0.0, cov_.sill(v, v) - sum - mu[lv]);
      constant = 0.0;
      return true;
    }
    double sum = 0.0;
    double mean = o_.means[static_cast<std::size_t>(v)];
    for (int a = 0; a < n; ++a) {
      const double wa = w[static_cast<std::ptrdiff_t>(a) * stride + col];
      out[a] = wa;
      sum += wa * r[static_cast<std::ptrdiff_t>(a) * nvar + v];
      mean -= wa * o_.means[static_cast<std::size_t>(sys.var[a])];
    }
    variance = std::max(0.0, cov_.sill(v, v) - sum);
    constant = mean;
    return true;
  }

  const Covariance& cov() const { return cov_; }
  const Options& options() const { return o_; }

 private:
  const Data& d_;
  const Options& o_;
  Covariance cov_;
};

void check(const models::Model& m, const Data& d, const Options& o, std::span<const double> tx,
           std::span<const double> ty) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument(what); };
  if (m.nvar < 1) fail("the model has no variable");
  if (m.structures.empty()) fail("the model has no structure");
  for (const models::Structure& s : m.structures)
    if (s.sill.size() != static_cast<std::size_t>(m.nvar) * static_cast<std::size_t>(m.nvar))
      fail("a structure's sill matrix is not nvar x nvar");
  if (d.values.size() != static_cast<std::size_t>(m.nvar))
    fail("the data have " + std::to_string(d.values.size()) + " variables, the model " + std::to_string(m.nvar));
  if (d.y.size() != d.x.size()) fail("the data's x and y differ in length");
  for (const std::vector<double>& v : d.values)
    if (v.size() != d.x.size()) fail("a variable's values differ in number from the samples");
  for (std::size_t i = 0; i < d.x.size(); ++i)
    if (!std::isfinite(d.x[i]) || !std::isfinite(d.y[i]))
      fail("sample " + std::to_string(i + 1) + " has no finite location");
  if (d.x.size() * static_cast<std::size_t>(m.nvar) >
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    fail("too many data");
  if (tx.size() != ty.size()) fail("the targets' x and y differ in length");
  for (std::size_t i = 0; i < tx.size(); ++i)
    if (!std::isfinite(tx[i]) || !std::isfinite(ty[i])) fail("a target has no finite location");
  if (o.type == Type::simple) {
    if (o.means.size() != static_cast<std::size_t>(m.nvar))
      fail("simple kriging needs a mean for each of the " + std::to_string(m.nvar) + " variables");
    for (const double mu : o.means)
      if (!std::isfinite(mu)) fail("simple kriging's means must be finite");
  }
  const Neighbourhood& nb = o.neighbourhood;
  if (nb.unique) return;
  if (nb.neighbours < 1) fail("the neighbourhood needs at least one neighbour");
  if (nb.radius && !(std::isfinite(*nb.radius) && *nb.radius > 0.0)) fail("the search radius must be positive");
  if (nb.radius_minor && !(std::isfinite(*nb.radius_minor) && *nb.radius_minor > 0.0))
    fail("the search radius across the major axis must be positive");
  if (nb.radius_minor && !nb.radius) fail("radius_minor needs radius");
  if (nb.azimuth && !std::isfinite(*nb.azimuth)) fail("the search azimuth must be finite");
  if (nb.sectors != 0 && nb.sectors != 4 && nb.sectors != 8) fail("sectors must be 4 or 8");
  if (nb.max_per_sector < 0) fail("max_per_sector must not be negative");
}

// The search ellipse's frame: the given azimuth and ratio, or those of the
// model's first structure that is not a nugget.
detail::Frame search_frame(const models::Model& m, const Neighbourhood& nb) {
  double azimuth = 0.0;
  double ratio = 1.0;
  for (const models::Structure& s : m.structures)
    if (s.shape != models::Shape::nugget) {
      azimuth = s.geometry.azimuth;
      ratio = s.geometry.range_minor / s.geometry.range;
      break;
    }
  if (nb.azimuth) azimuth = *nb.azimuth;
  if (nb.radius_minor) ratio = *nb.radius_minor / *nb.radius;
  if (!(std::isfinite(ratio) && ratio > 0.0)) ratio = 1.0;
  return detail::frame_of(azimuth, ratio);
}

std::vector<std::int32_t> usable_samples(const Data& d) {
  std::vector<std::int32_t> u;
  for (std::size_t s = 0; s < d.samples(); ++s)
    for (const std::vector<double>& v : d.values)
      if (std::isfinite(v[s])) {
        u.push_back(static_cast<std::int32_t>(s));
        break;
      }
  return u;
}

int32_t pieces_of(std::size_t points) { return static_cast<int32_t>((points + kChunk - 1) / kChunk); }

// The weights of target p's variable v go to the table's slots; true when
// the system was singular.
struct Writer {
  WeightTable& t;
  void put(std::size_t p, int v, const System& sys, const double* w, double variance, double constant, bool has) {
    const std::size_t pv = p * static_cast<std::size_t>(t.nvar) + static_cast<std::size_t>(v);
    t.variance[pv] = variance;
    t.constant[pv] = constant;
    if (!has) return;
    const std::int64_t at = t.offset[pv];
    std::copy(sys.datum.begin(), sys.datum.end(), t.datum.begin() + at);
    std::copy(w, w + sys.n, t.weight.begin() + at);
  }
};

void unique_weights(const Kriging& k, const Data& d, std::span<const double> tx, std::span<const double> ty,
                    ParallelFor* par, WeightTable& t, std::size_t& singular) {
  const int nvar = t.nvar;
  const std::size_t points = t.points;
  System sys;
  const std::vector<std::int32_t> all = usable_samples(d);
  k.build(sys, all, par);
  const int n = sys.n;
  const bool ordinary = k.options().type == Type::ordinary;
  // Offsets: every target uses every datum (ordinary kriging: for the
  // variables with data).
  t.offset[0] = 0;
  for (std::size_t p = 0; p < points; ++p)
    for (int v = 0; v < nvar; ++v) {
      const std::size_t pv = p * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(v);
      const bool has = !ordinary || sys.constraint[static_cast<std::size_t>(v)] >= 0;
      t.offset[pv + 1] = t.offset[pv] + (has ? n : 0);
    }
  t.datum.resize(static_cast<std::size_t>(t.offset.back()));
  t.weight.resize(static_cast<std::size_t>(t.offset.back()));
  Writer out{t};
  // A piece's targets solved together: the right-hand sides of its targets
  // side by side, each column solved by the same operations as alone.
  // Pieces of at most kChunk targets whose right-hand sides take at most
  // about 4 MB (a function of the data alone).
  const std::size_t chunk =
      std::clamp<std::size_t>((std::size_t{1} << 19) / (static_cast<std::size_t>(std::max(n, 1)) * nvar), 1, kChunk);
  auto piece = [&](int32_t c) {
    const std::size_t p0 = static_cast<std::size_t>(c) * chunk;
    const std::size_t p1 = std::min(points, p0 + chunk);
    const int cols = static_cast<int>(p1 - p0) * nvar;
    std::vector<double> r(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols));
    std::vector<double> one(static_cast<std::size_t>(n) * static_cast<std::size_t>(nvar));
    std::vector<double> cv(static_cast<std::size_t>(nvar) * nvar);
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<double> mu(static_cast<std::size_t>(nvar) + 1);
    for (std::size_t p = p0; p < p1; ++p) {
      k.rhs(sys, tx[p], ty[p], one.data(), cv.data());
      const int col = static_cast<int>(p - p0) * nvar;
      for (int a = 0; a < n; ++a)
        for (int v = 0; v < nvar; ++v)
          r[static_cast<std::size_t>(a) * cols + col + v] = one[static_cast<std::size_t>(a) * nvar + v];
    }
    std::vector<double> sol = r;
    detail::cholesky_solve(sys.l.data(), n, sol.data(), cols);
    for (std::size_t p = p0; p < p1; ++p) {
      const int col = static_cast<int>(p - p0) * nvar;
      for (int a = 0; a < n; ++a)
        for (int v = 0; v < nvar; ++v)
          one[static_cast<std::size_t>(a) * nvar + v] = r[static_cast<std::size_t>(a) * cols + col + v];
      for (int v = 0; v < nvar; ++v) {
        double var = 0.0, cst = 0.0;
        const bool has = k.finish(sys, v, one.data(), sol.data(), cols, col + v, w.data(), var, cst, mu.data());
        out.put(p, v, sys, w.data(), var, cst, has);
      }
    }
  };
  parallel_for(par, static_cast<int32_t>((points + chunk - 1) / chunk), piece);
  if (sys.singular) singular = points;
}

void moving_weights(const Kriging& k, const models::Model& m, const Data& d, const Options& o,
                    std::span<const double> tx, std::span<const double> ty, ParallelFor* par, WeightTable& t,
                    std::size_t& singular) {
  const int nvar = t.nvar;
  const std::size_t points = t.points;
  const Neighbourhood& nb = o.neighbourhood;
  const std::vector<std::int32_t> usable = usable_samples(d);
  const detail::Frame f = search_frame(m, nb);
  std::vector<double> fx(usable.size()), fy(usable.size());
  for (std::size_t i = 0; i < usable.size(); ++i)
    detail::to_frame(f, d.x[static_cast<std::size_t>(usable[i])], d.y[static_cast<std::size_t>(usable[i])], fx[i],
                     fy[i]);
  const double radius2 = nb.radius ? *nb.radius * *nb.radius : kInf;
  const detail::Search search(std::move(fx), std::move(fy), nb.neighbours, radius2, nb.sectors, nb.max_per_sector);
  std::vector<int> per_sample(usable.size(), 0);
  for (std::size_t i = 0; i < usable.size(); ++i)
    for (int v = 0; v < nvar; ++v)
      if (std::isfinite(d.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(usable[i])])) ++per_sample[i];
  const bool ordinary = o.type == Type::ordinary;

  // The neighbourhood of target p: samples ascending.
  struct Finder {
    const detail::Search& search;
    const detail::Frame& f;
    const std::vector<std::int32_t>& usable;
    detail::SearchScratch scratch;
    std::vector<std::uint32_t> found;
    void operator()(double x, double y) {
      double qx, qy;
      detail::to_frame(f, x, y, qx, qy);
      search.find(qx, qy, scratch, found);
      std::sort(found.begin(), found.end());
    }
  };

  // First pass: how many weights each target has.
  auto count = [&](int32_t c) {
    Finder find{search, f, usable, {}, {}};
    std::vector<char> has(static_cast<std::size_t>(nvar));
    const std::size_t p0 = static_cast<std::size_t>(c) * kChunk;
    const std::size_t p1 = std::min(points, p0 + kChunk);
    for (std::size_t p = p0; p < p1; ++p) {
      find(tx[p], ty[p]);
      std::int64_t n = 0;
      std::fill(has.begin(), has.end(), 0);
      for (const std::uint32_t i : find.found) {
        n += per_sample[i];
        for (int v = 0; v < nvar; ++v)
          if (std::isfinite(d.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(usable[i])]))
            has[static_cast<std::size_t>(v)] = 1;
      }
      for (int v = 0; v < nvar; ++v)
        t.offset[p * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(v) + 1] =
            !ordinary || has[static_cast<std::size_t>(v)] ? n : 0;
    }
  };
  // Every target has k samples when nothing bounds the search, and k times
  // as many data when every sample has the same number of values (for
  // ordinary kriging, all of them: each target then has every variable).
  const bool same_counts =
      std::all_of(per_sample.begin(), per_sample.end(), [&](int c) { return c == per_sample.front(); });
  const bool exactly_k = !nb.radius && (nb.sectors == 0 || nb.max_per_sector == 0) &&
                         usable.size() >= static_cast<std::size_t>(nb.neighbours) && same_counts &&
                         (!ordinary || per_sample.front() == nvar);
  if (exactly_k) {
    const std::int64_t n = static_cast<std::int64_t>(nb.neighbours) * per_sample.front();
    for (std::size_t p = 0; p < points; ++p)
      for (int v = 0; v < nvar; ++v) t.offset[p * static_cast<std::size_t>(nvar) + static_cast<std::size_t>(v) + 1] = n;
  } else {
    parallel_for(par, pieces_of(points), count);
  }
  t.offset[0] = 0;
  for (std::size_t i = 1; i < t.offset.size(); ++i) t.offset[i] += t.offset[i - 1];
  t.datum.resize(static_cast<std::size_t>(t.offset.back()));
  t.weight.resize(static_cast<std::size_t>(t.offset.back()));

  std::vector<std::size_t> singular_in(static_cast<std::size_t>(pieces_of(points)), 0);
  Writer out{t};
  auto solve = [&](int32_t c) {
    Finder find{search, f, usable, {}, {}};
    System sys;
    std::vector<std::int32_t> set;
    bool built = false;
    std::vector<double> r, sol, w, cv(static_cast<std::size_t>(nvar) * nvar), mu(static_cast<std::size_t>(nvar) + 1);
    const std::size_t p0 = static_cast<std::size_t>(c) * kChunk;
    const std::size_t p1 = std::min(points, p0 + kChunk);
    for (std::size_t p = p0; p < p1; ++p) {
      find(tx[p], ty[p]);
      set.clear();
      for (const std::uint32_t i : find.found) set.push_back(usable[i]);
      if (!built || set != sys.samples) {
        k.build(sys, set, nullptr, true, built);
        built = true;
      }
      const int n = sys.n;
      r.resize(static_cast<std::size_t>(n) * nvar);
      w.resize(static_cast<std::size_t>(n));
      k.rhs(sys, tx[p], ty[p], r.data(), cv.data());
      sol = r;
      detail::cholesky_solve(sys.l.data(), n, sol.data(), nvar);
      for (int v = 0; v < nvar; ++v) {
        double var = 0.0, cst = 0.0;
        bool has;
        if (n == 0) {
          // Nothing in reach: simple kriging gives the mean and the sill;
          // ordinary kriging cannot estimate.
          has = false;
          var = ordinary ? kNaN : k.cov().sill(v, v);
          cst = ordinary ? 0.0 : o.means[static_cast<std::size_t>(v)];
        } else {
          has = k.finish(sys, v, r.data(), sol.data(), nvar, v, w.data(), var, cst, mu.data());
        }
        out.put(p, v, sys, w.data(), var, cst, has && n > 0);
      }
      if (sys.singular) ++singular_in[static_cast<std::size_t>(c)];
    }
  };
  parallel_for(par, pieces_of(points), solve);
  for (const std::size_t s : singular_in) singular += s;
}

}  // namespace

std::size_t WeightTable::bytes() const {
  return offset.size() * sizeof(std::int64_t) + datum.size() * sizeof(std::int32_t) + weight.size() * sizeof(double) +
         variance.size() * sizeof(double) + constant.size() * sizeof(double);
}

std::size_t weight_table_bytes(const models::Model& m, const Data& d, const Options& o, std::size_t points) {
  const std::size_t nvar = static_cast<std::size_t>(std::max(m.nvar, 1));
  std::vector<int> per_sample;
  std::size_t datums = 0;
  for (std::size_t s = 0; s < d.samples(); ++s) {
    int here = 0;
    for (const std::vector<double>& v : d.values)
      if (s < v.size() && std::isfinite(v[s])) ++here;
    if (here > 0) per_sample.push_back(here);
    datums += static_cast<std::size_t>(here);
  }
  // A unique neighbourhood: every datum; a moving one: k samples with the
  // data's mean number of values each (rounded up).
  std::size_t per_target = datums;
  if (!o.neighbourhood.unique && !per_sample.empty()) {
    const std::size_t k =
        std::min(per_sample.size(), static_cast<std::size_t>(std::max(o.neighbourhood.neighbours, 1)));
    per_target = (k * datums + per_sample.size() - 1) / per_sample.size();
  }
  const std::size_t slots = points * nvar;
  return (slots + 1) * sizeof(std::int64_t) + slots * per_target * (sizeof(std::int32_t) + sizeof(double)) +
         2 * slots * sizeof(double);
}

WeightTable kriging_weights(const models::Model& m, const Data& d, const Options& o, std::span<const double> tx,
                            std::span<const double> ty, ParallelFor* par) {
  check(m, d, o, tx, ty);
  WeightTable t;
  t.nvar = m.nvar;
  t.points = tx.size();
  const std::size_t slots = t.points * static_cast<std::size_t>(t.nvar);
  t.offset.assign(slots + 1, 0);
  t.variance.assign(slots, kNaN);
  t.constant.assign(slots, 0.0);
  const Kriging k(m, d, o);
  const Neighbourhood& nb = o.neighbourhood;
  std::size_t singular = 0;
  // k nearest of no more samples than k, unbounded, is every sample: the
  // unique neighbourhood, factored once.
  const bool every_sample = !nb.radius && (nb.sectors == 0 || nb.max_per_sector == 0) &&
                            usable_samples(d).size() <= static_cast<std::size_t>(nb.neighbours);
  if (nb.unique || every_sample)
    unique_weights(k, d, tx, ty, par, t, singular);
  else
    moving_weights(k, m, d, o, tx, ty, par, t, singular);
  t.singular = singular;
  return t;
}

void apply(const WeightTable& t, std::span<const double> values, std::span<double> out, bool with_constant,
           ParallelFor* par) {
  const std::size_t points = t.points;
  const std::size_t nvar = static_cast<std::size_t>(t.nvar);
  if (out.size() < points * nvar) throw std::invalid_argument("apply: the output is smaller than the table");
  auto piece = [&](int32_t c) {
    const std::size_t p0 = static_cast<std::size_t>(c) * kChunk * 16;
    const std::size_t p1 = std::min(points, p0 + kChunk * 16);
    for (std::size_t v = 0; v < nvar; ++v)
      for (std::size_t p = p0; p < p1; ++p) {
        const std::size_t pv = p * nvar + v;
        double s = 0.0;
        for (std::int64_t e = t.offset[pv]; e < t.offset[pv + 1]; ++e)
          s += t.weight[static_cast<std::size_t>(e)] *
               values[static_cast<std::size_t>(t.datum[static_cast<std::size_t>(e)])];
        out[v * points + p] = (with_constant ? t.constant[pv] : 0.0) + s;
      }
  };
  parallel_for(par, static_cast<int32_t>((points + kChunk * 16 - 1) / (kChunk * 16)), piece);
}

namespace {

// apply_add with B value sets; s[r] is formed as apply forms its sum.
template <std::size_t B>
void apply_add_of(const WeightTable& t, const double* values, double* const* out, ParallelFor* par) {
  const std::size_t points = t.points;
  const std::size_t nvar = static_cast<std::size_t>(t.nvar);
  const std::int64_t* offset = t.offset.data();
  const std::int32_t* datum = t.datum.data();
  const double* weight = t.weight.data();
  auto piece = [&](int32_t c) {
    const std::size_t p0 = static_cast<std::size_t>(c) * kChunk * 16;
    const std::size_t p1 = std::min(points, p0 + kChunk * 16);
    for (std::size_t v = 0; v < nvar; ++v)
      for (std::size_t p = p0; p < p1; ++p) {
        const std::size_t pv = p * nvar + v;
        double s[B];
        for (std::size_t r = 0; r < B; ++r) s[r] = 0.0;
        for (std::int64_t e = offset[pv]; e < offset[pv + 1]; ++e) {
          const double w = weight[static_cast<std::size_t>(e)];
          const double* x = values + static_cast<std::size_t>(datum[static_cast<std::size_t>(e)]) * B;
          for (std::size_t r = 0; r < B; ++r) s[r] += w * x[r];
        }
        // As apply's output (0 + s) added to the field.
        for (std::size_t r = 0; r < B; ++r) out[r][v * points + p] += 0.0 + s[r];
      }
  };
  parallel_for(par, static_cast<int32_t>((points + kChunk * 16 - 1) / (kChunk * 16)), piece);
}

template <std::size_t... I>
void apply_add_dispatch(std::size_t count, const WeightTable& t, const double* values, double* const* out,
                        ParallelFor* par, std::index_sequence<I...>) {
  ((count == I + 1 ? apply_add_of<I + 1>(t, values, out, par) : void()), ...);
}

}  // namespace

void apply_add(const WeightTable& t, std::span<const double> values, std::size_t count, double* const* out,
               ParallelFor* par) {
  if (count == 0) return;
  if (count > kMaxBatch) throw std::invalid_argument("apply_add: more value sets than kMaxBatch");
  if (values.size() % count != 0) throw std::invalid_argument("apply_add: the values are not count sets");
  apply_add_dispatch(count, t, values.data(), out, par, std::make_index_sequence<kMaxBatch>{});
}

}  // namespace bandsim::kriging
