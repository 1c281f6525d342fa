#pragma once

// The statistic on random Fourier features of the delay vectors. D = 2R
// features, the cosine and the sine of R random projections w_r . u,
// define the kernel k(u, v) = (1/R) sum_r cos(w_r . (u - v)), a positive
// definite kernel whose expectation over the frequencies is the Gaussian
// kernel exp(-|u - v|^2 / HKERN^2) (w_r ~ N(0, 2 / HKERN^2 I)). A block
// pair's kernel average is then the dot product of the two blocks'
// feature means (over R), and every sum of the statistic a sum of block
// means: O(n D dim) time and O(blocks D) storage, no table of block pairs.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stat/steps.h"
#include "velm4/communicator.h"
#include "velm4/design.h"
#include "velm4/statistic.h"

namespace velm4::detail {

// R standard normal frequencies of dim components (row r is frequency r),
// drawn from the seed alone: the same bytes on every machine.
std::vector<double> base_frequencies(int32_t dim, int32_t count, uint64_t seed);

// Each block's feature means (sums of cos and sin over its delay vectors,
// each divided by the block length), block-major: block b's cosines at
// [b D, b D + R), its sines after them.
struct FeatureMeans {
  int64_t nb1 = 0, nb2 = 0;
  int32_t frequencies = 0;    // R
  std::vector<double> z;      // (nb1 + nb2) x 2R
  std::vector<double> norm2;  // z_b . z_b
  bool stopped = false;       // the caller asked to stop first: the means are not all there
  int64_t width() const { return 2 * int64_t{frequencies}; }
  const double* row(int64_t b) const { return z.data() + b * width(); }
};

// The feature means of the standardised series at bandwidth d.bandwidth
// (the base frequencies times sqrt(2) / HKERN), each block computed whole
// by one thread, the processes of comm sharing the blocks: the same bytes
// for any number of threads and processes.
// progress hears of the calling thread's blocks (its share stands for
// all), and stop is asked after each of them (not with several processes).
FeatureMeans feature_means(std::span<const double> xs, std::span<const double> ys, const Design& d,
                           std::span<const double> base, int threads, Communicator* comm,
                           const Progress* progress = nullptr, const std::string& stage = "features",
                           const StopRequested* stop = nullptr);

// The sums of the pair averages by pair type for a labelling (is_x[b]:
// block b counts as X), with its block counts: from the labelled sums of
// the feature means. The same function serves the observed labelling and
// every relabelling, so ties compare exactly.
struct LabelledSums {
  double xx = 0, yy = 0, xy = 0;
};
LabelledSums labelled_sums(const FeatureMeans& f, std::span<const uint8_t> is_x);

// BLOCKSUMS on the features: the sums QSTAT takes, with each block's sum
// over its partners in phi[0 .. nbt). stop is asked after each block the
// calling thread adds to its rows of the Gram matrix (every process
// computes these alike: one of several processes is given none); a true
// answer gives ErrorKind::stopped.
Result<Sums<DoubleArithmetic>> feature_sums(const FeatureMeans& f, std::span<double> phi, int threads,
                                            const StopRequested* stop = nullptr);

// Bytes of a feature test's storage beyond the series: the feature means of
// every bandwidth at once.
double feature_bytes(int64_t nbt, int32_t features, int64_t bandwidths);

}  // namespace velm4::detail
