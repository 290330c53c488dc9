// The distribution the transformation aims at: see transform.hpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/transform/transform.hpp"

namespace bandsim {

namespace {

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * 3.14159265358979323846); }

// The standard normal quantile of p in (0, 1), by bisection.
double normal_quantile(double p) {
  if (!(p > 0.0 && p < 1.0)) return p == 0.0 ? -HUGE_VAL : p == 1.0 ? HUGE_VAL : NAN;
  double lo = -40.0;
  double hi = 40.0;
  for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    (normal_cdf(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

std::vector<double> target_quantiles(const Deck& d, int32_t var, int32_t n) {
  if (var < 1 || var > MAXVAR) throw Failure("target distribution: variable " + std::to_string(var) + " is not 1 or 2");
  if (n < 1) throw Failure("target distribution: no point asked for");
  const auto k = static_cast<std::size_t>(var - 1);
  std::vector<double> q(static_cast<std::size_t>(n));
  auto prob = [&](std::size_t j) { return (static_cast<double>(j) + 0.5) / static_cast<double>(n); };

  if (d.ITRANS == 1) {
    // Sum of HCOEF(m) He_{m-1}(y), He_0 = 1, He_1 = y,
    // He_{m+1} = y He_m - m He_{m-1}.
    for (std::size_t j = 0; j < q.size(); ++j) {
      const double y = normal_quantile(prob(j));
      double he_prev = 0.0;
      double he = 1.0;
      double sum = 0.0;
      for (int32_t m = 1; m <= NHERM; ++m) {
        sum += static_cast<double>(d.hcoef(m, var)) * he;
        const double next = y * he - static_cast<double>(m - 1) * he_prev;
        he_prev = he;
        he = next;
      }
      q[j] = sum;
    }
    std::sort(q.begin(), q.end());
    return q;
  }

  // Normal (mean, sd) plus noise uniform on [-a, a]: its distribution
  // function is the normal one averaged over [x - a, x + a], which is
  // sd / 2a (G((x + a - mean) / sd) - G((x - a - mean) / sd)) with
  // G(u) = u Phi(u) + phi(u), the integral of Phi.
  const double mean = d.TMEAN[k];
  const double sd = d.TVAR[k] > 0.0f ? std::sqrt(static_cast<double>(d.TVAR[k])) : 0.0;
  const double a = d.VNOISE[k] > 0.0f ? 2.5 * std::sqrt(static_cast<double>(d.VNOISE[k])) : 0.0;
  auto G = [](double u) { return u * normal_cdf(u) + normal_pdf(u); };
  auto F = [&](double x) {
    if (a == 0.0) return normal_cdf((x - mean) / sd);
    if (sd == 0.0) return std::clamp((x - mean + a) / (2.0 * a), 0.0, 1.0);
    return sd / (2.0 * a) * (G((x + a - mean) / sd) - G((x - a - mean) / sd));
  };
  for (std::size_t j = 0; j < q.size(); ++j) {
    if (sd == 0.0 && a == 0.0) {
      q[j] = mean;
      continue;
    }
    double lo = mean - a - 12.0 * sd;
    double hi = mean + a + 12.0 * sd;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      if (!(mid > lo && mid < hi)) break;
      (F(mid) < prob(j) ? lo : hi) = mid;
    }
    q[j] = 0.5 * (lo + hi);
  }
  return q;
}

}  // namespace bandsim
