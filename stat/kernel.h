#pragma once

// The AVX2 forms of the batched kernel's two loops (stat/kernel_avx2.cpp),
// chosen at run time where the processor has AVX2.

#include <cstdint>

namespace velm4::detail {

// CHAINGROUP kernel-average chains are advanced side by side.
inline constexpr int64_t CHAINGROUP = 32;
// The vector loops read and write up to this many floats past a row or a
// component's last vector.
inline constexpr int64_t LANEPAD = 4;

// Whether the processor has AVX2 and FMA, which the vector loops use.
bool have_avx2();

// From this many tiles on a statistic's tiles are shared among its
// threads (below it one thread does all: the threads would cost more than
// they save); each helper thread then has a tile's scratch of its own.
inline constexpr int64_t PARALLEL_TILES = 64;

// Block pairs per tile for a block length and a block count: about 16 384
// kernel values (the exponents and values of a tile stay in the level-2
// cache), a multiple of CHAINGROUP, and no more than the pairs there are.
inline constexpr int64_t TILE_TERMS = 16384;
inline int64_t tile_pairs_of(int32_t block, int64_t nbt, int64_t terms = TILE_TERMS) {
  const int64_t lbsq = int64_t{block} * block;
  int64_t t = lbsq > 0 ? terms / lbsq / CHAINGROUP * CHAINGROUP : CHAINGROUP;
  if (t < CHAINGROUP) t = CHAINGROUP;
  const int64_t npair = nbt > 1 ? nbt * (nbt - 1) / 2 : 1;
  const int64_t all = (npair + CHAINGROUP - 1) / CHAINGROUP * CHAINGROUP;
  return t < all ? t : all;
}

// The exponents of the n pairs of a tile from pair (i, j) on, in pair
// order (j < i, then the next i): pair t's LBSQ terms into
// karg[t * LBSQ + s], term s = k * lblock + l for vectors i * lblock + k and
// j * lblock + l of comp (component m of vector v at comp[m * stride + v]).
// Writes up to LANEPAD floats past the last row.
void exponents_avx2(const float* comp, int64_t stride, float* karg, int64_t i, int64_t j, int64_t n,
                    int32_t lblock, int32_t ndim, double hk2);

// hblk[p] for p < npair from the kernel values kval[p * lbsq + s]; reads
// the rows of up to CHAINGROUP - 1 pairs past npair.
void chains_avx2(const float* kval, float* hblk, int64_t npair, int64_t lbsq);

// The same two loops in the double arithmetic.
void exponents_avx2(const double* comp, int64_t stride, double* karg, int64_t i, int64_t j, int64_t n,
                    int32_t lblock, int32_t ndim, double hk2);
void chains_avx2(const double* kval, double* hblk, int64_t npair, int64_t lbsq);

}  // namespace velm4::detail
