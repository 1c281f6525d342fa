#pragma once

// The design chosen from the data: the block length from the series'
// memory, the bandwidth from the spread of their delay vectors, and whether
// a series looks stationary at all. Each rule is a pure function of the
// series; run_test (velm4/test.h) applies them.

#include <cstdint>
#include <span>

#include "velm4/design.h"

namespace velm4 {

// The block length (in observations, not rounded) that Politis and White
// (2004) give for the circular block bootstrap of the mean, with the
// correction of Patton, Politis and White (2009): b = (2 G^2 / D)^(1/3)
// n^(1/3) with D = (4/3) g(0)^2, G and g(0) from the autocovariances under
// the flat-top lag window, its bandwidth 2 m where m is the first lag
// followed by K_N = max(5, sqrt(log10 n)) autocorrelations all below
// 2 sqrt(log10 n / n); at least 1, at most min(3 sqrt(n), n / 3). 1 for a
// series without memory (or without spread).
double politis_white_block(std::span<const double> v);

// The shortest block --block auto takes: 10 delay vectors, and twice the
// embedding window ((dim - 1) x delay + 1 observations).
int32_t min_auto_block(const Design& d);

// The block of a pair of series: BLOCK_RULE_FACTOR times the larger of the
// two series' rule, rounded up (the rule is made for the variance of a
// mean; the permutation test of strongly dependent series keeps its size
// only with longer blocks: measured, README), at least min_auto_block, at most the longest block that
// leaves each series MIN_AUTO_BLOCKS blocks (capped: the rule wanted more).
inline constexpr int64_t MIN_AUTO_BLOCKS = 8;
inline constexpr double BLOCK_RULE_FACTOR = 3.0;
struct BlockChoice {
  int32_t block = 0;
  int32_t wanted = 0;   // the rule's block, before the bounds
  bool capped = false;  // the series are short for their memory
};
BlockChoice choose_block(std::span<const double> x, std::span<const double> y, const Design& d);

// The median heuristic: the median Euclidean distance between the delay
// vectors of the jointly standardised pooled series (all pairs of a fixed
// subsample of MEDIAN_SAMPLE vectors, drawn from a fixed seed, when there
// are more), over sqrt(2): the kernel exp(-d^2 / (2 m^2)) of kernel
// two-sample tests, in the form exp(-d^2 / (2 h)^2) the statistic uses.
// 0 when every pair of vectors coincides.
inline constexpr int64_t MEDIAN_SAMPLE = 1000;
double median_bandwidth(std::span<const double> x, std::span<const double> y, const Design& d);

// The bandwidths of the aggregated test, as multiples of the median one.
inline constexpr double BANDWIDTH_MULTIPLES[] = {0.25, 0.5, 1.0, 2.0};

// The Dickey-Fuller t statistic of a series: the t ratio of rho - 1 in the
// regression of x(t) - x(t-1) on a constant and x(t-1). Above
// DICKEY_FULLER_5 (the 5% critical value with a constant, large samples) a
// unit root is not rejected: the series looks non-stationary.
inline constexpr double DICKEY_FULLER_5 = -2.86;
double dickey_fuller_t(std::span<const double> v);

}  // namespace velm4
