#include "numeric/dexp.h"

#include <algorithm>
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

// x = (64 k + i) ln2 / 64 + r with |r| <= ln2 / 128: exp(x) = 2^k 2^(i/64) e^r.
constexpr double INV_LN2_64 = 0x1.71547652b82fep+6;  // 64 / ln 2
// ln2 / 64 in two parts: the high part has 36 significant bits, so k LN2_64_HI
// is exact for every |k| < 2^17 and x - k LN2_64_HI is exact too (Sterbenz).
constexpr double LN2_64_HI = 0x1.62e42fefa0000p-7;
constexpr double LN2_64_LO = 0x1.cf79abc9e3b3ap-46;
// 2^(i/64), i = 0 .. 63, each correctly rounded (computed once with 60-digit
// decimal arithmetic and written here, so no libm enters the results).
alignas(32) constexpr double TWO_TO[64] = {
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
constexpr int DEGREE = 6;
constexpr double C[DEGREE + 1] = {1.0, 1.0, 0.5, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0};

}  // namespace

double dexp1(double x) {
  if (!(x >= DEXP_FLOOR)) return std::isnan(x) ? x : 0.0;
  // kk = nearest integer to 64 x / ln 2 (ties to even, as the vector
  // rounding); k = floor(kk / 64), i = kk mod 64.
  const double kk = std::nearbyint(x * INV_LN2_64);
  const auto ki = static_cast<int32_t>(kk);
  const int32_t i = ki & 63;
  const int32_t k = ki >> 6;
  const double r = (x - kk * LN2_64_HI) - kk * LN2_64_LO;
  // e^r - 1 = r (1 + r (1/2 + ...)), added to 1 only through the table
  // value: T + T (e^r - 1) keeps the rounding error of the sum near half
  // a unit.
  double q = C[DEGREE];
  for (int j = DEGREE - 1; j >= 1; --j) q = q * r + C[j];
  const double em1 = q * r;
  // 2^k, a normal double for -1011 <= k <= 1010.
  const double scale = std::bit_cast<double>(static_cast<uint64_t>(int64_t{k} + 1023) << 52);
  return (TWO_TO[i] + TWO_TO[i] * em1) * scale;
}

namespace {

ExpFault fault_of(double x) {
  if (std::isnan(x)) return ExpFault::domain;
  if (x > 700.0) return ExpFault::overflow;
  return ExpFault::none;
}

#if DEXP_AVX2
// One group of four lanes: the scalar algorithm, lane by lane.
struct Lanes {
  __m256d inv, hi, lo, floor, ceiling;
  __m128i mask;
  __m256i bias;
};

// The reduction of four lanes: the refusal test, the clamp (below the floor
// the lanes compute garbage that is replaced by 0; their integers are
// clamped first so that the table index stays inside), kk and r.
__attribute__((target("avx2"))) inline __m256d reduce4(const Lanes& c, __m256d v, __m128i& ki,
                                                       __m256d& refused) {
  refused = _mm256_or_pd(refused, _mm256_cmp_pd(v, c.ceiling, _CMP_NLE_UQ));  // NaN or > 700
  const __m256d in = _mm256_max_pd(v, c.floor);
  const __m256d kk = _mm256_round_pd(_mm256_mul_pd(in, c.inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  ki = _mm256_cvtpd_epi32(kk);
  return _mm256_sub_pd(_mm256_sub_pd(in, _mm256_mul_pd(kk, c.hi)), _mm256_mul_pd(kk, c.lo));
}

// The rest of four lanes from their reduction.
// The table entries are loaded one by one through the indices in memory
// (a gather instruction is slower on some processors than four loads).
__attribute__((target("avx2"))) inline __m256d finish4(const Lanes& c, __m256d v, __m256d r, __m128i ki,
                                                       const int32_t* k) {
  const __m256d t = _mm256_set_m128d(_mm_loadh_pd(_mm_load_sd(TWO_TO + (k[2] & 63)), TWO_TO + (k[3] & 63)),
                                     _mm_loadh_pd(_mm_load_sd(TWO_TO + (k[0] & 63)), TWO_TO + (k[1] & 63)));
  __m256d q = _mm256_set1_pd(C[DEGREE]);
  for (int j = DEGREE - 1; j >= 1; --j) q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(C[j]));
  const __m256d em1 = _mm256_mul_pd(q, r);
  const __m256i k64 = _mm256_cvtepi32_epi64(_mm_srai_epi32(ki, 6));
  const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k64, c.bias), 52));
  const __m256d out = _mm256_mul_pd(_mm256_add_pd(t, _mm256_mul_pd(t, em1)), scale);
  return _mm256_and_pd(out, _mm256_cmp_pd(v, c.floor, _CMP_GE_OQ));
}

// Returns whether any argument is refused (a NaN or above 700), found on the
// way with the same comparisons. In two passes over runs of RUN arguments:
// the reductions first (to the stack), then the polynomials; a lane's
// whole chain of dependent operations is long, and split in two the
// processor overlaps many more lanes.
constexpr int64_t RUN = 256;

__attribute__((target("avx2"))) bool batch_avx2(const double* x, double* y, int64_t n4) {
  const Lanes c{_mm256_set1_pd(INV_LN2_64), _mm256_set1_pd(LN2_64_HI), _mm256_set1_pd(LN2_64_LO),
                _mm256_set1_pd(DEXP_FLOOR), _mm256_set1_pd(700.0),  _mm_set1_epi32(63),
                _mm256_set1_epi64x(1023)};
  __m256d refused = _mm256_setzero_pd();
  alignas(32) double rs[RUN];
  alignas(16) int32_t ks[RUN];
  for (int64_t i = 0; i < n4; i += RUN) {
    const int64_t run = std::min(RUN, n4 - i);
    for (int64_t g = 0; g < run; g += 4) {
      __m128i ki;
      _mm256_store_pd(rs + g, reduce4(c, _mm256_loadu_pd(x + i + g), ki, refused));
      _mm_store_si128(reinterpret_cast<__m128i*>(ks + g), ki);
    }
    for (int64_t g = 0; g < run; g += 4) {
      _mm256_storeu_pd(y + i + g, finish4(c, _mm256_loadu_pd(x + i + g), _mm256_load_pd(rs + g),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(ks + g)), ks + g));
    }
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
