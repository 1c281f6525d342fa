#pragma once

// The kernel's vector loops, one set per vector unit (stat/kernel_hwy.cpp,
// one Highway source compiled for every target). Each computes exactly the
// values of the plain C++ loops: the same IEEE operations on the same
// operands, or identities proven where it does not (the exponentials'
// decided results, the quotient by the reciprocal).

#include <cstdint>

#include "numeric/kexp.h"

namespace velm4::detail {

struct VectorKernels {
  // Doubles per vector: the exponentials' groups, and the pairs of a group
  // in a tile's lane layout.
  int64_t lanes;
  // kval[i] = kexp1(karg[i]) for i < n, table the exponential's table
  // (numeric/kexp.cpp); the first refusal into check; returns how many
  // values came from the portable exp.
  int64_t (*kexp)(const double* table, const float* karg, float* kval, int64_t n, ExpCheck& check);
  // y[i] = dexp1(x[i]) for i < n / lanes * lanes; whether any of them is
  // refused (a NaN or above 700).
  bool (*dexp)(const double* x, double* y, int64_t n);
  // The exponents of the n pairs of a tile from pair (i, j) on, from the
  // pooled vectors' lane layout (stat/steps.h), and the HBLK chains of its
  // pairs, in each arithmetic, in the tile's lane layout: groups of `lanes`
  // consecutive pairs, term after term, one lane per pair (tile_term).
  void (*exponents_classic)(const float* lanes, int64_t lstride, float* karg, int64_t i, int64_t j, int64_t n,
                            int32_t lblock, int32_t ndim, double hk2);
  void (*exponents_double)(const double* lanes, int64_t lstride, double* karg, int64_t i, int64_t j, int64_t n,
                           int32_t lblock, int32_t ndim, double hk2);
  void (*chains_classic)(const float* kval, float* hblk, int64_t npair, int64_t lbsq);
  void (*chains_double)(const double* kval, double* hblk, int64_t npair, int64_t lbsq);
  // q[i] = x[i] / divisor by the kernel's quotient, for i < n / lanes *
  // lanes: for the tests.
  void (*quotients)(const double* x, double* q, int64_t n, double divisor);
};

// The loops of a compiled unit other than simd::PORTABLE (numeric/simd.h).
const VectorKernels& vector_kernels(int64_t unit);

}  // namespace velm4::detail
