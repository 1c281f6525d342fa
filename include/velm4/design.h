#pragma once

// The study design as a value: the embedding, the blocks, the kernel, the
// series lengths, the replications and their seeds.

#include <cstdint>
#include <string>
#include <vector>

#include "velm4/process.h"

namespace velm4 {

// How the statistic computes: classic (every value stored in single
// precision, every sum in its written order: the classic study's bits) or
// double (the same formulas in double precision, sums compensated, the
// pooled variance in two passes: accurate for long series and offsets).
enum class Arithmetic { classic, double_precision };

// How the kernel's bandwidth is set: the given one; the median heuristic
// (median_bandwidth in velm4/design_rules.h); or the test aggregated over
// BANDWIDTH_MULTIPLES of the median: the largest of their Q's z scores
// against the relabellings, calibrated by the same relabellings (max-z).
enum class BandwidthRule { fixed, median, aggregated };

// How the kernel averages of the block pairs are computed: exactly, from
// every pair of delay vectors (cost: the square of the series' length);
// from random Fourier features of the vectors (features: a kernel of its
// own whose mean over the frequencies is the Gaussian one, in time linear
// in the length; double arithmetic only); or exactly while that is cheap
// and by features beyond (automatic: choose_kernel in velm4/design_rules.h).
enum class KernelRule { exact, features, automatic };

// Random Fourier features by default (a cosine and a sine of half as many
// frequencies), and at most.
inline constexpr int32_t DEFAULT_FEATURES = 256;
inline constexpr int32_t MAX_FEATURES = 8192;

struct Design {
  int32_t delay = 1;        // NTAU: delay between the components of a delay vector
  int32_t dim = 3;          // NDIM: components per delay vector
  int32_t block = 10;       // LBLOCK: consecutive delay vectors per block
  double bandwidth = 0.5;   // BANDW; the classic arithmetic uses it rounded to float
  int32_t nobs1 = 100;      // length of series X
  int32_t nobs2 = 100;      // length of series Y
  int64_t reps = 1000;      // replications of a study
  int64_t seed = 12345;     // replication k draws from seed + k
  Process x, y;             // the processes of X and Y (both uniform: the classic draws)
  Arithmetic arithmetic = Arithmetic::classic;
  // Delay vectors dropped between consecutive blocks of a series: block b
  // (from 0) holds vectors b (block + gap) ... b (block + gap) + block - 1.
  // 0 is the classic statistic; (dim - 1) x delay makes blocks share no
  // observation.
  int32_t gap = 0;
  // Relabellings of the blocks for the permutation p-value of Q (0: none).
  int64_t permutations = 0;
  // The block length from each pair of series' memory (choose_block), not
  // the block above; the bandwidth by a rule; the test on the first
  // differences of the series.
  bool block_auto = false;
  // The gap is auto_gap's (the `gap` above), which the block rule may widen
  // where the series are short for their memory (choose_block).
  bool gap_auto = false;
  BandwidthRule bandwidth_rule = BandwidthRule::fixed;
  bool diff = false;
  // The kernel's evaluation, and the number of features (even) when it
  // uses them; their frequencies are drawn from the seed.
  KernelRule kernel = KernelRule::exact;
  int32_t features = DEFAULT_FEATURES;

  bool operator==(const Design&) const = default;
};

// The smallest and largest number of replications; the replication number
// is counted in single precision, which is exact up to 2^24.
inline constexpr int64_t MIN_REPS = 2;
inline constexpr int64_t MAX_REPS = int64_t{1} << 24;
// The generator's seeds are 1 .. SEED_LIMIT.
inline constexpr int64_t SEED_LIMIT = 2147483646;

// Delay vectors and whole blocks of a series of n observations:
// floor((NVEC + gap) / (block + gap)) blocks of NVEC vectors.
int64_t vectors_of(const Design& d, int64_t n);
int64_t blocks_of(const Design& d, int64_t n);
// The gap that makes consecutive blocks share no observation.
// (In 64 bits, at most INT32_MAX: dim and delay are not validated yet.)
inline int32_t auto_gap(const Design& d) {
  const int64_t g = int64_t{d.dim - 1} * d.delay;
  return int32_t(g < 0 ? 0 : g > INT32_MAX ? INT32_MAX : g);
}
// The shortest series that gives the two blocks the formulas need:
// 2 x block + gap + (dim - 1) x delay.
int64_t min_length(const Design& d);
// The most block pairs whose averages a permutation test keeps (8 bytes
// each, 2 GiB in all).
inline constexpr int64_t MAX_PERMUTATION_PAIRS = int64_t{1} << 28;
// The most relabellings of a permutation test: a p-value to 1e-7 is finer
// than any use of it, and the relabellings' shares among processes and
// threads stay far from the range of their 64-bit products.
inline constexpr int64_t MAX_PERMUTATIONS = 10000000;
// The most bytes a features test keeps of its blocks' feature means.
inline constexpr int64_t MAX_FEATURE_BYTES = int64_t{1} << 31;

// Bytes of the working storage of one statistic of this design (in its
// arithmetic: 4 bytes a value classic, 8 double) and of a study's
// per-replication results.
int64_t workspace_bytes(const Design& d);
int64_t study_bytes(const Design& d);

// Bytes one statistic of this design takes on `threads` threads: its
// workspace, a tile's scratch for each thread that helps with its tiles,
// and a permutation test's pair averages (kept for each of `kernels`
// bandwidths of an aggregated test) and relabelled statistics. In double,
// so that no design, however absurd, overflows the estimate.
double statistic_bytes(const Design& d, int threads, int kernels = 1);
// Empty when statistic_bytes fits this machine's memory; otherwise the
// sentence that says how much it needs and how to need less.
std::string statistic_memory_rule(const Design& d, int threads, int kernels = 1);

// Every rule the design breaks, one clear sentence each; empty when it is
// valid. Nothing may be computed for a design that breaks a rule.
// check_reps = false leaves out the rules of a study (replications, seeds,
// the storage of a study), for a single statistic.
std::vector<std::string> validate(const Design& d, bool check_reps = true);

// The broken rules as one message, separated by "; ".
std::string join_rules(const std::vector<std::string>& rules);

}  // namespace velm4
