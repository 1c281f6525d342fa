// The memory of a series as the design rules read it: the local Whittle
// estimate against processes of known memory parameter (white noise,
// ARFIMA(0, d, 0) drawn exactly, a random walk, over-differenced noise),
// long series averaged first, and the KPSS statistic's size on stationary
// series and its power on levels that wander, shift or trend. Both are
// unchanged by the scale of the series.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "velm4/design_rules.h"

namespace velm4 {
namespace {

using Series = std::vector<double>;

struct Noise {
  explicit Noise(uint64_t seed) : g(seed) {}
  double operator()() { return z(g); }
  std::mt19937_64 g;
  std::normal_distribution<double> z;
};

// AR(1) started from its stationary law.
Series ar1(double phi, uint64_t seed, size_t n) {
  Noise e(seed);
  Series x(n);
  x[0] = e() / std::sqrt(1.0 - phi * phi);
  for (size_t t = 1; t < n; ++t) x[t] = phi * x[t - 1] + e();
  return x;
}

Series random_walk(uint64_t seed, size_t n) {
  Series x = ar1(0.0, seed, n);
  for (size_t t = 1; t < n; ++t) x[t] += x[t - 1];
  return x;
}

// The autocorrelations of ARFIMA(0, d, 0): rho(k) = rho(k-1) (k-1+d) / (k-d).
Series arfima_rho(double d, size_t n) {
  Series rho(n);
  rho[0] = 1.0;
  for (size_t k = 1; k < n; ++k) rho[k] = rho[k - 1] * (double(k) - 1.0 + d) / (double(k) - d);
  return rho;
}

// ARFIMA(0, d, 0) of unit variance, exactly, by the Durbin-Levinson
// recursion (Hosking 1984): each value is its best linear prediction from
// all earlier ones plus an innovation of the prediction's error variance.
Series arfima_hosking(double d, uint64_t seed, size_t n) {
  Noise e(seed);
  const Series rho = arfima_rho(d, n);
  Series phi(n, 0.0), x(n);
  double v = 1.0;
  x[0] = e();
  for (size_t t = 1; t < n; ++t) {
    double num = rho[t];
    for (size_t k = 1; k < t; ++k) num -= phi[k] * rho[t - k];
    const double ptt = num / v;
    for (size_t k = 1; 2 * k <= t; ++k) {
      const double a = phi[k], b = phi[t - k];
      phi[k] = a - ptt * b;
      phi[t - k] = b - ptt * a;
    }
    phi[t] = ptt;
    v *= 1.0 - ptt * ptt;
    double mean = 0;
    for (size_t k = 1; k <= t; ++k) mean += phi[k] * x[t - k];
    x[t] = mean + std::sqrt(v) * e();
  }
  return x;
}

// In-place radix-2 DFT, sum_t z(t) exp(-2 pi i j t / N), N a power of two.
void fft(std::vector<std::complex<double>>& z) {
  const size_t n = z.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(len));
        const std::complex<double> a = z[i + k], b = w * z[i + k + len / 2];
        z[i + k] = a + b;
        z[i + k + len / 2] = a - b;
      }
    }
  }
}

// The same process for a series too long for the quadratic recursion, by
// circulant embedding (Davies and Harte 1987): the autocorrelations wrapped
// onto a circle of 2M >= 2n points have a non-negative spectrum (checked),
// and a Gaussian vector with that spectrum has the exact law on any n
// consecutive points.
Series arfima_circulant(double d, uint64_t seed, size_t n) {
  size_t half = 1;
  while (half < n) half <<= 1;
  const Series rho = arfima_rho(d, half + 1);
  std::vector<std::complex<double>> z(2 * half);
  for (size_t k = 0; k <= half; ++k) z[k] = rho[k];
  for (size_t k = 1; k < half; ++k) z[2 * half - k] = rho[k];
  fft(z);
  Noise e(seed);
  for (std::complex<double>& c : z) {
    EXPECT_GT(c.real(), -1e-9);
    const double s = std::sqrt(std::max(c.real(), 0.0) / double(z.size()));
    const double re = e(), im = e();
    c = s * std::complex<double>(re, im);
  }
  fft(z);
  Series x(n);
  for (size_t t = 0; t < n; ++t) x[t] = z[t].real();
  return x;
}

using Maker = std::function<Series(uint64_t seed, size_t n)>;

Maker white() {
  return [](uint64_t s, size_t n) { return ar1(0.0, s, n); };
}
Maker hosking(double d) {
  return [d](uint64_t s, size_t n) { return arfima_hosking(d, s, n); };
}

double mean_d(const Maker& make, size_t n, int seeds) {
  double sum = 0;
  for (int s = 1; s <= seeds; ++s) sum += local_whittle(make(uint64_t(s), n)).d;
  return sum / seeds;
}

