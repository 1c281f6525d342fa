#pragma once

// The kernel's exponential in the double arithmetic: one fixed algorithm
// (range reduction by ln 2 / 64 in two parts, a table of 2^(i/64), a
// degree-6 polynomial, scaling by a power of two; no fused operations), so that the scalar form and the
// AVX2 form give the same bits on every processor. Its error is a few units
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

// y[i] = dexp1(x[i]) for 0 <= i < n, bit for bit, in AVX2 where present.
// Refuses (first in index order) a NaN (domain) or an argument above 700
// (overflow); x and y must not overlap.
ExpCheck dexp_batch(const double* x, double* y, int64_t n);

}  // namespace velm4
