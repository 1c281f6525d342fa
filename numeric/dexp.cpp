#include "numeric/dexp.h"

#include <bit>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DEXP_AVX2 1
#else
#define DEXP_AVX2 0
#endif

namespace velm4 {
namespace {

constexpr double INV_LN2 = 1.4426950408889634;
// ln 2 in two parts: the high part has 32 significant bits, so k * LN2_HI is
// exact for every |k| < 2^21 and x - k LN2_HI is exact too (Sterbenz).
constexpr double LN2_HI = 0x1.62e42fefa0000p-1;
constexpr double LN2_LO = 0x1.cf79abc9e3b3ap-40;
// 1/n! for n = 0 .. 14: the Taylor polynomial of exp on |r| <= ln2 / 2,
// whose remainder (0.347^15 / 15!, about 1e-19) is below 2^-62.
constexpr int DEGREE = 14;
constexpr double C[DEGREE + 1] = {1.0,
                          1.0,
                          0.5,
                          1.0 / 6.0,
                          1.0 / 24.0,
                          1.0 / 120.0,
                          1.0 / 720.0,
                          1.0 / 5040.0,
                          1.0 / 40320.0,
                          1.0 / 362880.0,
                          1.0 / 3628800.0,
                          1.0 / 39916800.0,
                          1.0 / 479001600.0,
                          1.0 / 6227020800.0,
                          1.0 / 87178291200.0};

}  // namespace

double dexp1(double x) {
  if (!(x >= DEXP_FLOOR)) return std::isnan(x) ? x : 0.0;
  // k = nearest integer to x / ln 2 (ties to even, as the vector rounding).
  const double k = std::nearbyint(x * INV_LN2);
  const double r = (x - k * LN2_HI) - k * LN2_LO;
  double p = C[DEGREE];
  for (int i = DEGREE - 1; i >= 0; --i) p = p * r + C[i];
  // 2^k, a normal double for -1010 <= k <= 1010.
  const auto e = static_cast<int64_t>(k) + 1023;
  return p * std::bit_cast<double>(static_cast<uint64_t>(e) << 52);
}

namespace {

ExpFault fault_of(double x) {
  if (std::isnan(x)) return ExpFault::domain;
  if (x > 700.0) return ExpFault::overflow;
  return ExpFault::none;
}

#if DEXP_AVX2
// Returns whether any argument is refused (a NaN or above 700), found on the
// way with the same comparisons.
__attribute__((target("avx2"))) bool batch_avx2(const double* x, double* y, int64_t n4) {
  const __m256d ceiling = _mm256_set1_pd(700.0);
  __m256d refused = _mm256_setzero_pd();
  const __m256d inv_ln2 = _mm256_set1_pd(INV_LN2);
  const __m256d hi = _mm256_set1_pd(LN2_HI);
  const __m256d lo = _mm256_set1_pd(LN2_LO);
  const __m256d floor = _mm256_set1_pd(DEXP_FLOOR);
  const __m256i bias = _mm256_set1_epi64x(1023);
  for (int64_t i = 0; i < n4; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    refused = _mm256_or_pd(refused, _mm256_cmp_pd(v, ceiling, _CMP_NLE_UQ));  // NaN or > 700
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(v, inv_ln2), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(v, _mm256_mul_pd(k, hi)), _mm256_mul_pd(k, lo));
    __m256d p = _mm256_set1_pd(C[DEGREE]);
    for (int j = DEGREE - 1; j >= 0; --j) p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(C[j]));
    // k to a 64-bit integer through 32 bits (|k| < 2^11 here), then 2^k.
    const __m256i k64 = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
    const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k64, bias), 52));
    __m256d out = _mm256_mul_pd(p, scale);
    // Below the floor: 0 (the lanes' k may be out of range; they are replaced).
    out = _mm256_and_pd(out, _mm256_cmp_pd(v, floor, _CMP_GE_OQ));
    _mm256_storeu_pd(y + i, out);
  }
  return _mm256_movemask_pd(refused) != 0;
}

bool have_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

}  // namespace

ExpCheck dexp_batch(const double* x, double* y, int64_t n) {
  bool refused = false;
  int64_t done = 0;
#if DEXP_AVX2
  if (have_avx2()) {
    done = n / 4 * 4;
    refused = batch_avx2(x, y, done);
  }
#endif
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

}  // namespace velm4
