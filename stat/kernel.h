#pragma once

// The AVX2 forms of the batched kernel's two loops (stat/kernel_avx2.cpp),
// chosen at run time where the processor has AVX2.

#include <cstdint>

namespace velm4::detail {

// CHAINGROUP kernel-average chains are advanced side by side.
inline constexpr int64_t CHAINGROUP = 16;
// The vector loops read and write up to this many floats past a row or a
// component's last vector.
inline constexpr int64_t LANEPAD = 4;

bool have_avx2();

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

// The exponents of one block pair: its LBSQ terms into row, term
// s = k * lblock + l for vectors k0 + k and l0 + l of comp (component m of
// vector v at comp[m * stride + v]).
void exponents_avx2(const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0,
                    int32_t lblock, int32_t ndim, double hk2);

// hblk[p] for p < npair from the kernel values kval[p * lbsq + s]; reads
// the rows of up to CHAINGROUP - 1 pairs past npair.
void chains_avx2(const float* kval, float* hblk, int64_t npair, int32_t lbsq);

// The same two loops in the double arithmetic.
void exponents_avx2(const double* comp, int64_t stride, double* row, int64_t k0, int64_t l0,
                    int32_t lblock, int32_t ndim, double hk2);
void chains_avx2(const double* kval, double* hblk, int64_t npair, int32_t lbsq);

}  // namespace velm4::detail
