#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/arithmetic.h"
#include "velm4/study.h"

namespace velm4 {

namespace {

template <class A>
Summary summary_of(std::span<const Statistic> results) {
  Summary sum;
  sum.reps = int64_t(results.size());
  // Each quantity's mean and variance are independent of the others; only
  // the order within each running sum (ascending replications) matters.
  struct Quantity {
    double Statistic::*value;
    MeanVar* out;
  };
  const Quantity quantities[] = {
      {&Statistic::q, &sum.q},   {&Statistic::qxx, &sum.qxx}, {&Statistic::qyy, &sum.qyy},
      {&Statistic::qxy, &sum.qxy}, {&Statistic::s, &sum.s},   {&Statistic::sigma, &sum.sigma},
  };
  // The divisors are the replication count and one less, stored (in the
  // classic arithmetic as floats, exact up to 2^24 replications).
  const double meandiv = double(A::store(double(sum.reps)));
  const double vardiv = double(A::store(double(sum.reps - 1)));
  for (const Quantity& q : quantities) {
    typename A::Sum total;
    for (const Statistic& r : results) total.add(double(A::store(r.*q.value)));
    const auto mean = A::store(double(total.value()) / meandiv);
    typename A::Sum squares;
    for (const Statistic& r : results) {
      // The deviation and its square stay unrounded; only the sum is stored.
      const double v = double(A::store(r.*q.value));
      squares.add((v - double(mean)) * (v - double(mean)));
    }
    *q.out = {double(mean), double(A::store(double(squares.value()) / vardiv))};
  }
  for (const Statistic& r : results) {
    if (double(A::store(r.s)) > 3.0) ++sum.nexceed;
  }
  return sum;
}

}  // namespace

// REPSUMMARY
Summary summarize(std::span<const Statistic> results, Arithmetic arithmetic) {
  return arithmetic == Arithmetic::classic ? summary_of<ClassicArithmetic>(results)
                                           : summary_of<DoubleArithmetic>(results);
}

double quantile(std::span<const double> sorted, double p) {
  if (sorted.empty()) return std::nan("");
  const double h = double(sorted.size() - 1) * p;
  const double lo = std::floor(h);
  const auto i = size_t(lo);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (h - lo) * (sorted[i + 1] - sorted[i]);
}

double normal_quantile(double p) {
  if (!(p > 0.0 && p < 1.0)) return p == 0.0 ? -INFINITY : p == 1.0 ? INFINITY : std::nan("");
  // Acklam's coefficients.
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01,  -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double e[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((e[0] * q + e[1]) * q + e[2]) * q + e[3]) * q + 1);
  } else if (p <= 1 - 0.02425) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    const double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((e[0] * q + e[1]) * q + e[2]) * q + e[3]) * q + 1);
  }
  // One step of Halley's method on Phi(x) - p.
  const double err = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = err * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

Histogram histogram(std::span<const double> values) {
  std::vector<double> v;
  for (const double x : values) {
    if (std::isfinite(x)) v.push_back(x);
  }
  Histogram h;
  if (v.empty()) return h;
  std::sort(v.begin(), v.end());
  const double lo = v.front(), hi = v.back();
  const double iqr = quantile(v, 0.75) - quantile(v, 0.25);
  int64_t k = 10;
  if (iqr > 0 && hi > lo) {
    const double width = 2 * iqr / std::cbrt(double(v.size()));
    k = std::clamp<int64_t>(int64_t(std::ceil((hi - lo) / width)), 10, 60);
  }
  h.lo = lo;
  h.width = hi > lo ? (hi - lo) / double(k) : 1.0;
  h.counts.assign(size_t(k), 0);
  for (const double x : v) {
    const auto bin = std::min<int64_t>(k - 1, int64_t((x - lo) / h.width));
    ++h.counts[size_t(bin)];
  }
  return h;
}

}  // namespace velm4
