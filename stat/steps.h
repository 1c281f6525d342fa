#pragma once

// The steps of the two-sample statistic, for two_sample and the tests. Each
// is written once over an arithmetic policy A (numeric/arithmetic.h) and
// instantiated for ClassicArithmetic and DoubleArithmetic.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "numeric/arithmetic.h"
#include "stat/kernel.h"
#include "stat/workspace_buffers.h"
#include "velm4/statistic.h"

namespace velm4::detail {

// The workspace's buffers of one arithmetic's real type.
template <class T>
struct Buffers {
  std::vector<T>& x;
  std::vector<T>& y;
  std::vector<T>& phi;
  std::vector<T>& comp;
  std::vector<T>& karg;
  std::vector<T>& kval;
  std::vector<T>& hblk;
};
template <class T>
Buffers<T> buffers(Workspace& ws);
template <>
inline Buffers<float> buffers<float>(Workspace& ws) {
  WorkspaceBuffers& w = ws.buffers();
  return {w.x, w.y, w.phi, w.comp, w.karg, w.kval, w.hblk};
}
template <>
inline Buffers<double> buffers<double>(Workspace& ws) {
  WorkspaceBuffers::Wide& w = ws.buffers().wide;
  return {w.x, w.y, w.phi, w.comp, w.karg, w.kval, w.hblk};
}

// The kept block-pair averages of a permutation test, in pair order.
template <class T>
std::vector<T>& pair_averages(Workspace& ws);
template <>
inline std::vector<float>& pair_averages<float>(Workspace& ws) {
  return ws.buffers().pairs;
}
template <>
inline std::vector<double>& pair_averages<double>(Workspace& ws) {
  return ws.buffers().wide.pairs;
}

// Q from the sums of the pair averages by pair type, as QSTAT forms it: X-X
// and Y-Y sums hold each unordered pair once, hence the factor 2 against the
// ordered counts; the doubling is not rounded before the division, and Q
// is formed from the stored means with the sum and the product in double.
template <class A>
struct Means {
  typename A::real qxx, qyy, qxy, q;
};
template <class A>
Means<A> means_of(double sumxx, double sumyy, double sumxy, int64_t nb1, int64_t nb2) {
  Means<A> m;
  m.qxx = A::store((sumxx * 2.0) / double((nb1 - 1) * nb1));
  m.qyy = A::store((sumyy * 2.0) / double((nb2 - 1) * nb2));
  m.qxy = A::store(sumxy / double(nb1 * nb2));
  m.q = A::store((double(m.qxx) + double(m.qyy)) - double(m.qxy) * 2.0);
  return m;
}

// The permutation p-value of Q over relabellings of the blocks that keep
// the two block counts, from the pair averages h (pair order).
struct Permutation {
  double p = 0;        // (1 + #{Q* >= Q}) / (1 + N), or exact over all labellings
  double p_min = 0;    // the smallest p this test can give
  int64_t count = 0;   // relabellings used (all of them when exact)
  bool exact = false;
  // The caller asked to stop (stop answered true) before the relabellings
  // were done: the rest is not a p-value.
  bool stopped = false;
};
// With q_out, the permuted Q of every relabelling, in relabelling order.
// stop is asked after each of the calling thread's relabellings (its share
// stands for all), not with several processes.
template <class A>
Permutation permutation_test(std::span<const typename A::real> h, int64_t nb1, int64_t nb2, int64_t n,
                             uint64_t seed, int threads, std::vector<double>* q_out = nullptr,
                             Communicator* comm = nullptr, const Progress* progress = nullptr,
                             const StopRequested* stop = nullptr);
// The same relabellings for several kernels at once (pair averages hs[i]):
// each kernel's permutation p-value, and the max-z test over them: each
// kernel's Q as a z score against the whole set of labellings, the largest
// of them, and its p-value from the same relabellings (the share of the
// labellings whose largest score is at least the observed one's). One
// kernel gives permutation_test's p-value. With q_out, every relabelling's
// Q at each kernel (relabelling-major).
struct MaxZ {
  std::vector<double> each;  // the observed p-value at each kernel
  std::vector<double> z;     // the observed z score at each kernel
  Permutation permutation;   // of the largest score
};
template <class A>
MaxZ permutation_max_z_test(std::span<const std::span<const typename A::real>> hs, int64_t nb1, int64_t nb2,
                            int64_t n, uint64_t seed, int threads, std::vector<double>* q_out = nullptr,
                            Communicator* comm = nullptr, const Progress* progress = nullptr,
                            const StopRequested* stop = nullptr);
// The same test for any way of computing Q: q_at(is_x, q) writes the Q of
// labelling is_x at each of k kernels (the observed labelling's among
// them, by the same function).
using LabelledQ = std::function<void(std::span<const uint8_t> is_x, double* q)>;
MaxZ permutation_max_z(size_t k, const LabelledQ& q_at, int64_t nb1, int64_t nb2, int64_t n, uint64_t seed,
                       int threads, std::vector<double>* q_out = nullptr, Communicator* comm = nullptr,
                       const Progress* progress = nullptr, const StopRequested* stop = nullptr);

// The statistic of each of several bandwidths (from one standardisation,
// d.bandwidth unused) and, with d.permutations > 0, each one's permutation
// p-value and z score and the max-z test over one set of relabellings
// (permutation_max_z_test). With t_out, every relabelling's S at the
// chosen bandwidth.
struct Aggregated {
  std::vector<Statistic> each;  // with its own permutation p-value
  std::vector<double> z;        // each one's z score (NaN without permutations)
  // The chosen bandwidth: the largest z score, among equal ones the
  // largest S (the largest S without permutations).
  size_t best = 0;
  Permutation permutation;  // of the largest z score
};
template <class In>
Result<Aggregated> two_sample_aggregated(std::span<const In> x, std::span<const In> y, const Design& d,
                                         std::span<const double> bandwidths, Workspace& ws,
                                         std::vector<double>* t_out = nullptr);

// STANDARDIZE: the pooled values of both series.
template <class A>
struct Pooled {
  using real = typename A::real;
  real xsum = 0, xsqsum = 0;  // running sums over X then Y
  real xmean = 0, xmsq = 0;   // mean and mean square
  real vfac = 0;              // NPOOL / (NPOOL - 1)
  real w = 0;                 // 3 x pooled variance (divisor NPOOL)
  real xscale = 0;            // 2 sqrt(W): the width of a uniform with that variance
};
// Standardises x into xs and y into ys with their pooled mean and scale.
template <class A, class In>
Result<Pooled<A>> standardize(std::span<const In> x, std::span<const In> y, std::span<typename A::real> xs,
                              std::span<typename A::real> ys);

// BLOCKSUMS: sums of the kernel averages HBLK by pair type and per block.
template <class A>
struct Sums {
  using real = typename A::real;
  int64_t nb1 = 0, nb2 = 0;
  real hkern = 0;               // 2 x BANDW
  real qxx = 0, qyy = 0, qxy = 0;  // sums of HBLK by pair type
  real hsum = 0, hsqsum = 0;    // sum of HBLK and of its square over all pairs
};
// From the standardised series in the workspace's x, y (n1 and n2 values);
// leaves the per-block sums in its phi[0 .. nbt).
template <class A>
Result<Sums<A>> block_sums(int64_t n1, int64_t n2, const Design& d, Workspace& ws);

// The scratch of one tile: its exponents and kernel values, and its pairs'
// averages.
template <class T>
struct Tile {
  T* karg;
  T* kval;
  T* hblk;
};
// The pooled vectors of nbt blocks of `block` vectors: component m of
// pooled vector v at comp[m stride + v], stride = nbt block + LANEPAD; after
// the components, in the same buffer, their lane layout (for the vector
// loops, which set one block pair in each lane): component m of vector r of
// block q at lanes[(m block + r) (nbt + LANEPAD) + q], lanes = comp + dim
// stride. pooled_size is the buffer's length; lay_out_lanes writes the lane
// layout from the components.
inline int64_t pooled_size(int64_t nbt, int32_t block, int32_t dim) {
  return int64_t{dim} * (nbt * block + LANEPAD) + int64_t{dim} * block * (nbt + LANEPAD);
}
template <class T>
void lay_out_lanes(T* comp, int64_t nbt, int32_t block, int32_t dim) {
  const int64_t stride = nbt * block + LANEPAD, lstride = nbt + LANEPAD;
  T* lanes = comp + int64_t{dim} * stride;
  for (int64_t m = 0; m < dim; ++m) {
    for (int64_t r = 0; r < block; ++r) {
      T* row = lanes + (m * block + r) * lstride;
      for (int64_t q = 0; q < nbt; ++q) row[q] = comp[m * stride + q * block + r];
      for (int64_t q = nbt; q < lstride; ++q) row[q] = T(0);
    }
  }
}
// The kernel averages of pairs p0 .. p0 + n - 1 (pair p the p-th, from 0, in
// the order I = 1 .. NBT - 1, J = 0 .. I - 1; (i, j) is pair p0) into
// tile.hblk[0 .. n). Pooled vectors (with their lane layout) are in comp
// with the given stride; the batched path runs in the vector unit given
// (numeric/simd.h). Pure: any thread and any unit compute the same bits for
// the same tile.
template <class A>
ExpCheck tile_hblk(KernelPath path, int64_t unit, const typename A::real* comp, Tile<typename A::real> tile, int64_t stride,
                   int64_t i, int64_t j, int64_t n, int32_t lblock, int32_t ndim, double hk2);
// How tile_hblk lays out a tile's exponents and kernel values: term s of
// the tile's pair p at tile_term(tile_lanes(path, unit), p, s, lbsq) (the
// plain loops: pair after pair, term after term).
int64_t tile_lanes(KernelPath path, int64_t unit);
inline int64_t tile_term(int64_t lanes, int64_t p, int64_t s, int64_t lbsq) {
  return p / lanes * lanes * lbsq + s * lanes + p % lanes;
}

// QSTAT: the means, Q, the variance estimate and SIGMA.
template <class A>
struct Moments {
  using real = typename A::real;
  int64_t npair = 0, nxx = 0, nyy = 0, nxy = 0;
  double p = 0;  // VARFAC's integer numerator, as the real it enters the arithmetic as
  real hbar = 0, hsqbar = 0, phibar = 0, phivar = 0, phiterm = 0, varfac = 0, varq = 0;
};
template <class A>
Result<Statistic> q_stat(const Sums<A>& sums, std::span<typename A::real> phi, Moments<A>* moments = nullptr);

}  // namespace velm4::detail
