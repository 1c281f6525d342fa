// The design chosen from the data: the block rule against AR(1) series of
// known memory and its bounds, the median heuristic on delay vectors whose
// distances are known, the Dickey-Fuller warning on a random walk, and the
// aggregated test: one bandwidth is the plain test, its p-value is the
// same on any thread count and equals a direct count over all labellings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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
  // A long series without memory: no more than MAX_AUTO_BLOCKS blocks (a
  // relabelling costs their square), the longer series deciding.
  const std::vector<double> long_noise = series("normal", 4, 30000), short_noise = series("normal", 5, 3000);
  c = choose_block(short_noise, long_noise, d);
  EXPECT_FALSE(c.capped);
  Design e = d;
  e.block = c.block;
  EXPECT_EQ(blocks_of(e, 30000), MAX_AUTO_BLOCKS);
  e.block = c.block - 1;
  EXPECT_GT(blocks_of(e, 30000), MAX_AUTO_BLOCKS);
}

TEST(BlockRule, SeriesShortForTheirMemorySpreadTheirBlocks) {
  // Returns with volatility clustering, too short to show how long it lasts,
  // and a memory longer than 8 blocks hold: with the gap auto, 8 blocks as
  // long as the gaps between them; with a gap given, the longest blocks.
  struct Case {
    const char* process;
    size_t n;
    int32_t seed;
    bool clustered, capped;
  };
  const Case cases[] = {
      {"garch:0.05,0.1,0.85", 500, 19, true, false},
      // Capped by the measured memory already, which says why.
      {"garch:0.05,0.1,0.85", 500, 11, false, true},
      {"ar1:0.97", 300, 11, false, true},
      // Long enough to measure the clustering: the rule's own block.
      {"garch:0.05,0.1,0.85", 2000, 11, false, false},
      // A linear memory is filtered out before the sizes are looked at.
      {"ar1:0.5", 500, 11, false, false},
      {"normal", 500, 11, false, false},
      {"t:3", 500, 11, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.process) + " " + std::to_string(k.n));
    const std::vector<double> x = series(k.process, k.seed, k.n), y = series(k.process, k.seed + 1, k.n);
    const std::span<const double> both[] = {x, y};
    EXPECT_EQ(volatility_clustering(both) > VOLATILITY_Z, k.process[0] == 'g') << volatility_clustering(both);
    Design d;
    d.gap = 2;
    const BlockChoice fixed_gap = choose_block(x, y, d);
    d.gap_auto = true;
    const BlockChoice c = choose_block(x, y, d);
    EXPECT_EQ(c.clustered, k.clustered);
    EXPECT_EQ(c.capped, k.capped);
    const int64_t nvec = int64_t(k.n) - 2;
    if (k.clustered || k.capped) {
      EXPECT_TRUE(c.spread);
      EXPECT_EQ(c.block, nvec / 15);
      EXPECT_EQ(c.gap, c.block);
      EXPECT_EQ(fixed_gap.block, (nvec + 2) / 8 - 2);
      EXPECT_EQ(fixed_gap.gap, 2);
      EXPECT_FALSE(fixed_gap.spread);
      Design e = d;
      e.block = c.block;
      e.gap = c.gap;
      EXPECT_EQ(blocks_of(e, int64_t(k.n)), MIN_AUTO_BLOCKS);
    } else {
      EXPECT_FALSE(c.spread);
      EXPECT_EQ(c.gap, 2);
      EXPECT_EQ(c.block, fixed_gap.block);
    }
  }

  // The test says so, with what it means for the p-value, and uses the
  // spread blocks; a block given by the user is kept, and warned about.
  const std::vector<double> x = series("garch:0.05,0.1,0.85", 19, 500), y = series("garch:0.05,0.1,0.85", 20, 500);
  Design d;
  d.block_auto = true;
  d.gap = 2;
  d.gap_auto = true;
  d.bandwidth_rule = BandwidthRule::median;
  d.arithmetic = Arithmetic::double_precision;
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    d.block_auto = automatic;
    d.gap_auto = automatic;
    d.gap = 2;
    Workspace ws(d);
    const Result<TestResult> r = run_test(x, y, d, ws, {"a", "b"});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto w =
        std::find_if(r->warnings.begin(), r->warnings.end(), [](const Warning& v) { return v.code == "volatility"; });
    ASSERT_NE(w, r->warnings.end());
    EXPECT_NE(w->message.find("p-value"), std::string::npos) << w->message;
    if (automatic) {
      EXPECT_EQ(r->design.block, 498 / 15);
      EXPECT_EQ(r->design.gap, r->design.block);
      EXPECT_EQ(r->block_source, std::string("volatility"));
    } else {
      EXPECT_EQ(r->design.block, 10);
      EXPECT_EQ(r->design.gap, 2);
      EXPECT_NE(w->message.find("--block auto --gap auto"), std::string::npos) << w->message;
    }
  }
}

