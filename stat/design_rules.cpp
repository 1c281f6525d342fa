#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "numeric/unit_scale.h"
#include "numeric/splitmix.h"
#include "stat/steps.h"
#include "velm4/design_rules.h"

namespace velm4 {
namespace {

using Parts = std::span<const std::span<const double>>;

// The flat-top lag window of Politis and Romano (1995).
double flat_top(double t) {
  t = std::fabs(t);
  return t <= 0.5 ? 1.0 : t <= 1.0 ? 2.0 * (1.0 - t) : 0.0;
}

// The z with P(|Z| > z) = alpha for a standard normal Z, by bisection on
// erfc (the rule needs it once a series, to a few digits).
double two_sided_z(double alpha) {
  double lo = 0, hi = 40;
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
    const double mid = 0.5 * (lo + hi);
    (std::erfc(mid / std::sqrt(2.0)) > alpha ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The autocovariances R(0 .. lags) of one process seen in several series
// (the first PW_SAMPLE values of each: as well estimated as the rules
// need, at a bounded cost): each series scaled by a power of two (no
// square overflows) about its own mean, the products of all series
// summed, divisor the values in all.
std::vector<double> autocovariances(Parts parts, int64_t lags) {
  std::vector<double> r(size_t(lags) + 1, 0.0);
  int64_t total = 0;
  for (std::span<const double> v : parts) {
    v = v.first(std::min(v.size(), size_t(PW_SAMPLE)));
    const auto n = int64_t(v.size());
    if (n == 0) continue;
    total += n;
    const std::vector<double> e = scaled_deviations(v);
    // Each series' own scale would weigh it by its size: in units of its
    // own variance instead.
    double var = 0;
    for (const double x : e) var += x * x;
    if (!(var > 0)) continue;
    for (int64_t k = 0; k <= lags; ++k) {
      double s = 0;
      for (int64_t t = 0; t + k < n; ++t) s += e[size_t(t)] * e[size_t(t + k)];
      r[size_t(k)] += s / var * double(n);
    }
  }
  for (double& x : r) x = total > 0 ? x / double(total) : 0.0;
  return r;
}

// The values of all parts (the first PW_SAMPLE of each).
int64_t values_in(Parts parts) {
  int64_t n = 0;
  for (const std::span<const double> v : parts) n += std::min(int64_t(v.size()), PW_SAMPLE);
  return n;
}

}  // namespace

Memory flat_top_memory(std::span<const double> v) { return flat_top_memory(Parts{&v, 1}); }
Memory persistence_memory(std::span<const double> v) { return persistence_memory(Parts{&v, 1}); }

Memory flat_top_memory(Parts parts) {
  const int64_t n = values_in(parts);
  if (n < 4) return {};
  const double log_n = std::log10(double(n));
  const int64_t kn = std::max<int64_t>(5, int64_t(std::ceil(std::sqrt(log_n))));
  const int64_t mmax = std::min<int64_t>(n - 1, int64_t(std::ceil(std::sqrt(double(n)))) + kn);
  // The seasonal search goes on to SEASONAL_SPAN times as many lags.
  const int64_t lmax = std::max<int64_t>(mmax, std::min<int64_t>(n / 4, SEASONAL_SPAN * mmax));
  const std::vector<double> r = autocovariances(parts, lmax);
  if (!(r[0] > 0)) return {};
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
  // A seasonal series has no autocorrelation at the first lags and a strong
  // one at its period and its multiples: a later lag significant against
  // Bartlett's standard error (1 + 2 sum of the squared autocorrelations
  // before it) / n, at a level that holds over all the lags searched
  // (SEASONAL_LEVEL), moves m there.
  // A lag alone can be significant by chance; a period shows at its
  // multiples too, so the search moves on only when some lag and its
  // double are both significant.
  const double z = std::max(2.0 * std::sqrt(log_n), two_sided_z(SEASONAL_LEVEL / double(lmax)));
  std::vector<uint8_t> significant(size_t(lmax) + 1, 0);
  double cum = 1;
  for (int64_t k = 1; k <= lmax; ++k) {
    const double rho = r[size_t(k)] / r[0];
    significant[size_t(k)] = k > m + kn && std::fabs(rho) > z * std::sqrt(cum / double(n));
    cum += 2.0 * rho * rho;
  }
  bool seasonal = false;
  for (int64_t k = m + kn + 1; 2 * k <= lmax && !seasonal; ++k) {
    seasonal = significant[size_t(k)] != 0 && significant[size_t(2 * k)] != 0;
  }
  if (seasonal) {
    for (int64_t k = lmax; k > m; --k) {
      if (significant[size_t(k)] != 0) {
        m = k;
        break;
      }
    }
  }
  const int64_t big_m = std::min(2 * m, lmax);
  double g = 0, g0 = r[0];
  for (int64_t k = 1; k <= big_m; ++k) {
    const double w = flat_top(double(k) / double(big_m));
    g += 2.0 * w * double(k) * r[size_t(k)];
    g0 += 2.0 * w * r[size_t(k)];
  }
  // A seasonal series' sums over that many lags are noise: each lag's
  // autocorrelation has the standard error of all the peaks before it, and
  // G weighs it by its lag (a seasonal AR(1) 0.8 with period 12 at n = 500
  // came out with G near 0, or below, in one pair of fifty). Its memory
  // reaches the last significant lag m at least: no less than a memory
  // spread evenly over lags 0 .. m, G = m g(0) / 2.
  if (seasonal && g0 > 0) g = std::max(g, 0.5 * double(m) * g0);
  return {g / r[0], g0 / r[0]};
}

double politis_white_block(std::span<const double> v) {
  const Memory s = flat_top_memory(v);
  if (!(s.g0 > 0)) return 1.0;
  // The circular block bootstrap's D = (4/3) g(0)^2 (Patton, Politis and
  // White 2009), b = (2 G^2 / D)^(1/3) n^(1/3), at most min(3 sqrt(n), n/3).
  const auto n = double(v.size());
  const double b = std::cbrt(2.0 * s.g * s.g / (4.0 / 3.0 * s.g0 * s.g0)) * std::cbrt(n);
  return std::clamp(b, 1.0, std::ceil(std::min(3.0 * std::sqrt(n), n / 3.0)));
}

Memory persistence_memory(Parts parts) {
  const int64_t n = values_in(parts);
  if (n < 16) return {};
  const int64_t lags = std::min<int64_t>(n / 4, int64_t(std::ceil(std::sqrt(double(n)))) + 5);
  std::vector<double> rho = autocovariances(parts, lags);
  if (!(rho[0] > 0)) return {};
  for (int64_t k = lags; k >= 0; --k) rho[size_t(k)] /= rho[0];
  // A memory of many small positive autocorrelations shows in their
  // Bartlett-weighted sum, the long-run variance over the variance less 1:
  // about normal with variance 4 L / (3 n) without memory; one-sided at
  // PERSISTENCE_LEVEL (the sign that lengthens blocks).
  double excess = 0;
  for (int64_t k = 1; k <= lags; ++k) excess += 2.0 * (1.0 - double(k) / double(lags + 1)) * rho[size_t(k)];
  const double z = two_sided_z(2.0 * PERSISTENCE_LEVEL);
  if (!(excess > z * std::sqrt(4.0 * double(lags) / (3.0 * double(n))))) return {};
  // Then the sums over the same lags under the same weights: no cut at
  // the first insignificant lag, and no more lags than were looked at.
  double g = 0, g0 = 1;
  for (int64_t k = 1; k <= lags; ++k) {
    const double w = 1.0 - double(k) / double(lags + 1);
    g += 2.0 * w * double(k) * rho[size_t(k)];
    g0 += 2.0 * w * rho[size_t(k)];
  }
  return {g, g0};
}

std::vector<double> magnitudes(std::span<const double> v) {
  // |x - median|: the volatility of returns, and the heavy tails that
  // squares would let dominate.
  std::vector<double> sorted(v.begin(), v.end());
  if (sorted.empty()) return sorted;
  const size_t mid = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(mid), sorted.end());
  const double median = sorted[mid];
  const double unit = unit_scale<double>({v});
  std::vector<double> a(v.size());
  for (size_t t = 0; t < v.size(); ++t) a[t] = std::fabs(unit * v[t] - unit * median);
  return a;
}

std::vector<double> kernel_projection(std::span<const double> v, const Design& d) {
  const int64_t span = int64_t{d.dim - 1} * d.delay;
  const auto n = int64_t(v.size());
  if (n <= span + 1) return {};
  // The series standardised by its own mean and standard deviation.
  std::vector<double> z = scaled_deviations(v);
  double ss = 0;
  for (const double x : z) ss += x * x;
  if (!(ss > 0)) return {};
  const double sd = std::sqrt(ss / double(n));
  for (double& x : z) x /= sd;
  const int64_t nvec = n - span;
  // The reference vectors: a fixed subsample, the first PROJECTION_SAMPLE
  // places of a Fisher-Yates shuffle from a fixed seed.
  std::vector<int64_t> ref(static_cast<size_t>(nvec));
  for (int64_t k = 0; k < nvec; ++k) ref[size_t(k)] = k;
  const int64_t nref = std::min(nvec, PROJECTION_SAMPLE);
  SplitMix g{0x9B0EC7ED5A11C0DEull};
  for (int64_t i = 0; i < nref; ++i) {
    const auto j = int64_t(g.below(uint64_t(nvec - i))) + i;
    std::swap(ref[size_t(i)], ref[size_t(j)]);
  }
  ref.resize(size_t(nref));
  auto dist2 = [&](int64_t a, int64_t b) {
    double s = 0;
    for (int32_t m = 0; m < d.dim; ++m) {
      const double e = z[size_t(a + int64_t{m} * d.delay)] - z[size_t(b + int64_t{m} * d.delay)];
      s += e * e;
    }
    return s;
  };
  // The bandwidth: half the median heuristic of the reference vectors (the
  // middle of the aggregated test's bandwidths).
  std::vector<double> d2;
  for (size_t i = 1; i < ref.size(); ++i) {
    for (size_t j = 0; j < i; ++j) d2.push_back(dist2(ref[i], ref[j]));
  }
  if (d2.empty()) return {};
  std::nth_element(d2.begin(), d2.begin() + std::ptrdiff_t(d2.size() / 2), d2.end());
  const double h = 0.5 * std::sqrt(d2[d2.size() / 2]) / std::sqrt(2.0);
  if (!(h > 0)) return {};
  const double scale = 1.0 / ((2.0 * h) * (2.0 * h));
  std::vector<double> f(static_cast<size_t>(nvec));
  for (int64_t t = 0; t < nvec; ++t) {
    double s = 0;
    for (const int64_t r : ref) s += std::exp(-dist2(t, r) * scale);
    f[size_t(t)] = s / double(nref);
  }
  return f;
}

std::vector<double> ranks(std::span<const double> v) {
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> r(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    // Tied values share the mean of their ranks.
    for (size_t k = i; k <= j; ++k) r[order[k]] = 0.5 * double(i + j);
    i = j + 1;
  }
  return r;
}

DependenceBlock dependence_block(Parts parts, const Design& d) {
  DependenceBlock best;
  // Delay vectors within one embedding window share observations, which
  // any function of them shows as memory; blocks apart by the gap do not
  // share them, so the projection is measured every window-th vector.
  const auto window = size_t(int64_t{d.dim - 1} * d.delay + 1);
  // Each sequence of each part, as ranks: heavy tails make the
  // autocorrelations of the values (and of their magnitudes) noisy enough
  // to fake a memory.
  std::vector<std::vector<double>> seq[3];
  for (const std::span<const double> v0 : parts) {
    const std::span<const double> v = v0.first(std::min(v0.size(), size_t(PW_SAMPLE)));
    const std::vector<double> f = kernel_projection(v, d);
    std::vector<double> apart;
    for (size_t t = 0; t < f.size(); t += window) apart.push_back(f[t]);
    seq[0].push_back(ranks(v));
    // The magnitudes of the innovations: the AR(1) fit's residuals, so that
    // the sizes of a linear process, whose memory the values show already,
    // do not count it again through a noisier sequence (an AR(1) 0.5
    // against 0.7 at n = 1000 got blocks of 40 to 90 in a quarter of the
    // pairs from the magnitudes of its values).
    const std::vector<double> e = ar1_residuals(v);
    seq[1].push_back(ranks(magnitudes(e.empty() ? std::vector<double>(v.begin(), v.end()) : e)));
    seq[2].push_back(ranks(apart));
  }
  const char* names[] = {"values", "magnitudes", "vectors"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::span<const double>> spans;
    for (const std::vector<double>& s : seq[i]) {
      if (!s.empty()) spans.emplace_back(s);
    }
    if (spans.empty()) continue;
    // A thin memory is looked for in the magnitudes alone: the weighted sum
    // over many lags is noisy in G (its lags count), which the flat-top
    // window's cut avoids where the memory is strong enough to be seen lag
    // by lag (the values of an AR(1) 0.5 got blocks up to ten times too
    // long from it).
    double ratio = 0;
    const Memory flat = flat_top_memory(Parts(spans));
    const Memory thin = i == 1 ? persistence_memory(Parts(spans)) : Memory{};
    for (const Memory& m : {flat, thin}) {
      if (m.g0 > 0) ratio = std::max(ratio, m.g / m.g0);
    }
    // (The projection was measured every window-th vector.)
    ratio *= double(i == 2 ? window : 1);
    const double b = BLOCK_DEPENDENCE * std::pow(ratio, BLOCK_DEPENDENCE_POWER);
    if (b > best.block) best = {b, names[i]};
  }
  return best;
}

DependenceBlock dependence_block(std::span<const double> v, const Design& d) {
  return dependence_block(Parts{&v, 1}, d);
}

double volatility_clustering(Parts parts) {
  std::vector<std::vector<double>> seq;
  for (const std::span<const double> v0 : parts) {
    const std::span<const double> v = v0.first(std::min(v0.size(), size_t(PW_SAMPLE)));
    if (int64_t(v.size()) < 4 * VOLATILITY_LAGS) continue;
    const std::vector<double> e = ar1_residuals(v);
    if (!e.empty()) seq.push_back(ranks(magnitudes(e)));
  }
  std::vector<std::span<const double>> spans(seq.begin(), seq.end());
  if (spans.empty()) return 0.0;
  const std::vector<double> r = autocovariances(Parts(spans), VOLATILITY_LAGS);
  if (!(r[0] > 0)) return 0.0;
  double sum = 0;
  for (int64_t k = 1; k <= VOLATILITY_LAGS; ++k) sum += r[size_t(k)] / r[0];
  return sum / std::sqrt(double(VOLATILITY_LAGS) / double(values_in(Parts(spans))));
}

double short_and_clustered(Parts parts) {
  size_t shortest = parts.empty() ? 0 : parts.front().size();
  for (const std::span<const double> v : parts) shortest = std::min(shortest, v.size());
  if (int64_t(shortest) >= VOLATILITY_MIN_VALUES) return 0.0;
  const double z = volatility_clustering(parts);
  return z > VOLATILITY_Z ? z : 0.0;
}

int32_t min_auto_block(const Design& d) {
  // In 64 bits: a design's dim and delay may be anything before it is
  // validated (the result then breaks the length rule, not the arithmetic).
  const int64_t window = int64_t{d.dim - 1} * d.delay + 1;
  return int32_t(std::clamp<int64_t>(2 * window, 10, INT32_MAX));
}

BlockChoice choose_block(std::span<const double> x, std::span<const double> y, const Design& d) {
  BlockChoice c;
  // Both series as one process, as they are under the null hypothesis
  // (only there does the block decide the size): twice the values see a
  // weak memory better, and the larger of two noisy estimates would
  // lengthen the blocks, and cost power, for nothing (measured: AR(1) 0.5
  // against 0.7 at n = 500, 29% with the larger, 32% with both as one).
  const std::span<const double> both[] = {x, y};
  const DependenceBlock rule = dependence_block(Parts(both), d);
  c.source = rule.source;
  c.wanted = int32_t(std::min<double>(std::ceil(rule.block), INT32_MAX));
  // The longest block that leaves the shorter series MIN_AUTO_BLOCKS
  // blocks: (NVEC + gap) / (block + gap) >= MIN_AUTO_BLOCKS.
  const int64_t nvec = vectors_of(d, int64_t(std::min(x.size(), y.size())));
  const int64_t gap = std::max<int32_t>(d.gap, 0);
  const int64_t longest = (nvec + gap) / MIN_AUTO_BLOCKS - gap;
  c.capped = c.wanted > longest;
  c.longest = int32_t(std::clamp<int64_t>(longest, 0, INT32_MAX));
  // The shortest block that leaves the longer series at most
  // MAX_AUTO_BLOCKS blocks.
  const int64_t nvec_long = vectors_of(d, int64_t(std::max(x.size(), y.size())));
  const int64_t fewest = (nvec_long + gap + MAX_AUTO_BLOCKS - 1) / MAX_AUTO_BLOCKS - gap;
  c.block = int32_t(std::max({int64_t{min_auto_block(d)}, fewest, std::min<int64_t>(c.wanted, longest)}));
  // Too short to measure how long a volatility clustering lasts: the
  // longest blocks the series allow (the rule's own block when it was
  // capped already, which says why).
  if (!c.capped) {
    c.volatility = short_and_clustered(Parts(both));
    c.clustered = c.volatility > 0;
    if (c.clustered && longest > c.block) {
      c.block = int32_t(longest);
      c.source = "volatility";
    }
  }
  c.gap = d.gap;
  // Spread: MIN_AUTO_BLOCKS blocks of b and gaps of b take 2 b
  // MIN_AUTO_BLOCKS - b vectors.
  const int64_t spread = nvec / (2 * MIN_AUTO_BLOCKS - 1);
  if ((c.capped || c.clustered) && d.gap_auto && spread >= min_auto_block(d) && spread >= gap) {
    const int64_t few = (nvec_long + spread + MAX_AUTO_BLOCKS - 1) / MAX_AUTO_BLOCKS - spread;
    c.block = int32_t(std::max(spread, few));
    c.gap = int32_t(spread);
    c.spread = true;
  }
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

namespace {

// A count as "2e+09" or "1.23e+12" in the C locale, whatever the caller's.
std::string count_text(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 3);
  return std::string(buf, r.ptr);
}

}  // namespace

KernelChoice choose_kernel(const Design& d, int64_t bandwidths) {
  KernelChoice c;
  const double nbt = double(blocks_of(d, d.nobs1) + blocks_of(d, d.nobs2));
  c.kernel_values = nbt * (nbt - 1.0) / 2.0 * double(d.block) * double(d.block) * double(bandwidths);
  if (d.kernel != KernelRule::automatic) {
    c.kernel = d.kernel;
    c.reason = "as asked";
    return c;
  }
  if (d.arithmetic == Arithmetic::classic) {
    c.kernel = KernelRule::exact;
    c.reason = "the classic arithmetic computes the exact kernel only";
  } else if (c.kernel_values <= EXACT_KERNEL_VALUES) {
    c.kernel = KernelRule::exact;
    c.reason = count_text(c.kernel_values) + " kernel values, at most " + count_text(EXACT_KERNEL_VALUES);
  } else {
    c.kernel = KernelRule::features;
    c.reason = "the exact kernel would take " + count_text(c.kernel_values) + " kernel values, more than " +
               count_text(EXACT_KERNEL_VALUES);
  }
  return c;
}

std::string kernel_name(const Design& d) {
  switch (d.kernel) {
    case KernelRule::exact:
      return "exact";
    case KernelRule::features:
      return "features:" + std::to_string(d.features);
    case KernelRule::automatic:
      break;
  }
  return "auto";
}

}  // namespace velm4
