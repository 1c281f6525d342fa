#include "numeric/dexp.h"

#include <bit>
#include <cmath>

#include "numeric/simd.h"
#include "stat/vector_kernels.h"

namespace velm4 {

using namespace detail;

double dexp1(double x) {
  if (!(x >= DEXP_FLOOR)) return std::isnan(x) ? x : 0.0;
  // kk = nearest integer to 64 x / ln 2 (ties to even, as the vector
  // rounding); k = floor(kk / 64), i = kk mod 64.
  const double kk = std::nearbyint(x * DEXP_INV_LN2_64);
  const auto ki = static_cast<int32_t>(kk);
  const int32_t i = ki & 63;
  const int32_t k = ki >> 6;
  const double r = (x - kk * DEXP_LN2_64_HI) - kk * DEXP_LN2_64_LO;
  // e^r - 1 = r (1 + r (1/2 + ...)), added to 1 only through the table
  // value: T + T (e^r - 1) keeps the rounding error of the sum near half
  // a unit.
  double q = DEXP_C[DEXP_DEGREE];
  for (int j = DEXP_DEGREE - 1; j >= 1; --j) q = q * r + DEXP_C[j];
  const double em1 = q * r;
  // 2^k, a normal double for -1011 <= k <= 1010.
  const double scale = std::bit_cast<double>(static_cast<uint64_t>(int64_t{k} + 1023) << 52);
  return (DEXP_TWO_TO[i] + DEXP_TWO_TO[i] * em1) * scale;
}

namespace {

ExpFault fault_of(double x) {
  if (std::isnan(x)) return ExpFault::domain;
  if (x > 700.0) return ExpFault::overflow;
  return ExpFault::none;
}

}  // namespace

ExpCheck dexp_batch(const double* x, double* y, int64_t n, int64_t unit) {
  bool refused = false;
  int64_t done = 0;
  if (unit != simd::PORTABLE) {
    const VectorKernels& k = vector_kernels(unit);
    done = n / k.lanes * k.lanes;
    refused = k.dexp(x, y, n);
  }
  for (int64_t i = done; i < n; ++i) {
    refused |= fault_of(x[i]) != ExpFault::none;
    y[i] = dexp1(x[i]);
  }
  // Only when something was refused: the first refusal in index order.
  ExpCheck check;
  if (refused) {
    for (int64_t i = 0; i < n; ++i) {
      if (const ExpFault f = fault_of(x[i]); f != ExpFault::none) return {i, f};
    }
  }
  return check;
}

ExpCheck dexp_batch(const double* x, double* y, int64_t n) { return dexp_batch(x, y, n, simd::chosen()); }

}  // namespace velm4
