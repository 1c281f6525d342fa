#pragma once

// The relabellings' sums of pair averages in a vector unit, several
// labellings at once (stat/label_sums_hwy.cpp): bit for bit the sums of
// the pairs in their order, each labelling's own, that the scalar loop of
// stat/permutation.cpp adds.

#include <cstddef>
#include <cstdint>

namespace velm4::detail {

// Labellings a call takes at most: one bit each in a block's bits.
inline constexpr int LABEL_LANES = 16;

struct LabelKernels {
  // For count <= LABEL_LANES labellings, bit b of bits[block] set where
  // labelling b counts the block as X: for each of the k kernels (hs[kk]
  // its nbt (nbt - 1) / 2 pair averages in pair order), the value of each
  // sum, sums[(3 kk + part) LABEL_LANES + b], part 0 QXX, 1 QYY, 2 QXY.
  void (*classic)(const float* const* hs, size_t k, const uint16_t* bits, int64_t nbt, int count, float* sums);
  void (*double_precision)(const double* const* hs, size_t k, const uint16_t* bits, int64_t nbt, int count,
                           double* sums);
};

// The loops of a compiled unit other than simd::PORTABLE (numeric/simd.h).
const LabelKernels& label_kernels(int64_t unit);

}  // namespace velm4::detail
