// The design chosen from the data: the block rule against AR(1) series of
// known memory and its bounds, the median heuristic on delay vectors whose
// distances are known, the Dickey-Fuller warning on a random walk, and the
// aggregated test: one bandwidth is the plain test, its p-value is the
// same on any thread count and equals a direct count over all labellings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "stat/steps.h"
#include "velm4/design_rules.h"
#include "velm4/generator.h"
#include "velm4/process.h"
#include "velm4/statistic.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

std::vector<double> series(const char* process, int32_t seed, size_t n) {
  Generator g(seed);
  std::vector<float> v(n);
  EXPECT_TRUE(generate(*parse_process(process), g, v).ok());
  return {v.begin(), v.end()};
}

TEST(BlockRule, ARSeriesGetTheBlockOfTheirKnownMemory) {
  // For AR(1) the rule's limit is (6 phi^2 / (1 - phi^2)^2)^(1/3) n^(1/3);
  // white noise has no memory (the rule's floor, 1).
  const size_t n = 100000;
  for (const double phi : {0.5, 0.8, 0.9}) {
    SCOPED_TRACE(phi);
    const std::string p = "ar1:" + std::to_string(phi);
    const double want = std::cbrt(6 * phi * phi / ((1 - phi * phi) * (1 - phi * phi))) * std::cbrt(double(n));
    const double got = politis_white_block(series(p.c_str(), 7, n));
    EXPECT_NEAR(got, want, 0.2 * want);
  }
  EXPECT_LT(politis_white_block(series("normal", 7, n)), 3.0);
  EXPECT_EQ(politis_white_block(std::vector<double>(50, 1.5)), 1.0);  // no spread
}

TEST(BlockRule, TheBlockStaysWithinItsBounds) {
  Design d;
  d.gap = 2;
  const std::vector<double> noise = series("normal", 3, 400);
  BlockChoice c = choose_block(noise, noise, d);
  EXPECT_EQ(c.block, 10);  // no memory: the shortest block
  EXPECT_FALSE(c.capped);
  d.dim = 8;
  d.gap = 7;
  EXPECT_EQ(choose_block(noise, noise, d).block, 16);  // twice the embedding window
  // A strongly dependent short series: the rule wants more than 8 blocks allow.
  d = Design{};
  d.gap = 2;
  const std::vector<double> slow = series("ar1:0.97", 5, 300);
  c = choose_block(slow, slow, d);
  EXPECT_TRUE(c.capped);
  EXPECT_GT(c.wanted, c.block);
  EXPECT_EQ(c.block, (298 + 2) / 8 - 2);
  EXPECT_GE(blocks_of([&] { Design e = d; e.block = c.block; return e; }(), 300), 8);
}

TEST(MedianBandwidth, IsTheMedianDistanceOfTheStandardisedDelayVectors) {
  // Values -1 and 1 alternating, dimension 1: after the joint
  // standardisation they are +-c, c = sqrt(n / (n - 1)) / (2 sqrt 3); of
  // the pairs of 100 vectors 2450 coincide and 2500 are 2c apart.
  std::vector<double> x(50), y(50);
  for (size_t i = 0; i < 50; ++i) x[i] = y[i] = i % 2 == 0 ? -1.0 : 1.0;
  Design d;
  d.dim = 1;
  const double c = std::sqrt(100.0 / 99.0) / (2.0 * std::sqrt(3.0));
  EXPECT_NEAR(median_bandwidth(x, y, d), 2.0 * c / std::sqrt(2.0), 1e-15);
  // Scale and offset do not change it; a long series is subsampled from a
  // fixed seed, the same value every time.
  std::vector<double> xs = x, ys = y;
  for (double& v : xs) v = 1e6 + 3e3 * v;
  for (double& v : ys) v = 1e6 + 3e3 * v;
  EXPECT_NEAR(median_bandwidth(xs, ys, d), 2.0 * c / std::sqrt(2.0), 1e-12);
  const std::vector<double> a = series("uniform", 1, 5000), b = series("uniform", 2, 5000);
  d = Design{};
  EXPECT_EQ(median_bandwidth(a, b, d), median_bandwidth(a, b, d));
  EXPECT_NEAR(median_bandwidth(a, b, d), 0.49, 0.03);
}

