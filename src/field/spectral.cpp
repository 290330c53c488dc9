/*
 * Builds and inverts the radial distribution that turns a uniform number into a length |w|.
 * Callers go through radial_sampler, which hands out a shared table; the constructor fills it from
 * a closed formula or by summing a density interval by interval, and quantile and cdf then only
 * read it. Outside the table both methods continue with the same power laws, whose upper exponent
 * the constructor picks by shape.
 */
#include "spectral.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

namespace bandsim::field {

namespace {

// Over the widest range, 1e-3 to 1e6, this gives a step of ln(1e9) / 5999 = 0.00345, so
// neighbouring points differ by about 0.35 percent.
constexpr int kPoints = 6000;
constexpr double kPi = std::numbers::pi;

// The continued fraction of the incomplete beta function (Lentz).
double beta_fraction(double a, double b, double x) {
  // Stands in for a zero denominator, which would otherwise put an infinity into the running
  // product.
  const double tiny = 1e-300;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a - 1.0 + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1.0 + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-15) break;
  }
  return h;
}

// I_x(a, b) with y = 1 - x given apart (both accurate near 0).
double incomplete_beta(double a, double b, double x, double y) {
  if (x <= 0.0) return 0.0;
  if (y <= 0.0) return 1.0;
  const double lfront = a * std::log(x) + b * std::log(y) - (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b));
  // The fraction converges quickly only below this bound; above it I_x(a, b) = 1 - I_y(b, a) is
  // used with the roles swapped. For a = 1.5 and b = 0.5 the change comes at x = 2.5 / 4 = 0.625.
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(lfront) * beta_fraction(a, b, x) / a;
  return 1.0 - std::exp(lfront) * beta_fraction(b, a, y) / b;
}

// j1(t)^2 with j1 the spherical Bessel function of order 1.
double j1_squared(double t) {
  // Near 0 the closed form subtracts two nearly equal numbers and divides by t squared, so the
  // first two terms of the series replace it.
  const double j = t < 1e-2 ? t / 3.0 - t * t * t / 30.0 : (std::sin(t) - t * std::cos(t)) / (t * t);
  return j * j;
}