TEST(BlockRule, TheBlockFollowsTheMemoryTheStatisticFeels) {
  // Pairs of series of 2000 from one process, over 9 seeds: the median of
  // the blocks the rule wants, and the sequence that decided most often.
  // Heavy tails are no memory; volatility clusters are (in the
  // magnitudes, the values being uncorrelated); a seasonal memory starts
  // at its period. (A rule on noisy estimates can err now and then: a
  // median.)
  struct Case {
    const char* process;
    int32_t at_least, at_most;
    const char* source;  // nullptr: any
  };
  const Case cases[] = {
      {"uniform", 0, 10, nullptr},
      {"t:3", 0, 10, nullptr},
      {"ar1:0.5", 5, 25, "values"},
      {"ar1:0.9", 80, 400, "values"},
      {"garch:0.05,0.1,0.85", 100, 100000, nullptr},
      {"sar:0.8,12", 248, 100000, "values"},
  };
  Design d;
  d.gap = 2;
  const int32_t longest = (1998 + 2) / MIN_AUTO_BLOCKS - 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.process);
    std::vector<int32_t> wanted;
    int32_t from_source = 0;
    for (int32_t seed = 1; seed <= 9; ++seed) {
      const BlockChoice b = choose_block(series(c.process, 2 * seed, 2000), series(c.process, 2 * seed + 1, 2000), d);
      wanted.push_back(b.wanted);
      from_source += c.source != nullptr && std::string(b.source) == c.source;
      EXPECT_EQ(b.block, std::min(std::max(b.wanted, 10), longest));
      EXPECT_EQ(b.capped, b.wanted > longest);
    }
    std::nth_element(wanted.begin(), wanted.begin() + 4, wanted.end());
    EXPECT_GE(wanted[4], c.at_least);
    EXPECT_LE(wanted[4], c.at_most);
    if (c.source != nullptr) {
      EXPECT_GE(from_source, 5);
    }
  }
  // Volatility is seen in the magnitudes, not in the values.
  const std::vector<double> g = series("garch:0.05,0.1,0.85", 9, 4000);
  const Memory values = flat_top_memory(ranks(g)), sizes = persistence_memory(ranks(magnitudes(g)));
  EXPECT_LT(values.g / values.g0, 1.0);
  EXPECT_GT(sizes.g / sizes.g0, 5.0);
}

// A study's replication: both series from one generator, X first.
std::pair<std::vector<double>, std::vector<double>> pair_of(const char* x, const char* y, int32_t seed, size_t n) {
  Generator g(seed);
  std::vector<float> a(n), b(n);
  EXPECT_TRUE(generate(*parse_process(x), g, a).ok());
  EXPECT_TRUE(generate(*parse_process(y), g, b).ok());
  return {{a.begin(), a.end()}, {b.begin(), b.end()}};
}

TEST(BlockRule, NoisySumsDoNotHideAMemoryOrMakeOne) {
  Design d;
  d.gap = 2;
  // A seasonal AR at n = 500: the flat-top sums over the lags up to its
  // last significant one are noise, near 0 in some pairs (seeds 12520,
  // 12557 and 12591 among these), which then got blocks of 10 and no
  // warning; the memory reaches that lag at least, more than 500 values
  // hold, in every pair.
  for (int32_t seed = 12346; seed < 12346 + 300; ++seed) {
    const auto [x, y] = pair_of("sar:0.8,12", "sar:0.8,12", seed, 500);
    const BlockChoice b = choose_block(x, y, d);
    EXPECT_TRUE(b.capped) << seed << ": wanted " << b.wanted << " from the " << b.source;
  }
  // The sizes of a linear process carry its memory again, more noisily:
  // measured on its innovations they decide no block (on the values'
  // sizes they decided a quarter of these, with blocks of up to 90).
  int32_t from_sizes = 0;
  for (int32_t seed = 1; seed <= 100; ++seed) {
    const auto [x, y] = pair_of("ar1:0.5", "ar1:0.7", seed, 1000);
    from_sizes += std::string(choose_block(x, y, d).source) == "magnitudes";
  }
  EXPECT_LE(from_sizes, 2);
}

TEST(BlockRule, TwoSeriesOfOneProcessShowAWeakMemoryBetterThanOne) {
  // The memory estimated from the autocovariances of both series: the
  // same sums as of one series when both are the same, and of the
  // products of each series alone (no products across their seam).
  const std::vector<double> a = series("ar1:0.6", 1, 3000), b = series("ar1:0.6", 2, 3000);
  const std::span<const double> same[] = {a, a};
  const Memory one = flat_top_memory(a), twice = flat_top_memory(std::span<const std::span<const double>>(same));
  EXPECT_NEAR(twice.g / twice.g0, one.g / one.g0, 0.05 * one.g / one.g0);
  std::vector<double> joined = a;
  for (const double v : b) joined.push_back(v + 100.0);  // a jump at the seam is no memory of the pair
  const std::span<const double> pair[] = {a, b};
  const Memory both = flat_top_memory(std::span<const std::span<const double>>(pair));
  EXPECT_NEAR(both.g / both.g0, 2 * 0.6 / (1 - 0.36), 0.7);  // the flat-top window's truncation: low
  EXPECT_GT(flat_top_memory(joined).g / flat_top_memory(joined).g0, 10 * both.g / both.g0);
}

