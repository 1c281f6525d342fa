#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/unit_scale.h"
#include "numeric/splitmix.h"
#include "stat/steps.h"
#include "velm4/design_rules.h"

namespace velm4 {
namespace {

// The flat-top lag window of Politis and Romano (1995).
double flat_top(double t) {
  t = std::fabs(t);
  return t <= 0.5 ? 1.0 : t <= 1.0 ? 2.0 * (1.0 - t) : 0.0;
}

}  // namespace

double politis_white_block(std::span<const double> v) {
  const auto n = int64_t(v.size());
  if (n < 4) return 1.0;
  // Autocovariances of the series scaled by a power of two (no square
  // overflows), about its mean, divisor n.
  const double unit = unit_scale<double>({v});
  double mean = 0;
  for (const double x : v) mean += unit * x;
  mean /= double(n);
  const double log_n = std::log10(double(n));
  const int64_t kn = std::max<int64_t>(5, int64_t(std::ceil(std::sqrt(log_n))));
  const int64_t mmax = std::min<int64_t>(n - 1, int64_t(std::ceil(std::sqrt(double(n)))) + kn);
  std::vector<double> e(v.size()), r(size_t(mmax) + 1, 0.0);
  for (int64_t t = 0; t < n; ++t) e[size_t(t)] = unit * v[size_t(t)] - mean;
  for (int64_t k = 0; k <= mmax; ++k) {
    double s = 0;
    for (int64_t t = 0; t + k < n; ++t) s += e[size_t(t)] * e[size_t(t + k)];
    r[size_t(k)] = s / double(n);
  }
  if (!(r[0] > 0)) return 1.0;
  // m: the first lag after which K_N autocorrelations in a row are
  // insignificant (c = 2).
  const double bound = 2.0 * std::sqrt(log_n / double(n));
  int64_t m = mmax;
  for (int64_t lag = 0; lag + kn <= mmax; ++lag) {
    bool small = true;
    for (int64_t k = 1; k <= kn && small; ++k) small = std::fabs(r[size_t(lag + k)] / r[0]) < bound;
    if (small) {
      m = lag;
      break;
    }
  }
  const int64_t big_m = std::min(2 * m, mmax);
  double g = 0, g0 = r[0];
  for (int64_t k = 1; k <= big_m; ++k) {
    const double w = flat_top(double(k) / double(big_m));
    g += 2.0 * w * double(k) * r[size_t(k)];
    g0 += 2.0 * w * r[size_t(k)];
  }
  if (!(g0 > 0)) return 1.0;
  // The circular block bootstrap's D = (4/3) g(0)^2 (Patton, Politis and
  // White 2009), b = (2 G^2 / D)^(1/3) n^(1/3), at most min(3 sqrt(n), n/3).
  const double d = 4.0 / 3.0 * g0 * g0;
  const double b = std::cbrt(2.0 * g * g / d) * std::cbrt(double(n));
  const double bmax = std::ceil(std::min(3.0 * std::sqrt(double(n)), double(n) / 3.0));
  return std::clamp(b, 1.0, bmax);
}

int32_t min_auto_block(const Design& d) {
  return std::max<int32_t>(10, 2 * ((d.dim - 1) * d.delay + 1));
}

BlockChoice choose_block(std::span<const double> x, std::span<const double> y, const Design& d) {
  BlockChoice c;
  const double rule = std::max(politis_white_block(x), politis_white_block(y));
  c.wanted = int32_t(std::ceil(BLOCK_RULE_FACTOR * rule));
  // The longest block that leaves the shorter series MIN_AUTO_BLOCKS
  // blocks: (NVEC + gap) / (block + gap) >= MIN_AUTO_BLOCKS.
  const int64_t nvec = vectors_of(d, int64_t(std::min(x.size(), y.size())));
  const int64_t gap = std::max<int32_t>(d.gap, 0);
  const int64_t longest = (nvec + gap) / MIN_AUTO_BLOCKS - gap;
  c.capped = c.wanted > longest;
  c.block = int32_t(std::max<int64_t>(min_auto_block(d), std::min<int64_t>(c.wanted, longest)));
  return c;
}

double median_bandwidth(std::span<const double> x, std::span<const double> y, const Design& d) {
  // The jointly standardised series, as the double arithmetic has them.
  std::vector<double> xs(x.size()), ys(y.size());
  if (!detail::standardize<DoubleArithmetic, double>(x, y, xs, ys)) return 0.0;
  // The delay vectors, by their first observation in X, then in Y.
  const int64_t span = int64_t{d.dim - 1} * d.delay;
  struct Start {
    const double* s;
  };
  std::vector<Start> vectors;
  for (const std::vector<double>* s : {&xs, &ys}) {
    for (int64_t k = 0; k + span < int64_t(s->size()); ++k) vectors.push_back({s->data() + k});
  }
  if (int64_t(vectors.size()) > MEDIAN_SAMPLE) {
    // A fixed subsample: the first MEDIAN_SAMPLE places of a Fisher-Yates
    // shuffle from a fixed seed.
    SplitMix g{0x5EED0F5A3D1A7ull};
    for (int64_t i = 0; i < MEDIAN_SAMPLE; ++i) {
      const auto j = int64_t(g.below(uint64_t(int64_t(vectors.size()) - i))) + i;
      std::swap(vectors[size_t(i)], vectors[size_t(j)]);
    }
    vectors.resize(size_t(MEDIAN_SAMPLE));
  }
  std::vector<double> d2;
  d2.reserve(vectors.size() * (vectors.size() - 1) / 2);
  for (size_t i = 1; i < vectors.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      double s = 0;
      for (int32_t m = 0; m < d.dim; ++m) {
        const double e = vectors[i].s[int64_t{m} * d.delay] - vectors[j].s[int64_t{m} * d.delay];
        s += e * e;
      }
      d2.push_back(s);
    }
  }
  if (d2.empty()) return 0.0;
  // The median of the squared distances (the mean of the two middle ones
  // for an even count), then its root.
  const size_t mid = d2.size() / 2;
  std::nth_element(d2.begin(), d2.begin() + std::ptrdiff_t(mid), d2.end());
  double m2 = d2[mid];
  if (d2.size() % 2 == 0) m2 = 0.5 * (m2 + *std::max_element(d2.begin(), d2.begin() + std::ptrdiff_t(mid)));
  return std::sqrt(m2) / std::sqrt(2.0);
}

