#pragma once

// The steps of the two-sample statistic, for two_sample and the tests.

#include <cstdint>
#include <span>

#include "numeric/kexp.h"
#include "velm4/statistic.h"

namespace velm4::detail {

// STANDARDIZE: the pooled values of both series.
struct Pooled {
  float xsum = 0, xsqsum = 0;  // running sums over X then Y
  float xmean = 0, xmsq = 0;   // mean and mean square
  float vfac = 0;              // NPOOL / (NPOOL - 1)
  float w = 0;                 // 3 x pooled variance (divisor NPOOL)
  float xscale = 0;            // 2 sqrt(W): the width of a uniform with that variance
};
// Standardises x into xs and y into ys with their pooled mean and scale.
Result<Pooled> standardize(std::span<const float> x, std::span<const float> y, std::span<float> xs,
                           std::span<float> ys);

// BLOCKSUMS: sums of the kernel averages HBLK by pair type and per block.
struct Sums {
  int64_t nb1 = 0, nb2 = 0;
  float hkern = 0;              // 2 x BANDW
  float qxx = 0, qyy = 0, qxy = 0;  // sums of HBLK by pair type
  float hsum = 0, hsqsum = 0;   // sum of HBLK and of its square over all pairs
};
// From the standardised series in ws.x, ws.y (n1 and n2 values); leaves
// the per-block sums in ws.phi[0 .. nbt).
Result<Sums> block_sums(int64_t n1, int64_t n2, const Design& d, Workspace& ws);

// The kernel averages of pairs p0 .. p0 + n - 1 (pair p the p-th, from 0, in
// the order I = 1 .. NBT - 1, J = 0 .. I - 1; (i, j) is pair p0) into
// ws.hblk[0 .. n). Pooled vectors are in ws.comp with the given stride.
ExpCheck tile_hblk(Workspace& ws, int64_t stride, int64_t i, int64_t j, int64_t n, int32_t lblock,
                   int32_t ndim, double hk2);

// QSTAT: the means, Q, the variance estimate and SIGMA.
struct Moments {
  int64_t npair = 0, nxx = 0, nyy = 0, nxy = 0, p = 0;
  float hbar = 0, hsqbar = 0, phibar = 0, phivar = 0, phiterm = 0, varfac = 0, varq = 0;
};
Result<Statistic> q_stat(const Sums& sums, std::span<float> phi, Moments* moments = nullptr);

}  // namespace velm4::detail