TEST(SeriesWarnings, EachNamesWhatNoBlockCanFix) {
  // A warning where the block rule cannot make the p-value honest, and none
  // where it can: a table of pairs of 2000 and the warnings they bring.
  struct Case {
    const char* x;
    const char* y;
    std::vector<std::string> one_of, none_of;
  };
  const std::vector<std::string> all = {"long_memory", "level_shift", "nonstationary"};
  const Case cases[] = {
      {"uniform", "uniform", {}, all},
      {"tar:0.7,-0.5", "t:3", {}, all},
      // A strong short memory is no long memory, and no unit root.
      {"ar1:0.9", "ar1:0.9", {}, {"long_memory", "nonstationary"}},
      // A long memory wanders like a shift: one of the two names it.
      {"arfima:0.3", "arfima:0.3", {"long_memory", "level_shift"}, {"nonstationary"}},
      {"ar1:0.9+shift:4.6@0.5", "uniform", {"level_shift"}, {"long_memory"}},
      {"uniform+shift:1@0.5", "uniform+shift:1@0.7", {"level_shift"}, {"long_memory", "nonstationary"}},
  };
  Design d;
  d.block_auto = true;
  d.gap = 2;
  d.bandwidth_rule = BandwidthRule::median;
  d.arithmetic = Arithmetic::double_precision;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " and " + c.y);
    Workspace ws(d);
    const Result<TestResult> r = run_test(series(c.x, 5, 2000), series(c.y, 6, 2000), d, ws, {"a", "b"});
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto has = [&](const std::string& code) {
      return std::any_of(r->warnings.begin(), r->warnings.end(), [&](const Warning& w) { return w.code == code; });
    };
    if (!c.one_of.empty()) {
      EXPECT_TRUE(std::any_of(c.one_of.begin(), c.one_of.end(), has)) << c.one_of[0];
    }
    for (const std::string& code : c.none_of) EXPECT_FALSE(has(code)) << code;
    for (const Warning& w : r->warnings) {
      // Each says what it means for the p-value, on one line, naming the series.
      if (w.code == "long_memory" || w.code == "level_shift") {
        EXPECT_NE(w.message.find("p-value"), std::string::npos) << w.message;
        EXPECT_EQ(w.message.find('\n'), std::string::npos);
        EXPECT_TRUE(w.message.starts_with("a") || w.message.starts_with("b")) << w.message;
      }
    }
  }
}

