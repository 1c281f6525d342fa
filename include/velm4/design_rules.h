#pragma once

// The design chosen from the data: the block length from the series'
// memory, the bandwidth from the spread of their delay vectors, and whether
// a series looks stationary at all. Each rule is a pure function of the
// series; run_test (velm4/test.h) applies them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velm4/design.h"

namespace velm4 {

// The memory of a series as the block rules see it: G = sum |k| R(k) and
// g(0) = sum R(k) over its autocovariances R(k) under a lag window, in
// units of R(0). Adjacent blocks of b observations are correlated by about
// G / (2 b g(0)): the ratio is the memory a block must outlast.
struct Memory {
  double g = 0, g0 = 0;
};

// The flat-top lag window of Politis and Romano (1995), its bandwidth 2 m
// where m is the first lag followed by K_N = max(5, sqrt(log10 n))
// autocorrelations all below 2 sqrt(log10 n / n), or a later one, up to
// SEASONAL_SPAN times as many lags, whose autocorrelation is significant
// against Bartlett's standard error at the family-wise level
// SEASONAL_LEVEL, when some lag there and its double both are (the period
// of a seasonal series). A series longer than PW_SAMPLE is measured on its
// first PW_SAMPLE values. Zero for a series without spread.
inline constexpr int64_t SEASONAL_SPAN = 4;
inline constexpr double SEASONAL_LEVEL = 0.01;
inline constexpr int64_t PW_SAMPLE = int64_t{1} << 16;
// Of several series of one process, the autocovariances of all of them.
Memory flat_top_memory(std::span<const double> v);
Memory flat_top_memory(std::span<const std::span<const double>> parts);

// The same sums for a memory spread thinly over many lags (volatility
// clusters: each autocorrelation of the magnitudes is small, their sum is
// not), where the lag-by-lag search above stops too soon: over
// L = ceil(sqrt(n)) + 5 lags under the Bartlett window w(k) = 1 - k / (L + 1),
// when the weighted sum of the autocorrelations, 2 sum w(k) rho(k) (the
// long-run variance over the variance, less 1), exceeds its upper
// PERSISTENCE_LEVEL point without memory (normal, variance 4 L / (3 n));
// zero otherwise.
inline constexpr double PERSISTENCE_LEVEL = 0.01;
Memory persistence_memory(std::span<const double> v);
Memory persistence_memory(std::span<const std::span<const double>> parts);

// The block length (in observations, not rounded) that Politis and White
// (2004) give for the circular block bootstrap of the mean, with the
// correction of Patton, Politis and White (2009), from flat_top_memory:
// b = (2 G^2 / D)^(1/3) n^(1/3) with D = (4/3) g(0)^2; at least 1, at
// most min(3 sqrt(n), n / 3). 1 for a series without memory (or without
// spread). It is made for the variance of a mean and grows with n; the
// warning short_blocks compares an explicit block with it.
double politis_white_block(std::span<const double> v);

// The sequences whose memory the statistic feels, beside the values
// themselves: the magnitudes |x(t) - median| (volatility: returns whose
// values are uncorrelated but whose sizes are not), and the kernel
// projection, each delay vector's mean kernel value against a fixed
// subsample of PROJECTION_SAMPLE vectors of the standardised series, at
// half its median-heuristic bandwidth (the first-order part of the
// statistic, which sees any dependence of the delay vectors). Empty for a
// series without spread or too short to embed.
inline constexpr int64_t PROJECTION_SAMPLE = 128;
std::vector<double> magnitudes(std::span<const double> v);
std::vector<double> kernel_projection(std::span<const double> v, const Design& d);

// The ranks of v (from 0; tied values share the mean of their ranks).
std::vector<double> ranks(std::span<const double> v);

// The block a series' memory asks for: BLOCK_DEPENDENCE x (G / g(0))^1.5,
// the largest over the ranks of the values, of the magnitudes of the
// series' AR(1) innovations (ar1_residuals: a linear memory counted once,
// in the values) and of the kernel projection (measured every embedding window, where its vectors
// share no observation), from flat_top_memory and, for the magnitudes,
// persistence_memory too; and
// which sequence it is ("values", "magnitudes", "vectors": the kernel
// projection of the delay vectors). Adjacent blocks
// correlate by about G / (2 b g(0)); a weak memory tolerates more of it
// than a strong one (measured, docs/test.md: an AR(1) 0.5 keeps its size with
// blocks of 10 as with 27, an AR(1) 0.9 needs about 20 G / g(0)), hence
// the power, which gives both with the fewest observations a block.
inline constexpr double BLOCK_DEPENDENCE = 6.5;
inline constexpr double BLOCK_DEPENDENCE_POWER = 1.5;
struct DependenceBlock {
  double block = 0;
  const char* source = "values";
};
DependenceBlock dependence_block(std::span<const double> v, const Design& d);
DependenceBlock dependence_block(std::span<const std::span<const double>> parts, const Design& d);

// The shortest block --block auto takes: 10 delay vectors, and twice the
// embedding window ((dim - 1) x delay + 1 observations).
int32_t min_auto_block(const Design& d);

// The block of a pair of series: the dependence_block of both as one
// process, rounded up, at least min_auto_block, at most the
// longest block that leaves each series MIN_AUTO_BLOCKS blocks (capped:
// the rule wanted more); and long enough to leave a series at most
// MAX_AUTO_BLOCKS blocks: a relabelling costs the square of the number of
// blocks, and more blocks than that hold the size no better (the test of
// two series of 50 000 with blocks of 10 took 16 s and 950 MiB, against
// 2.7 s and 250 MiB with 400 blocks a series; series of 2000 and less
// never reach it).
inline constexpr int64_t MIN_AUTO_BLOCKS = 8;
inline constexpr int64_t MAX_AUTO_BLOCKS = 400;
//
// Where the series are short for their memory (capped, or clustered below)
// and the gap is auto, the blocks are spread over the shorter series
// instead: MIN_AUTO_BLOCKS blocks as long as the gaps between them, which
// weakens the dependence of neighbouring blocks more than longer blocks
// do (measured at n = 500, 1000 pairs: AR(1) 0.95 9.0% at 5% with the
// longest blocks of 60 against 5.4% with blocks and gaps of 34; AR(1) 0.9
// 6.9% and 4.2%; GARCH(1,1) 7.6% and 5.3%; the seasonal AR at n = 2000
// 7.4% and 5.2% with blocks of 160 and gaps of 100).
struct BlockChoice {
  int32_t block = 0;
  int32_t gap = 0;  // the design's, or the spread blocks' gap
  int32_t wanted = 0;   // the rule's block, before the bounds
  int32_t longest = 0;  // the longest block that leaves MIN_AUTO_BLOCKS blocks
  bool capped = false;  // the series are short for their memory
  const char* source = "values";  // the sequence whose memory decided (dependence_block), or "volatility"
  double volatility = 0;           // short_and_clustered of both series, where it is asked
  bool clustered = false;          // clustered and short: the longest blocks, a volatility warning
  bool spread = false;             // the blocks spread with gaps as long as they are
};
BlockChoice choose_block(std::span<const double> x, std::span<const double> y, const Design& d);

// The kernel of KernelRule::automatic: the exact kernel while its kernel
// values (block pairs times the block length squared, at every bandwidth)
// number at most EXACT_KERNEL_VALUES, which one core computes in about a
// second; random Fourier features beyond, whose cost grows with the length
// and not with its square. The classic arithmetic keeps the exact kernel
// (the features need the double one). A rule other than automatic is
// kept. The reason says which and why, for the summary.
inline constexpr double EXACT_KERNEL_VALUES = 2e9;
struct KernelChoice {
  KernelRule kernel = KernelRule::exact;
  double kernel_values = 0;  // of the exact kernel, at all bandwidths
  std::string reason;
};
KernelChoice choose_kernel(const Design& d, int64_t bandwidths = 1);

// "exact" or "features:D": the kernel as the command line and the JSON
// name it.
std::string kernel_name(const Design& d);

// The median heuristic: the median Euclidean distance between the delay
// vectors of the jointly standardised pooled series (all pairs of a fixed
// subsample of MEDIAN_SAMPLE vectors, drawn from a fixed seed, when there
// are more), over sqrt(2): the kernel exp(-d^2 / (2 m^2)) of kernel
// two-sample tests, in the form exp(-d^2 / (2 h)^2) the statistic uses.
// 0 when every pair of vectors coincides.
inline constexpr int64_t MEDIAN_SAMPLE = 1000;
double median_bandwidth(std::span<const double> x, std::span<const double> y, const Design& d);

// The bandwidths of the aggregated test, as multiples of the median one:
// the smaller sees the shape of the distribution, the larger the dynamics
// (an AR(1) 0.5 against 0.7 is seen best at about half the median). A
// third bandwidth at the median or above, for location and spread, was
// measured to cost the dynamics more than it gives the location
// (docs/test.md: the power table).
inline constexpr double BANDWIDTH_MULTIPLES[] = {0.3, 0.6};

// The Dickey-Fuller t statistic of a series: the t ratio of rho - 1 in the
// regression of x(t) - x(t-1) on a constant and x(t-1). Above
// DICKEY_FULLER_5 (the 5% critical value with a constant, large samples) a
// unit root is not rejected: the series looks non-stationary.
inline constexpr double DICKEY_FULLER_5 = -2.86;
double dickey_fuller_t(std::span<const double> v);

// The KPSS statistic of level stationarity (Kwiatkowski, Phillips, Schmidt
// and Shin 1992): with e(t) the deviations from the mean and S(t) their
// partial sums, eta = sum S(t)^2 / (n^2 s2), where s2 is the Newey-West
// long-run variance of e, sum over |k| <= l of w(k) g(k) with the
// autocovariances g(k) (divisor n) and the Bartlett weights
// w(k) = 1 - |k| / (l + 1). The lag is the paper's "long" one,
// l = floor(12 (n / 100)^(1/4)), at most n - 1: the short lag (4 instead
// of 12) makes the test far too eager under strong but short memory (at
// 5%, 500 values of an AR(1) 0.9 are rejected in about half the draws,
// with the long lag in one in six; measured). The opposite of
// Dickey-Fuller: stationarity is the null, and a level that drifts or
// shifts gives a large eta. KPSS_LEVEL_5 and KPSS_LEVEL_1 are the paper's
// 5% and 1% critical values (its table 1, level case). 0 for n < 4 or a
// series without spread. Time O(n l).
inline constexpr double KPSS_LEVEL_5 = 0.463;
inline constexpr double KPSS_LEVEL_1 = 0.739;
double kpss_level(std::span<const double> v);

// Robinson's (1995) local Whittle (Gaussian semiparametric) estimate of the
// memory parameter d, the spectral density behaving as lambda^(-2d) near
// frequency 0: d = 0 for short memory, 0 < d < 1/2 for stationary long
// memory, d = 1 for a unit root. d minimises
//   R(d) = log((1/m) sum_{j=1..m} lambda_j^(2d) I(lambda_j))
//          - 2d (1/m) sum_{j=1..m} log lambda_j
// over [-0.49, 0.99], with lambda_j = 2 pi j / n and I the periodogram of
// the demeaned series. The estimate is consistent over the whole interval
// (Velasco 1999 for d >= 1/2), and sqrt(m) (d - d0) tends to N(0, 1/4):
// se = 1 / (2 sqrt(m)). The bandwidth m = floor(n^0.65), at least 4 and
// at most n / 2: a larger power lowers the variance and lets more of the
// short memory in. Even so the estimate reads persistence at the length
// of the series: 2000 values of an AR(1) 0.9 give d near 0.5 (measured).
//
// The periodogram at m frequencies costs O(n m); a series longer than
// LONG_MEMORY_SAMPLE values is first averaged over non-overlapping windows
// of a = ceil(n / LONG_MEMORY_SAMPLE) values (a trailing partial window is
// left out). Averaging keeps d (the spectral density of the means still
// behaves as lambda^(-2d) at low frequency, Chambers 1998) and damps the
// short memory; a is reported in `aggregation`, m counts the frequencies
// of the averaged series. d = 0 and se = 0 for fewer than
// LONG_MEMORY_MIN values or a series without spread.
inline constexpr int64_t LONG_MEMORY_SAMPLE = 16384;
inline constexpr int64_t LONG_MEMORY_MIN = 16;
struct MemoryEstimate {
  double d = 0;
  double se = 0;
  int64_t m = 0;            // the number of Fourier frequencies used
  int64_t aggregation = 1;  // the window the series was averaged over
};
MemoryEstimate local_whittle(std::span<const double> v);
// Several series of one process: a common d, each series with its own
// scale (the sum of their m_s R_s(d) minimised), se = 1 / (2 sqrt(sum m_s)).
MemoryEstimate local_whittle(std::span<const std::span<const double>> parts);

// The memory that no block length holds: the local Whittle estimate of
// the residuals of the series' AR(1) fit. A strong short memory (an AR(1)
// 0.9 reads as d near 0.5 above) is mostly filtered out, a long memory's
// pole at frequency 0 stays (measured on 100 draws of each: AR(1) 0.5,
// 0.9 and 0.95 above LONG_MEMORY_D in at most 1% at n = 500 and 2000,
// ARFIMA(0, 0.3, 0) in 92% and 100%). Above LONG_MEMORY_D, and
// LONG_MEMORY_SE standard errors above 0 (a short series' estimate is
// noisy), a test warns long_memory.
inline constexpr double LONG_MEMORY_D = 0.15;
inline constexpr double LONG_MEMORY_SE = 2.5;
// Where neither series alone shows it, both as one process (twice the
// frequencies) above LONG_MEMORY_POOLED_D and LONG_MEMORY_POOLED_SE
// standard errors warn too: a second look, so at a stricter level, which
// keeps short-memory pairs warned about as often as one look did (measured
// on 1000 pairs a process: ARFIMA(0, 0.2, 0) warned in 83% of the pairs
// at n = 500 and 100% at 2000, where one series at a time warned 80% and
// 96%; ARFIMA(0, 0.1, 0) at 2000 48% instead of 26%; iid, AR(1),
// threshold-AR, GARCH and chaotic pairs at most 0.2 points more often).
inline constexpr double LONG_MEMORY_POOLED_D = 0.1;
inline constexpr double LONG_MEMORY_POOLED_SE = 3.0;
MemoryEstimate long_memory(std::span<const double> v);
MemoryEstimate long_memory(std::span<const std::span<const double>> parts);

// The residuals of the series' own AR(1) fit, on the series about its mean
// scaled by a power of two (no square overflows); empty for a series
// without spread.
std::vector<double> ar1_residuals(std::span<const double> v);

// Volatility clustering: the sizes of the innovations depend on each
// other while the values need not (returns). Its statistic is the sum of
// the first VOLATILITY_LAGS autocorrelations of the ranks of |e - median|,
// e the AR(1) residuals of each series (so that a linear memory, whose
// magnitudes are dependent too, is filtered out first), both series as one
// process, over its standard error without clustering, sqrt(L / n): about
// standard normal for independent innovations (measured on 300 pairs at
// n = 500: iid normal and t(3) above VOLATILITY_Z in at most 0.7%, AR(1)
// 0.5 and 0.9 in 1%, GARCH(1,1) 0.05, 0.1, 0.85 in 97%). Zero for series
// too short or without spread.
//
// The block rule measures how long a clustering lasts from the magnitudes
// themselves, which takes long series: below VOLATILITY_MIN_VALUES values
// the measured memory of GARCH(1,1) returns with persistence 0.95 falls
// short of the blocks they need in a quarter of the pairs, which then
// reject 16% at 5% (500 values); 9% at 1000 and 1400, 5.5% at 2000. A
// clustered pair shorter than that takes the longest blocks the series
// allow and a volatility warning.
inline constexpr int64_t VOLATILITY_LAGS = 10;
inline constexpr double VOLATILITY_Z = 2.326;  // one-sided 1%
inline constexpr int64_t VOLATILITY_MIN_VALUES = 2000;
double volatility_clustering(std::span<const std::span<const double>> parts);
// Whether a pair is clustered and too short to show for how long: the
// volatility_clustering of parts whose shortest is below
// VOLATILITY_MIN_VALUES when it is above VOLATILITY_Z, else 0 (longer
// series are not looked at).
double short_and_clustered(std::span<const std::span<const double>> parts);

}  // namespace velm4
