// The standard normal distribution in double precision: its distribution
// function, the complementary one, and its quantile, for the normal-score
// transform.
#pragma once

namespace bandsim::transform {

// P(Y <= x) for a standard normal Y; accurate to a few units in the last
// place also deep in the lower tail.
double normal_cdf(double x);
// P(Y > x) = 1 - normal_cdf(x), accurate also deep in the upper tail.
double normal_upper(double x);
// The x with normal_cdf(x) = p, for p in (0, 1), to a few units in the last
// place (p below the least normal double is taken as that: x ~ -37.5). 0
// gives -inf, 1 gives +inf, any other p outside [0, 1] NaN.
double normal_quantile(double p);
// The same quantile for P(Y > x) = q: -normal_quantile(q), without the loss
// of forming 1 - q.
double normal_upper_quantile(double q);

}  // namespace bandsim::transform