TEST(SeriesWarnings, TwoSeriesShowALongMemoryNeitherShowsAlone) {
  // ARFIMA(0, 0.2, 0), 2000 values each: d about 0.14 in each series, below
  // what one series' estimate must pass, and in both as one process.
  Design d;
  d.block_auto = true;
  d.gap = 2;
  d.bandwidth_rule = BandwidthRule::median;
  d.arithmetic = Arithmetic::double_precision;
  Workspace ws(d);
  const Result<TestResult> r = run_test(series("arfima:0.2", 159, 2000), series("arfima:0.2", 160, 2000), d, ws,
                                        {"a", "b"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> memory;
  for (const Warning& w : r->warnings) {
    if (w.code == "long_memory") memory.push_back(w.message);
  }
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_TRUE(memory[0].starts_with("the series have long memory as one process")) << memory[0];
  EXPECT_NE(memory[0].find("p-value"), std::string::npos);
}

TEST(MedianBandwidth, NoScaleIsRefusedNotReplacedByADefault) {
  // Counts that are mostly 0: more than half of the delay vectors are
  // (0, 0, 0), so the median distance is 0 and a rule has no scale.
  std::vector<double> x(400, 0.0), y(400, 0.0);
  for (size_t i = 0; i < 400; i += 20) x[i] = 1, y[(i + 4) % 400] = 2;
  for (const BandwidthRule rule : {BandwidthRule::median, BandwidthRule::aggregated}) {
    Design d;
    d.bandwidth_rule = rule;
    d.arithmetic = Arithmetic::double_precision;
    Workspace ws(d);
    const Result<TestResult> r = run_test(x, y, d, ws);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::degenerate);
    EXPECT_NE(r.error().message.find("the median distance between the delay vectors is 0"), std::string::npos);
    EXPECT_NE(r.error().message.find(rule == BandwidthRule::median ? "--bandwidth median" : "--bandwidth auto"),
              std::string::npos);
  }
  Design fixed;
  fixed.arithmetic = Arithmetic::double_precision;
  Workspace ws(fixed);
  EXPECT_TRUE(run_test(x, y, fixed, ws).ok());
}

TEST(SeriesWarnings, AnUndefinedSIsRefusedNotPrinted) {
  // 29 zeros and a 1 against 30 zeros: every block pair's kernel average
  // is the same, SIGMA = 0 and S = 0 / 0; for a fixed bandwidth and an
  // aggregated one (the median rule has a scale here: its bandwidths are
  // given as numbers).
  std::vector<double> x(30, 0.0), y(30, 0.0);
  x[29] = 1;
  Design d;
  d.block = 5;
  d.gap = 2;
  d.permutations = 19;
  d.arithmetic = Arithmetic::double_precision;
  Workspace ws(d);
  const Result<TestResult> r = run_test(x, y, d, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::degenerate);
  EXPECT_NE(r.error().message.find("SIGMA = 0"), std::string::npos) << r.error().message;
  const double h[] = {0.2, 0.5};
  const Result<detail::Aggregated> a = detail::two_sample_aggregated<double>(x, y, d, h, ws);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->each[0].sigma, 0.0);  // what run_test refuses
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
  // kept pair averages; a labelling's score at a bandwidth is its Q's z
  // against all 252, and the test's p-value is the share of labellings
  // whose largest score is at least the observed one's.
  std::vector<std::vector<double>> pairs;
  std::vector<double> q0;
  for (const double bw : h) {
    Design one = d;
    one.bandwidth = bw;
    Workspace ws(one);
    const Result<Statistic> s = two_sample(std::span<const double>(x), std::span<const double>(y), one, ws);
    ASSERT_TRUE(s.ok());
    pairs.push_back(ws.buffers().wide.pairs);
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
  std::vector<std::vector<double>> q(h.size());  // q[k][labelling]
  for (int mask = 0; mask < 1024; ++mask) {
    if (__builtin_popcount(unsigned(mask)) != 5) continue;
    std::vector<int> is_x(10);
    for (int b = 0; b < 10; ++b) is_x[size_t(b)] = (mask >> b) & 1;
    for (size_t k = 0; k < h.size(); ++k) q[k].push_back(q_of(k, is_x));
  }
  ASSERT_EQ(q[0].size(), 252u);
  // Sums in another order than the library's: equal within rounding.
  std::vector<double> mean(h.size()), sd(h.size());
  for (size_t k = 0; k < h.size(); ++k) {
    for (const double v : q[k]) mean[k] += v / 252.0;
    for (const double v : q[k]) sd[k] += (v - mean[k]) * (v - mean[k]) / 252.0;
    sd[k] = std::sqrt(sd[k]);
  }
  auto score = [&](auto q_at) {
    double t = -1e300;
    for (size_t k = 0; k < h.size(); ++k) t = std::max(t, (q_at(k) - mean[k]) / sd[k]);
    return t;
  };
  const double t0 = score([&](size_t k) { return q0[k]; });
  int at_most = 0;
  for (size_t l = 0; l < 252; ++l) at_most += score([&](size_t k) { return q[k][l]; }) >= t0 - 1e-9;
  EXPECT_EQ(first[0], double(at_most) / 252.0);
  EXPECT_LT(first[0], 0.2);  // the series differ: not a trivial count
}

TEST(Aggregated, TheMaxZTestHoldsItsSizeAndPaysForTheChoice) {
  // Relabellings of one series' blocks: under the null the max-z p-value
  // is uniform, so its rejections at 5% stay near 5%; the chosen bandwidth
  // has the largest z, and the test's p-value is never smaller than that
  // bandwidth's own (it pays for the choice).
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.gap = 2;
  d.permutations = 99;
  const std::vector<double> h = {0.05, 0.1, 0.2, 0.4};
  int rejected = 0, reps = 200;
  for (int r = 0; r < reps; ++r) {
    const std::vector<double> x = series("uniform", 100 + 2 * r, 200), y = series("uniform", 101 + 2 * r, 200);
    d.seed = 7 + r;
    Workspace ws(d);
    const Result<detail::Aggregated> a = detail::two_sample_aggregated<double>(x, y, d, h, ws);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a->z.size(), h.size());
    EXPECT_EQ(a->z[a->best], *std::ranges::max_element(a->z));
    EXPECT_GE(a->permutation.p, a->each[a->best].p_permutation);
    rejected += a->permutation.p <= 0.05;
  }
  // 5% of 200 is 10, with a binomial standard deviation of about 3.1.
  EXPECT_LE(rejected, 20);
  EXPECT_GE(rejected, 2);
}

}  // namespace
}  // namespace velm4
