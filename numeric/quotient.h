#pragma once

// x / d for kernel values x (floats, held in double) and the integer d =
// LBSQ, correctly rounded to double like the division, without dividing:
//
//   q0 = RN(x r), r = RN(1 / d);  e = x - q0 d (exact: one FMA, q0 being
//   within an ulp of the quotient);  q = RN(q0 + e r).
//
// That q = RN(x / d) for every float x and every d = b^2 with 1 <= b <=
// 46 340 (every block length whose LBSQ fits 32 bits) was checked over all
// 2^23 float significands; that is enough, because scaling x by a power of
// two scales x / d and all three steps exactly (no step comes near double's
// range for a float x). The exhaustive tests check it again for the block
// lengths up to 1024 and the largest ones. A division costs about four times
// as much as the three operations.

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace velm4::detail {

__attribute__((target("avx2,fma"))) inline __m256d quotient4(__m256d x, __m256d divisor, __m256d reciprocal) {
  const __m256d q0 = _mm256_mul_pd(x, reciprocal);
  const __m256d e = _mm256_fnmadd_pd(q0, divisor, x);
  return _mm256_fmadd_pd(e, reciprocal, q0);
}

}  // namespace velm4::detail
#endif
