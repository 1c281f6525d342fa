// The local Whittle estimate of the memory parameter
// (velm4/design_rules.h).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/unit_scale.h"
#include "velm4/design_rules.h"

namespace velm4 {
namespace {

constexpr double D_MIN = -0.49, D_MAX = 0.99;
constexpr double BANDWIDTH_POWER = 0.65;

}  // namespace

namespace {

// One series' periodogram at its m lowest Fourier frequencies, and the
// logs of their indices less their mean.
struct Ordinates {
  std::vector<double> periodogram, log_j, centred_log_j;
  int64_t m = 0, aggregation = 1;
};

// Empty (m = 0) for a series too short or without spread.
Ordinates ordinates_of(std::span<const double> v) {
  Ordinates o;
  const auto n = int64_t(v.size());
  if (n < LONG_MEMORY_MIN) return o;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  if (!(*lo < *hi)) return o;
  // The scaled series, averaged over windows of a values when it is long.
  const double unit = unit_scale<double>({v});
  const int64_t a = (n + LONG_MEMORY_SAMPLE - 1) / LONG_MEMORY_SAMPLE;
  const int64_t len = n / a;
  std::vector<double> x(static_cast<size_t>(len), 0.0);
  double mean = 0;
  for (int64_t i = 0; i < len; ++i) {
    double s = 0;
    for (int64_t k = 0; k < a; ++k) s += unit * v[size_t(i * a + k)];
    x[size_t(i)] = s / double(a);
    mean += x[size_t(i)];
  }
  mean /= double(len);
  for (double& y : x) y -= mean;
  const double unit_x = unit_scale<double>({std::span<const double>(x)});
  for (double& y : x) y *= unit_x;

  const int64_t m = std::clamp<int64_t>(int64_t(std::floor(std::pow(double(len), BANDWIDTH_POWER))), 4, len / 2);
  // The periodogram at lambda_j = 2 pi j / len, j = 1 .. m, by a direct
  // DFT whose terms take cos and sin of 2 pi (j t mod len) / len from a
  // table computed term by term: no error builds up along t, as it would
  // in a rotation recurrence. Its constant factor 1 / (2 pi len) cancels
  // from the estimate and is left out.
  std::vector<double> cos_t(static_cast<size_t>(len)), sin_t(static_cast<size_t>(len));
  for (int64_t k = 0; k < len; ++k) {
    const double w = 2.0 * std::numbers::pi * double(k) / double(len);
    cos_t[size_t(k)] = std::cos(w);
    sin_t[size_t(k)] = std::sin(w);
  }
  std::vector<double> periodogram(static_cast<size_t>(m));
  double total = 0;
  for (int64_t j = 1; j <= m; ++j) {
    double re = 0, im = 0;
    int64_t k = 0;
    for (int64_t t = 0; t < len; ++t) {
      re += x[size_t(t)] * cos_t[size_t(k)];
      im += x[size_t(t)] * sin_t[size_t(k)];
      k += j;
      if (k >= len) k -= len;
    }
    periodogram[size_t(j - 1)] = re * re + im * im;
    total += re * re + im * im;
  }
  if (!(total > 0)) return o;
  // log lambda_j less its mean: the 2 pi / len cancels, log j is left.
  std::vector<double> log_j(static_cast<size_t>(m)), c(static_cast<size_t>(m));
  double mean_log = 0;
  for (int64_t j = 1; j <= m; ++j) mean_log += log_j[size_t(j - 1)] = std::log(double(j));
  mean_log /= double(m);
  for (size_t j = 0; j < size_t(m); ++j) c[j] = log_j[j] - mean_log;
  o.periodogram = std::move(periodogram);
  o.log_j = std::move(log_j);
  o.centred_log_j = std::move(c);
  o.m = m;
  o.aggregation = a;
  return o;
}

// The d that minimises the sum of the series' m_s R_s(d): a common memory,
// each series with its own scale (the Whittle likelihood of independent
// series profiled over their scales). Each R_s is convex: the log of a sum
// of exponentials of linear functions of d, plus a linear term. Its
// derivative, 2 (sum c_j w_j / sum w_j) with w_j = j^(2d) I(lambda_j) and
// c_j = log j less its mean, therefore rises through 0 once, and so does
// the weighted sum of them; bisection on its sign finds the minimum to the
// last bit of d. (A search on the values of R would stop at about the
// square root of the rounding of R, some 1e-8, and a series times a
// constant would move the estimate by that much.) One series: the sign of
// sum c_j w_j alone, its own estimate.
MemoryEstimate whittle(std::span<const Ordinates> all) {
  MemoryEstimate r;
  int64_t m_all = 0;
  for (const Ordinates& o : all) m_all += o.m;
  if (m_all == 0) return r;
  const auto slope = [&](double d) {
    double s = 0;
    for (const Ordinates& o : all) {
      if (o.m == 0) continue;
      double cw = 0, w = 0;
      for (size_t j = 0; j < size_t(o.m); ++j) {
        const double e = std::exp(2.0 * d * o.log_j[j]);
        cw += o.centred_log_j[j] * e * o.periodogram[j];
        w += e * o.periodogram[j];
      }
      s += all.size() == 1 ? cw : double(o.m) * cw / w;
    }
    return s;
  };
  double d;
  if (slope(D_MIN) >= 0) {
    d = D_MIN;
  } else if (slope(D_MAX) <= 0) {
    d = D_MAX;
  } else {
    double below = D_MIN, above = D_MAX;
    for (;;) {
      const double mid = 0.5 * (below + above);
      if (!(mid > below && mid < above)) break;
      (slope(mid) < 0 ? below : above) = mid;
    }
    d = 0.5 * (below + above);
  }
  r.d = d;
  r.se = 1.0 / (2.0 * std::sqrt(double(m_all)));
  r.m = m_all;
  for (const Ordinates& o : all) r.aggregation = std::max(r.aggregation, o.aggregation);
  return r;
}

}  // namespace

MemoryEstimate local_whittle(std::span<const double> v) {
  const Ordinates o = ordinates_of(v);
  return whittle({&o, 1});
}

MemoryEstimate local_whittle(std::span<const std::span<const double>> parts) {
  std::vector<Ordinates> all;
  for (const std::span<const double> v : parts) all.push_back(ordinates_of(v));
  return whittle(all);
}

std::vector<double> ar1_residuals(std::span<const double> v) {
  const auto n = int64_t(v.size());
  const std::vector<double> e = scaled_deviations(v);
  double ss = 0, cross = 0;
  for (int64_t t = 0; t < n; ++t) {
    ss += e[size_t(t)] * e[size_t(t)];
    if (t > 0) cross += e[size_t(t)] * e[size_t(t - 1)];
  }
  if (!(ss > 0)) return {};
  const double rho = cross / ss;
  std::vector<double> residual(size_t(n - 1));
  for (int64_t t = 1; t < n; ++t) residual[size_t(t - 1)] = e[size_t(t)] - rho * e[size_t(t - 1)];
  return residual;
}

MemoryEstimate long_memory(std::span<const double> v) { return long_memory({&v, 1}); }

MemoryEstimate long_memory(std::span<const std::span<const double>> parts) {
  // The residuals keep a long memory's low-frequency pole and lose most of
  // a short memory's.
  std::vector<std::vector<double>> residuals;
  for (const std::span<const double> v : parts) {
    if (int64_t(v.size()) >= LONG_MEMORY_MIN) residuals.push_back(ar1_residuals(v));
  }
  std::vector<std::span<const double>> spans;
  for (const std::vector<double>& e : residuals) {
    if (!e.empty()) spans.emplace_back(e);
  }
  if (spans.empty()) return {};
  return local_whittle(std::span<const std::span<const double>>(spans));
}

}  // namespace velm4