TEST(Stationarity, ARandomWalkLooksNonStationaryAndItsStepsDoNot) {
  std::vector<double> walk = series("normal", 11, 800);
  for (size_t i = 1; i < walk.size(); ++i) walk[i] += walk[i - 1];
  EXPECT_GT(dickey_fuller_t(walk), DICKEY_FULLER_5);
  EXPECT_LT(dickey_fuller_t(series("ar1:0.5", 11, 800)), DICKEY_FULLER_5);

  Design d;
  d.block_auto = true;
  d.gap = 2;
  d.bandwidth_rule = BandwidthRule::aggregated;
  d.permutations = 99;
  Workspace ws(d);
  std::vector<double> other = series("normal", 12, 800);
  for (size_t i = 1; i < other.size(); ++i) other[i] += other[i - 1];
  Result<TestResult> r = run_test(walk, other, d, ws, {"a", "b"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto nonstationary = [](const TestResult& t) {
    return std::count_if(t.warnings.begin(), t.warnings.end(), [](const Warning& w) { return w.code == "nonstationary"; });
  };
  EXPECT_EQ(nonstationary(*r), 2);
  d.diff = true;
  r = run_test(walk, other, d, ws, {"a", "b"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(nonstationary(*r), 0);
  EXPECT_EQ(r->x.n, 799);
}

TEST(Aggregated, OneBandwidthIsThePlainTest) {
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) {
    Design d;
    d.arithmetic = a;
    d.gap = 2;
    d.permutations = 199;
    d.bandwidth = 0.3;
    const std::vector<double> x = series("ar1:0.5", 21, 300), y = series("ar1:0.6", 22, 280);
    Workspace ws(d);
    const Result<Statistic> plain = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
    const double h[] = {0.3};
    const Result<detail::Aggregated> one = detail::two_sample_aggregated<double>(x, y, d, h, ws);
    ASSERT_TRUE(plain.ok() && one.ok());
    EXPECT_EQ(one->each[0].s, plain->s);
    EXPECT_EQ(one->each[0].sigma, plain->sigma);
    EXPECT_EQ(one->permutation.p, plain->p_permutation);
  }
}

TEST(Aggregated, ThePValueIsADirectCountOverAllLabellingsOnAnyThreadCount) {
  // 5 blocks a series: C(10, 5) = 252 labellings, all of them taken.
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.permutations = 999;
  const std::vector<double> x = series("uniform", 31, 60), y = series("logistic:4", 32, 60);
  const std::vector<double> h = {0.1, 0.2, 0.4, 0.8};
  std::vector<double> first;
  for (const int threads : {1, 2, 7}) {
    Workspace ws(d);
    ws.threads = threads;
    const Result<detail::Aggregated> r = detail::two_sample_aggregated<double>(x, y, d, h, ws);
    ASSERT_TRUE(r.ok());
    first.push_back(r->permutation.p);
  }
  EXPECT_EQ(first[1], first[0]);
  EXPECT_EQ(first[2], first[0]);

  // The direct count: every labelling's Q for every bandwidth from the
  // kept pair averages, the largest Q / SIGMA against the observed one.
  std::vector<std::vector<double>> pairs;
  std::vector<double> sigma, q0;
  for (const double bw : h) {
    Design one = d;
    one.bandwidth = bw;
    Workspace ws(one);
    const Result<Statistic> s = two_sample(std::span<const double>(x), std::span<const double>(y), one, ws);
    ASSERT_TRUE(s.ok());
    pairs.push_back(ws.wide.pairs);
    sigma.push_back(s->sigma);
    q0.push_back(s->q);
  }
  auto q_of = [&](size_t k, const std::vector<int>& is_x) {
    double xx = 0, yy = 0, xy = 0;
    size_t p = 0;
    for (size_t i = 1; i < 10; ++i) {
      for (size_t j = 0; j < i; ++j, ++p) {
        const double v = pairs[k][p];
        (is_x[i] && is_x[j] ? xx : !is_x[i] && !is_x[j] ? yy : xy) += v;
      }
    }
    return 2 * xx / 20 + 2 * yy / 20 - 2 * xy / 25;
  };
  double t0 = -INFINITY;
  for (size_t k = 0; k < h.size(); ++k) t0 = std::max(t0, q0[k] / sigma[k]);
  int at_least = 0, count = 0;
  for (int mask = 0; mask < 1024; ++mask) {
    if (__builtin_popcount(unsigned(mask)) != 5) continue;
    std::vector<int> is_x(10);
    for (int b = 0; b < 10; ++b) is_x[size_t(b)] = (mask >> b) & 1;
    double t = -INFINITY;
    for (size_t k = 0; k < h.size(); ++k) t = std::max(t, q_of(k, is_x) / sigma[k]);
    at_least += t >= t0 * (1 - 1e-12);
    ++count;
  }
  EXPECT_EQ(count, 252);
  EXPECT_EQ(first[0], double(at_least) / 252.0);
}

}  // namespace
}  // namespace velm4