// The cubic correlation's radial spectral density (2p/pi) int_0^1 r rho(r) sin(p r) dr,
// by Gauss-Legendre on 64 panels.
double cubic_density(double p) {
  static constexpr double x4[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
  static constexpr double w4[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
  constexpr int panels = 64;
  double s = 0.0;
  for (int k = 0; k < panels; ++k) {
    const double a = static_cast<double>(k) / panels;
    const double half = 0.5 / panels;
    for (int q = 0; q < 4; ++q) {
      const double r = a + half * (1.0 + x4[q]);
      s += half * w4[q] * r * models::correlation(models::Shape::cubic, r) * std::sin(p * r);
    }
  }
  // Quadrature error can push a tiny density below 0, which would make the summed CDF fall.
  return std::max(0.0, 2.0 * p / kPi * s);
}

}  // namespace

RadialSampler::RadialSampler(models::Shape shape, double nu) {
  using models::Shape;
  double pmin = 1e-3;
  double pmax = 1e6;
  switch (shape) {
    case Shape::gaussian:
      pmax = 20.0;
      tail_ = 50.0;
      break;
    case Shape::exponential:
      tail_ = 1.0;
      break;
    case Shape::matern:
      // 1 - F goes as y^nu with y = 1 / (1 + p^2), hence as p^(-2 nu).
      tail_ = 2.0 * nu;
      break;
    case Shape::spherical:
      pmax = 400.0;
      tail_ = 1.0;
      break;
    case Shape::cubic:
    case Shape::nugget:
      pmax = 300.0;
      tail_ = 3.0;
      break;
  }
  logp_.resize(kPoints);
  F_.resize(kPoints);
  const double l0 = std::log(pmin);
  const double h = (std::log(pmax) - l0) / (kPoints - 1);
  for (int i = 0; i < kPoints; ++i) logp_[static_cast<std::size_t>(i)] = l0 + h * i;

  const auto closed = [&](double p) {
    switch (shape) {
      case Shape::gaussian: {
        const double x = p / std::numbers::sqrt2;
        return std::erf(x / std::numbers::sqrt2) - std::sqrt(2.0 / kPi) * x * std::exp(-0.5 * x * x);
      }
      case Shape::exponential:
        return 2.0 / kPi * (std::atan(p) - p / (1.0 + p * p));
      default: {  // matern
        const double q = 1.0 + p * p;
        // 1 / q is passed directly because 1 - p * p / q would lose digits: at p = 1e6 it is about
        // 1e-12, of which a subtraction from 1 keeps only some four digits.
        return incomplete_beta(1.5, nu, p * p / q, 1.0 / q);
      }
    }
  };
  if (shape == Shape::gaussian || shape == Shape::exponential || shape == Shape::matern) {
    for (int i = 0; i < kPoints; ++i)
      F_[static_cast<std::size_t>(i)] = closed(std::exp(logp_[static_cast<std::size_t>(i)]));
  } else {
    // The density, integrated over each interval of the table by 4-point
    // Gauss-Legendre; below the first point the density grows as p^2.
    const auto density = [&](double p) {
      return shape == Shape::spherical ? 3.0 / kPi * j1_squared(0.5 * p) : cubic_density(p);
    };
    static constexpr double x4[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
    static constexpr double w4[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
    // With a density c p^2 the mass below pmin is c pmin^3 / 3, which is density(pmin) * pmin / 3.
    double acc = density(pmin) * pmin / 3.0;
    F_[0] = acc;
    for (int i = 1; i < kPoints; ++i) {
      const double a = std::exp(logp_[static_cast<std::size_t>(i - 1)]);
      const double b = std::exp(logp_[static_cast<std::size_t>(i)]);
      double s = 0.0;
      for (int q = 0; q < 4; ++q) s += w4[q] * density(0.5 * (a + b) + 0.5 * (b - a) * x4[q]);
      acc += 0.5 * (b - a) * s;
      F_[static_cast<std::size_t>(i)] = acc;
    }
    // Dividing by the total makes the last entry exactly 1, so no mass is left for the upper tail.
    if (shape == Shape::cubic) {
      // The tail beyond the table holds below 1e-8 of the mass.
      for (double& f : F_) f /= acc;
    }
  }
  // The binary search in quantile needs sorted values, and rounding could leave a small dip
  // between neighbours.
  for (int i = 1; i < kPoints; ++i)
    F_[static_cast<std::size_t>(i)] = std::max(F_[static_cast<std::size_t>(i)], F_[static_cast<std::size_t>(i - 1)]);
  for (double& f : F_) f = std::min(f, 1.0);
}

double RadialSampler::cdf(double p) const {
  const double lp = std::log(p);
  // The CDF grows as p^3 here: half the first point has an eighth of its probability.
  if (lp <= logp_.front()) return F_.front() * std::exp(3.0 * (lp - logp_.front()));
  if (lp >= logp_.back()) return 1.0 - (1.0 - F_.back()) * std::exp(-tail_ * (lp - logp_.back()));
  const double h = logp_[1] - logp_[0];
  const auto i = static_cast<std::size_t>((lp - logp_.front()) / h);
  // At the upper end rounding could give the index of the last point, which has no right
  // neighbour.
  const std::size_t j = std::min(i, logp_.size() - 2);
  const double t = (lp - logp_[j]) / h;
  return F_[j] + t * (F_[j + 1] - F_[j]);
}

double RadialSampler::quantile(double u) const {
  if (u <= F_.front()) return std::exp(logp_.front()) * std::cbrt(u / F_.front());
  if (u >= F_.back()) {
    // A table that already reaches 1 has no tail to invert, so the result stops at its last point.
    if (F_.back() >= 1.0) return std::exp(logp_.back());
    // Solves the tail law of cdf for p. With tail_ = 1, halving 1 - u doubles the result.
    return std::exp(logp_.back()) * std::pow((1.0 - F_.back()) / (1.0 - u), 1.0 / tail_);
  }
  // The last point with F <= u.
  const auto it = std::upper_bound(F_.begin(), F_.end(), u);
  // The two returns above leave F_.front() < u < F_.back(), so the search finds a point past the
  // first one and both j and j + 1 exist.
  const std::size_t j = static_cast<std::size_t>(it - F_.begin()) - 1;
  const double df = F_[j + 1] - F_[j];
  const double t = df > 0.0 ? (u - F_[j]) / df : 0.0;
  return std::exp(logp_[j] + t * (logp_[j + 1] - logp_[j]));
}

const RadialSampler& radial_sampler(models::Shape shape, double nu) {
  static std::mutex m;
  static std::map<std::pair<int, double>, std::unique_ptr<RadialSampler>> made;
  // nu counts only for matern; a fixed 0 keeps other shapes from getting a table for each nu
  // passed in.
  const std::pair<int, double> key{static_cast<int>(shape), shape == models::Shape::matern ? nu : 0.0};
  // Held while the table is built, so a second caller waits for it instead of building its own.
  const std::lock_guard<std::mutex> lock(m);
  auto& slot = made[key];
  if (!slot) slot = std::make_unique<RadialSampler>(shape, nu);
  return *slot;
}

}  // namespace bandsim::field
