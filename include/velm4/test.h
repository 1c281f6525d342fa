#pragma once

// The two-sample test of two series of the user's: the statistic, its
// p-values, what each series looked like and the warnings that come with
// the result. The command line and the bindings are callers of this.

#include <array>
#include <cstdint>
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

struct TestResult {
  Statistic stat;
  double p_asymptotic = 0;  // 1 - Phi(S), through erfc so that it does not become 0 past S = 8
  SeriesSummary x, y;
  std::vector<Warning> warnings;
  // With keep_permuted in the workspace: S of every relabelling (Q / SIGMA).
  std::vector<double> permuted_s;
};

// The warnings of a design, whatever its series: single-precision sums
// over too many block pairs (classic_precision), a permutation p-value of
// blocks that share observations (overlapping_blocks). A study has these.
std::vector<Warning> design_warnings(const Design& d);

// The statistic of x and y (two_sample), its p-values, the summaries of
// the series and every warning: the design's, fewer than 10 blocks in a
// series (few_blocks), a series whose lag-1 autocorrelation is high for
// its block length (short_blocks). names are how the warnings call the
// series. Errors: those of two_sample.
Result<TestResult> run_test(std::span<const double> x, std::span<const double> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names = {"X", "Y"});

// The one-sided upper tail 1 - Phi(s).
double upper_tail(double s);

}  // namespace velm4
