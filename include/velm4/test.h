#pragma once

// The two-sample test of two series of the user's: the statistic, its
// p-values, what each series looked like and the warnings that come with
// the result. The command line and the bindings are callers of this.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "velm4/design.h"
#include "velm4/error.h"
#include "velm4/statistic.h"
#include "velm4/warning.h"

namespace velm4 {

// A series as the test saw it. The moments are computed on the series
// scaled by a power of two, so that they neither overflow nor underflow for
// any finite series whose spread is a normal double.
struct SeriesSummary {
  int64_t n = 0;
  double mean = 0, sd = 0;  // sd with divisor n - 1 (0 for n = 1)
  double lag1 = 0;          // lag-1 autocorrelation (0 without spread)
  int64_t blocks = 0;       // whole blocks of the design
  int64_t left_out = 0;     // delay vectors after the last block
};
SeriesSummary describe(std::span<const double> v, const Design& d);

// One bandwidth of the aggregated test, with its own permutation p-value
// and its Q's z score against the relabellings, the max-z test's score
// (both NaN without permutations).
struct BandwidthResult {
  double bandwidth = 0, q = 0, sigma = 0, s = 0;
  double p_permutation = std::numeric_limits<double>::quiet_NaN();
  double z = std::numeric_limits<double>::quiet_NaN();
};

struct TestResult {
  Design design;  // as computed: the block and the bandwidth the rules chose
  // With an aggregated bandwidth: the values of the chosen bandwidth (the
  // largest z score; the largest S without permutations), and the
  // permutation p-value of the largest z score, calibrated by the same
  // relabellings (max-z).
  Statistic stat;
  double p_asymptotic = 0;  // 1 - Phi(S) through erfc; NaN for an aggregated bandwidth (no such law)
  SeriesSummary x, y;       // of the series tested (their differences with diff)
  const char* block_rule = "fixed";  // or "politis-white"
  int32_t block_wanted = 0;          // the rule's block, before its bounds
  const char* block_source = "";     // the sequence whose memory decided: values, magnitudes, vectors
  double median_bandwidth = std::numeric_limits<double>::quiet_NaN();  // with a bandwidth rule
  std::string kernel_reason;  // why design.kernel is the kernel (choose_kernel)
  std::vector<BandwidthResult> bandwidths;  // an aggregated bandwidth's, in BANDWIDTH_MULTIPLES order
  std::vector<Warning> warnings;
  // With keep_permuted in the workspace: the statistic of every relabelling
  // (Q / SIGMA; at the chosen bandwidth for an aggregated one).
  std::vector<double> permuted_s;
};

// The warnings of a design, whatever its series: single-precision sums
// over too many block pairs (classic_precision), a permutation p-value of
// blocks that share observations (overlapping_blocks). A study has these.
std::vector<Warning> design_warnings(const Design& d);

// The test of x and y: the design's rules applied (the differences with
// diff, the block with block_auto, the bandwidth with bandwidth_rule; the
// relabellings seeded with d.seed), the statistic (two_sample), its
// p-values, the summaries of the series and every warning: the design's,
// fewer than 10 blocks in a series (few_blocks), series short for their
// memory (short_for_memory), a block much shorter than a series' memory
// asks for (short_blocks), a series that looks non-stationary
// (nonstationary). names are how the warnings call the series. Errors:
// those of two_sample, and series too short for the design after
// differencing.
// designed, when given, is told what the test will be as soon as the
// rules have decided it, before the statistic is computed: the design, the
// kernel and its reason, the summaries of the series (the statistic, the
// p-values and the warnings are not there yet).
using Designed = std::function<void(const TestResult&)>;
Result<TestResult> run_test(std::span<const double> x, std::span<const double> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names = {"X", "Y"}, const Designed& designed = {});
Result<TestResult> run_test(std::span<const float> x, std::span<const float> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names = {"X", "Y"}, const Designed& designed = {});

// Whether a design leaves something to run_test's rules (a study then runs
// every replication through it).
inline bool has_rules(const Design& d) {
  return d.block_auto || d.bandwidth_rule != BandwidthRule::fixed || d.diff;
}

// The one-sided upper tail 1 - Phi(s).
double upper_tail(double s);

}  // namespace velm4
