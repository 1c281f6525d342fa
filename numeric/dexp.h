#pragma once

// The kernel's exponential in the double arithmetic: one fixed algorithm
// (range reduction by ln 2 / 64 in two parts, a table of 2^(i/64), a
// degree-6 polynomial, scaling by a power of two; no fused operations), so that the scalar form and the
// vector forms (stat/kernel_hwy.cpp) give the same bits on every processor. Its error is a few units
// in the last place of double precision, far below what the statistic can
// notice (checked against MPFR in the exhaustive tests).

#include <cstdint>

#include "numeric/kexp.h"

namespace velm4 {

// Arguments below this give 0: exp(-700) is about 1e-304, nothing a kernel
// average of values up to 1 can see, and the scaling stays normal above it.
inline constexpr double DEXP_FLOOR = -700.0;

// exp(x) for x <= 0 (and up to 700): the algorithm above, one value.
double dexp1(double x);

// y[i] = dexp1(x[i]) for 0 <= i < n, bit for bit, in the vector unit given
// (numeric/simd.h; by default the one in use). Refuses (first in index
// order) a NaN (domain) or an argument above 700 (overflow); x and y must
// not overlap.
ExpCheck dexp_batch(const double* x, double* y, int64_t n);
ExpCheck dexp_batch(const double* x, double* y, int64_t n, int64_t unit);

// The algorithm's constants, shared by the scalar and the vector forms.
namespace detail {
// x = (64 k + i) ln2 / 64 + r with |r| <= ln2 / 128: exp(x) = 2^k 2^(i/64) e^r.
inline constexpr double DEXP_INV_LN2_64 = 0x1.71547652b82fep+6;  // 64 / ln 2
// ln2 / 64 in two parts: the high part has 36 significant bits, so k DEXP_LN2_64_HI
// is exact for every |k| < 2^17 and x - k DEXP_LN2_64_HI is exact too (Sterbenz).
inline constexpr double DEXP_LN2_64_HI = 0x1.62e42fefa0000p-7;
inline constexpr double DEXP_LN2_64_LO = 0x1.cf79abc9e3b3ap-46;
// 2^(i/64), i = 0 .. 63, each correctly rounded (computed once with 60-digit
// decimal arithmetic and written here, so no libm enters the results).
alignas(64) inline constexpr double DEXP_TWO_TO[64] = {
    0x1.0000000000000p+0,
    0x1.02c9a3e778061p+0,
    0x1.059b0d3158574p+0,
    0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0,
    0x1.0e3ec32d3d1a2p+0,
    0x1.11301d0125b51p+0,
    0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0,
    0x1.1a35beb6fcb75p+0,
    0x1.1d4873168b9aap+0,
    0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0,
    0x1.26b4565e27cddp+0,
    0x1.29e9df51fdee1p+0,
    0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0,
    0x1.33c08b26416ffp+0,
    0x1.371a7373aa9cbp+0,
    0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0,
    0x1.4160a21f72e2ap+0,
    0x1.44e086061892dp+0,
    0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0,
    0x1.4f9b2769d2ca7p+0,
    0x1.5342b569d4f82p+0,
    0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0,
    0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0,
    0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0,
    0x1.6dfb23c651a2fp+0,
    0x1.71f75e8ec5f74p+0,
    0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0,
    0x1.7e2f336cf4e62p+0,
    0x1.82589994cce13p+0,
    0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0,
    0x1.8f1ae99157736p+0,
    0x1.93737b0cdc5e5p+0,
    0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0,
    0x1.a0c667b5de565p+0,
    0x1.a5503b23e255dp+0,
    0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0,
    0x1.b33a2b84f15fbp+0,
    0x1.b7f76f2fb5e47p+0,
    0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0,
    0x1.c67f12e57d14bp+0,
    0x1.cb720dcef9069p+0,
    0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0,
    0x1.da9e603db3285p+0,
    0x1.dfc97337b9b5fp+0,
    0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0,
    0x1.efa1bee615a27p+0,
    0x1.f50765b6e4540p+0,
    0x1.fa7c1819e90d8p+0};
// 1/n! for n = 0 .. 6: the Taylor polynomial of e^r on |r| <= ln2 / 128,
// whose remainder (0.0055^7 / 7!) is below 2^-65.
inline constexpr int DEXP_DEGREE = 6;
inline constexpr double DEXP_C[DEXP_DEGREE + 1] = {1.0, 1.0, 0.5, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0};

}  // namespace detail

}  // namespace velm4