double dickey_fuller_t(std::span<const double> v) {
  const auto n = int64_t(v.size());
  if (n < 4) return 0.0;
  const double unit = unit_scale<double>({v});
  // x(t-1) and dx(t) = x(t) - x(t-1) for t = 1 .. n - 1, about their means.
  double mx = 0, md = 0;
  for (int64_t t = 1; t < n; ++t) {
    mx += unit * v[size_t(t - 1)];
    md += unit * v[size_t(t)] - unit * v[size_t(t - 1)];
  }
  const double m = double(n - 1);
  mx /= m;
  md /= m;
  double sxx = 0, sxd = 0;
  for (int64_t t = 1; t < n; ++t) {
    const double a = unit * v[size_t(t - 1)] - mx;
    const double b = unit * v[size_t(t)] - unit * v[size_t(t - 1)] - md;
    sxx += a * a;
    sxd += a * b;
  }
  if (!(sxx > 0)) return 0.0;
  const double beta = sxd / sxx;
  double sse = 0;
  for (int64_t t = 1; t < n; ++t) {
    const double a = unit * v[size_t(t - 1)] - mx;
    const double b = unit * v[size_t(t)] - unit * v[size_t(t - 1)] - md;
    sse += (b - beta * a) * (b - beta * a);
  }
  const double se = std::sqrt(sse / (m - 2.0) / sxx);
  return se > 0 ? beta / se : -std::numeric_limits<double>::infinity();
}

}  // namespace velm4
