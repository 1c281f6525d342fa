#pragma once

// The Monte Carlo study of a design: replications 1 .. N, each drawing its
// two series from its own generator (seed + k), handed to the caller in
// order; and the summary of their results.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "velm4/communicator.h"
#include "velm4/design.h"
#include "velm4/error.h"
#include "velm4/statistic.h"
#include "velm4/warning.h"

namespace velm4 {

struct Replication {
  int64_t rep = 0;   // 1 .. N
  int64_t seed = 0;  // seed + rep
  Statistic stat;
};

// Where a study reports: begin(k) before replication k is computed, done
// with its result; either may be empty. An error from either ends the study
// with that error.
struct StudySink {
  std::function<Status(int64_t rep)> begin;
  std::function<Status(const Replication&)> done;
};

// A quantity's mean over the replications and its variance (divisor N - 1);
// in the classic arithmetic each is a float, held here exactly.
struct MeanVar {
  double mean = 0;
  double var = 0;
};

// REPSUMMARY's results, and the replications with S > 3.
struct Summary {
  int64_t reps = 0;
  MeanVar q, qxx, qyy, qxy, s, sigma;
  int64_t nexceed = 0;
  std::vector<Warning> warnings;  // the design's (design_warnings in velm4/test.h)
};

// The series of replication k, from one generator seeded with d.seed + k:
// X (d.nobs1 values of process d.x) first, then Y (d.nobs2 values of d.y).
// With both processes uniform, X is the first nobs1 deviates and Y the next
// nobs2. Errors: those of the processes.
Status draw(const Design& d, int64_t k, std::span<float> x, std::span<float> y);

// The means and variances of results[0 .. N) in replication order, in
// the given arithmetic. Classic: float running sums, each rounded after
// every term, divided by N and N - 1 (as floats); the variance's deviations
// and squares unrounded. Double: compensated sums of the same terms. S > 3
// counts strictly (a NaN never does, +Inf does).
Summary summarize(std::span<const Statistic> results, Arithmetic arithmetic = Arithmetic::classic);

// The p-quantile of sorted values (ascending, no NaN), by linear
// interpolation between order statistics: h = (n - 1) p, the value at
// floor(h) plus (h - floor(h)) times the step to the next one. NaN when
// there are no values.
double quantile(std::span<const double> sorted, double p);

// The standard normal quantile: Phi^-1(p) for 0 < p < 1 (Acklam's rational
// approximation refined by one Halley step on erfc: full double accuracy).
double normal_quantile(double p);

// A histogram of the finite values: Freedman-Diaconis bins (width
// 2 IQR n^(-1/3), the IQR from quantile() above), their number clamped to
// 10 ... 60 (10 when the IQR is 0), spanning min .. max exactly; bin k holds
// lo + k width <= v < lo + (k + 1) width, the last bin also max.
struct Histogram {
  double lo = 0, width = 0;
  std::vector<int64_t> counts;
};
Histogram histogram(std::span<const double> values);

// Validates the design (invalid_design with every violated rule), runs the
// replications and summarises them. A replication's error carries its
// number and seed in the message and its routine trail. With threads > 1,
// worker threads compute replications ahead (at most 8 x threads results
// wait), while the calling thread hands them to the sink in order: the sink
// sees exactly the calls of one thread, a failing replication k included
// (begin(k), then the error), whatever the thread count.
//
// With a communicator of several processes, each computes its share
// (replication k on process (offset + k - 1) mod P, each with its own
// threads) and rank 0 takes them in order: its sink, its summary and its
// errors are those of one process. The other ranks return an empty summary,
// or their own error; a failure on rank 0 stops them.
Result<Summary> run_study(const Design& d, const StudySink& sink = {}, int threads = 1,
                          Communicator* comm = nullptr, int64_t offset = 0);

// The CPUs this process may run on (its affinity mask).
int available_threads();

}  // namespace velm4