TEST(LocalWhittle, EstimatesTheMemoryOfProcessesOfKnownMemory) {
  // n = 4000: m = 219, se = 0.034; the mean of 6 seeds has a standard error
  // of 0.014, and the tolerance is 3 of those.
  const size_t n = 4000;
  const int seeds = 6;
  const double se = 1.0 / (2.0 * std::sqrt(std::floor(std::pow(double(n), 0.65))));
  const double tol = 3.0 * se / std::sqrt(double(seeds));
  struct Case {
    const char* name;
    Maker make;
    double d;
  };
  const Case cases[] = {
      {"white noise", white(), 0.0},
      {"ARFIMA 0.2", hosking(0.2), 0.2},
      {"ARFIMA 0.4", hosking(0.4), 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(mean_d(c.make, n, seeds), c.d, tol);
  }
  const MemoryEstimate one = local_whittle(ar1(0.0, 1, n));
  EXPECT_EQ(one.aggregation, 1);
  EXPECT_DOUBLE_EQ(one.se, 1.0 / (2.0 * std::sqrt(double(one.m))));
  EXPECT_NEAR(one.se, se, 1e-12);
}

TEST(LocalWhittle, NonStationaryAndOverDifferencedSeriesReachTheEndsOfTheRange) {
  // A random walk has d = 1, just beyond the range: the estimate sits near
  // its upper end. The differences of white noise have d = -1, below it:
  // R increases over the whole range and the estimate is its lower end.
  EXPECT_GT(mean_d([](uint64_t s, size_t n) { return random_walk(s, n); }, 2000, 4), 0.9);
  for (uint64_t s = 1; s <= 3; ++s) {
    const Series e = ar1(0.0, s, 2001);
    Series diff(2000);
    for (size_t t = 0; t < diff.size(); ++t) diff[t] = e[t + 1] - e[t];
    EXPECT_EQ(local_whittle(diff).d, -0.49);
  }
}

TEST(LocalWhittle, LongSeriesAreAveragedOverWindowsFirst) {
  // n = 100 000: windows of 7 values, 14 285 means, m = 505, se = 0.022.
  const size_t n = 100000;
  struct Case {
    const char* name;
    Series v;
    double d;
  };
  const Case cases[] = {
      {"white noise", ar1(0.0, 3, n), 0.0},
      {"ARFIMA 0.3", arfima_circulant(0.3, 3, n), 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryEstimate e = local_whittle(c.v);
    EXPECT_EQ(e.aggregation, 7);
    EXPECT_GT(e.m, 400);
    EXPECT_DOUBLE_EQ(e.se, 1.0 / (2.0 * std::sqrt(double(e.m))));
    EXPECT_NEAR(e.d, c.d, 3.0 * e.se);
    // The windows are consecutive and start at the first value (the last
    // 5 values are left out): the series of their means, short enough to
    // be taken as it is, gives the same estimate.
    Series means(n / 7, 0.0);
    for (size_t i = 0; i < means.size(); ++i) {
      for (size_t k = 0; k < 7; ++k) means[i] += c.v[7 * i + k] / 7.0;
    }
    const MemoryEstimate direct = local_whittle(means);
    EXPECT_EQ(direct.aggregation, 1);
    EXPECT_EQ(direct.m, e.m);
    EXPECT_NEAR(direct.d, e.d, 1e-9);
  }
}

TEST(LocalWhittle, TheScaleOfTheSeriesDoesNotChangeTheEstimate) {
  // Short and averaged alike: a power of two changes no bit, any other
  // factor only the rounding.
  for (const size_t n : {size_t{2000}, size_t{40000}}) {
    SCOPED_TRACE(n);
    const Series v = arfima_circulant(0.3, 9, n);
    Series big = v, small = v;
    for (double& x : big) x *= std::ldexp(1.0, 40);
    for (double& x : small) x *= 1e-30;
    const MemoryEstimate e = local_whittle(v);
    EXPECT_GT(e.d, 0.1);
    EXPECT_EQ(local_whittle(big).d, e.d);
    EXPECT_NEAR(local_whittle(small).d, e.d, 1e-9);
  }
}

TEST(LocalWhittle, SeveralSeriesOfOneProcessShareOneEstimate) {
  using Parts = std::span<const std::span<const double>>;
  // A series twice over is the series: the same d to the bit, twice the
  // frequencies for its standard error.
  const Series v = arfima_hosking(0.2, 3, 800);
  const std::span<const double> twice[] = {v, v};
  const MemoryEstimate one = local_whittle(v), both = local_whittle(Parts(twice));
  EXPECT_EQ(both.d, one.d);
  EXPECT_EQ(both.m, 2 * one.m);
  EXPECT_DOUBLE_EQ(both.se, one.se / std::sqrt(2.0));
  // Each series keeps its own scale: one of them a million times larger
  // moves the estimate by no more than the rounding.
  const Series w = arfima_hosking(0.2, 4, 500);
  Series w_big = w;
  for (double& x : w_big) x *= 1e6;
  const std::span<const double> pair[] = {v, w}, pair_big[] = {v, w_big};
  EXPECT_NEAR(local_whittle(Parts(pair_big)).d, local_whittle(Parts(pair)).d, 1e-9);
  // And two series estimate the common d better than either alone.
  double err_one = 0, err_both = 0;
  for (uint64_t s = 1; s <= 40; ++s) {
    const Series a = arfima_hosking(0.2, 2 * s, 500), b = arfima_hosking(0.2, 2 * s + 1, 500);
    const std::span<const double> ab[] = {a, b};
    err_one += std::pow(local_whittle(a).d - 0.2, 2) + std::pow(local_whittle(b).d - 0.2, 2);
    err_both += 2 * std::pow(local_whittle(Parts(ab)).d - 0.2, 2);
  }
  EXPECT_LT(err_both, 0.75 * err_one);
}

TEST(LocalWhittle, DegenerateSeriesGiveZero) {
  const Series cases[] = {Series(500, 0.1), ar1(0.0, 1, 15), Series{}};
  for (const Series& v : cases) {
    const MemoryEstimate e = local_whittle(v);
    EXPECT_EQ(e.d, 0.0);
    EXPECT_EQ(e.se, 0.0);
  }
}

double share_above(const Maker& make, size_t n, int seeds, double level) {
  int above = 0;
  for (int s = 1; s <= seeds; ++s) above += kpss_level(make(uint64_t(s), n)) > level;
  return double(above) / seeds;
}

TEST(Kpss, StationarySeriesAreRejectedAtAboutTheNominalRate) {
  // Under stationarity eta tends to the integral of a squared Brownian
  // bridge: mean 1/6, standard deviation sqrt(1/45); the mean of 200 draws
  // has a standard error of 0.011. At 5% the share of 200 draws has a
  // standard error of 0.015.
  const size_t n = 1000;
  const int seeds = 200;
  struct Case {
    const char* name;
    Maker make;
  };
  const Case cases[] = {
      {"white noise", white()},
      {"AR(1) 0.5", [](uint64_t s, size_t m) { return ar1(0.5, s, m); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double mean = 0;
    for (int s = 1; s <= seeds; ++s) mean += kpss_level(c.make(uint64_t(s), n)) / seeds;
    EXPECT_NEAR(mean, 1.0 / 6.0, 0.04);
    EXPECT_LE(share_above(c.make, n, seeds, KPSS_LEVEL_5), 0.10);
  }
}

TEST(Kpss, LevelsThatWanderShiftOrTrendAreRejected) {
  // With the long lag the long-run variance of a random walk grows with l,
  // eta only as n / l: of 1000 walks of 1000 steps 89% exceed the 1% value
  // and 96% the 5% one. A shift or a trend of 3 standard deviations is
  // rejected every time. The least shares over 200 draws lie some 4
  // standard errors below those.
  const size_t n = 1000;
  const Maker walk = [](uint64_t s, size_t m) { return random_walk(s, m); };
  const Maker shift = [](uint64_t s, size_t m) {
    Series x = ar1(0.5, s, m);
    for (size_t t = m / 2; t < m; ++t) x[t] += 3.0;
    return x;
  };
  const Maker trend = [](uint64_t s, size_t m) {
    Series x = ar1(0.0, s, m);
    for (size_t t = 0; t < m; ++t) x[t] += 3.0 * double(t) / double(m);
    return x;
  };
  struct Case {
    const char* name;
    Maker make;
    double level, least_share;
  };
  const Case cases[] = {
      {"random walk", walk, KPSS_LEVEL_1, 0.80},
      {"random walk", walk, KPSS_LEVEL_5, 0.90},
      {"level shift", shift, KPSS_LEVEL_1, 0.98},
      {"trend", trend, KPSS_LEVEL_1, 0.98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(share_above(c.make, n, 200, c.level), c.least_share);
  }
}

TEST(Kpss, TheScaleOfTheSeriesDoesNotChangeTheStatistic) {
  const Series v = ar1(0.7, 5, 3000);
  Series big = v, small = v;
  for (double& x : big) x *= std::ldexp(1.0, 40);
  for (double& x : small) x *= 1e-30;
  const double eta = kpss_level(v);
  EXPECT_GT(eta, 0.0);
  EXPECT_EQ(kpss_level(big), eta);
  EXPECT_NEAR(kpss_level(small), eta, 1e-9 * eta);
}

TEST(Kpss, DegenerateSeriesGiveZero) {
  const Series cases[] = {Series(500, 0.1), Series{1.0, 2.0, 3.0}, Series{}};
  for (const Series& v : cases) EXPECT_EQ(kpss_level(v), 0.0);
}

}  // namespace
}  // namespace velm4
