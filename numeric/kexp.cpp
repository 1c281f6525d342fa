#include "numeric/kexp.h"

#include <algorithm>
#include <cmath>

#include "numeric/fl.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define KEXP_HAVE_AVX2_PATH 1
#include <immintrin.h>
#else
#define KEXP_HAVE_AVX2_PATH 0
#endif

namespace velm4 {

float kexp1(float karg) { return fl(std::exp(static_cast<double>(karg))); }

ExpFault exp_fault(double x, double result) {
  if (std::isnan(x)) return ExpFault::domain;
  // exp(+Inf) = +Inf is an exact result, not an overflow.
  if (std::isinf(result) && std::isfinite(x)) return ExpFault::overflow;
  return ExpFault::none;
}

namespace {

// The first n arguments by the platform exp; base is the index of karg[0]
// in the caller's batch, for the fault report. Returns n.
int32_t portable(const float* karg, float* kval, int32_t n, int64_t base, ExpCheck& check) {
  for (int32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(karg[i]);
    const double r = std::exp(x);
    const ExpFault f = exp_fault(x, r);
    if (f != ExpFault::none && check.ok()) check = {base + i, f};
    kval[i] = fl(r);
  }
  return n > 0 ? n : 0;
}

#if KEXP_HAVE_AVX2_PATH

// The vector path computes, for a float x in [-104, 0], the float
//
//   fl(exp(x))     (exp correctly rounded to double, then rounded to float)
//
// in two steps.
//
// 1. An approximation d of exp(x) in double, with |d / exp(x) - 1| < EPS.
//    x is split exactly, in single precision, into x = -j/64 + xl with j the
//    nearest integer to -64 x (0 <= j <= 6656) and |xl| <= 1/128; then
//    d = table[j] * P4(xl), table[j] = exp(-j/64) from a table, P4 the Taylor
//    polynomial of degree 4.
//
//    - The split is exact: 64 x is exact; y = RN(1.5 * 2^23 - 64 x), one
//      FMA, is the integer 1.5 * 2^23 + j (floats there are 1 apart);
//      xl = RN(x + j/64), one FMA, is exact because x + j/64 is a float:
//      for j != 0, |x| >= 2^-7, so x is a multiple of 2^-30 and so is the
//      sum, whose magnitude is at most 2^-7: 23 bits at most. (j = 0: xl = x.)
//    - Taylor's remainder, relative to exp(xl): at most
//      (1/128)^5 / 5! * e^(2/128) < 2^-41.8.
//    - Coefficients RN(1/i!): below 2^-53 * e^(2/128) < 2^-52.9 in all.
//    - Estrin's scheme, P4 = (1 + xl) + xl^2 ((c2 + c3 xl) + c4 xl^2), five
//      operations each rounded once: the roundings of 1 + xl and of the
//      last FMA are at most 2^-53 of about 1 each, those of xl^2, c2 + c3 xl
//      and the inner FMA touch only the part below xl^2 <= 2^-14; below
//      2.02 * 2^-53 * e^(2/128) < 2^-51.9 in all.
//    - table[j] is the platform exp of an exact double argument, within one
//      ulp (2^-52; glibc's exp is within 0.52 ulp), and the product
//      table[j] * P4 is rounded once (2^-53). Every table[j] >= exp(-104) is
//      a normal double, so nothing underflows before the rounding to float.
//    Adding up: EPS < 2^-41.79 (the remainder's 2^-41.86 and 2^-50.3 for
//    the rest).
//
// 2. The decision. Let lo and hi be the doubles M = 8192 bit patterns below
//    and above d (for a positive double, consecutive bit patterns are
//    consecutive doubles). An ulp of d is at least d 2^-53, one below d at
//    least d 2^-54, so lo <= d (1 - 2^-41) and hi >= d (1 + 2^-40): a
//    margin of 1.7 times EPS or more, and lo <= exp(x) <= hi. Rounding to
//    double is monotone, so lo <= CR(exp(x)) <= hi, and so is rounding to
//    float: if every double in [lo, hi] rounds to the same float, that float
//    is fl(CR(exp(x))), and it is fl(d). Otherwise exp(x) lies too close to
//    a point halfway between two floats for d to tell, and that lane is
//    recomputed by the portable exp: about 2M / 2^29, three values in a
//    hundred thousand. (A fifth degree would take one FMA more for every
//    four values and leave 1/16 of those to the portable exp; the
//    fallbacks cost less than the FMAs.)
//
//    Whether every double in [lo, hi] rounds to the same float is tested in
//    one of two ways:
//    - Results in the normal float range (x >= XNORMAL): the rounding
//      changes only at halfway points, and those are exactly the doubles
//      whose bit pattern is 2^28 modulo 2^29 (a float's 23 fraction bits are
//      the top 23 of the double's 52, and across a binade too). No such bit
//      pattern within M of d's: a few integer operations on its low bits.
//    - Any result, subnormal floats and zero included: fl(lo) == fl(hi),
//      which is enough because fl is monotone. Slower; the kernel hardly
//      ever reaches below XNORMAL.
//
// The result is therefore fl(CR(exp(x))) wherever the vector path answers,
// whatever the details of the approximation; the platform exp gives the same
// float over [-104, 0] (its own exhaustive qualification), so the two paths
// agree bit for bit, which the exhaustive test checks directly as well.
//
// The roundings to float use cvtpd2ps under the default MXCSR (round to
// nearest even, no flush to zero), the same instruction and mode as fl();
// results below the float range come out as subnormals or zero, as with fl().
// The FMAs are written as intrinsics, so they are independent of the
// project's -ffp-contract=off; nothing outside the approximation uses them.

constexpr float KARGMIN = -104.0f;  // the table's end; below it every result is +0
constexpr float XNORMAL = -87.0f;   // exp(-87) = 1.6e-38 > 2^-126: a normal float
constexpr int32_t ESTEP = 64;       // the table's step is 1/ESTEP
constexpr int32_t ESIZE = 104 * ESTEP + 1;
constexpr float SPLIT = 0x1.8p23f;  // adding it rounds to an integer, kept in the low bits
constexpr int32_t M = 8192;         // half-width of the decision interval, in ulps of d

// RN(1 / i!), i = 4 down to 0.
constexpr double TAYLOR[5] = {1.0 / 24.0, 1.0 / 6.0, 1.0 / 2.0, 1.0, 1.0};

struct ExpTable {
  bool fast;                       // AVX2 and FMA present: the vector path is used
  alignas(64) double table[ESIZE];  // table[j] = exp(-j / ESTEP)
  ExpTable();
};

// Lanes 0-3 and 4-7 of eight approximations d.
struct Approx8 {
  __m256d lo;
  __m256d hi;
};

// Four lanes: table[j] * P4(xl), the four table indices in two 64-bit words.
__attribute__((target("avx2,fma"))) inline __m256d approx4(const double* etab, __m128 xl,
                                                           __m128i j) {
  const auto w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(j));
  const auto w1 = static_cast<uint64_t>(_mm_extract_epi64(j, 1));
  const __m256d t = _mm256_set_m128d(
      _mm_loadh_pd(_mm_load_sd(etab + static_cast<uint32_t>(w1)), etab + (w1 >> 32)),
      _mm_loadh_pd(_mm_load_sd(etab + static_cast<uint32_t>(w0)), etab + (w0 >> 32)));
  const __m256d r = _mm256_cvtps_pd(xl);  // exact
  // Estrin's scheme, (1 + r) + r^2 ((1/2 + r/6) + r^2 / 24): three
  // dependent steps instead of Horner's four, which is what bounds this
  // loop (a group's latency, not its operations).
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = _mm256_add_pd(r, _mm256_set1_pd(1.0));
  const __m256d b = _mm256_fmadd_pd(r, _mm256_set1_pd(TAYLOR[1]), _mm256_set1_pd(TAYLOR[2]));
  const __m256d c = _mm256_fmadd_pd(r2, _mm256_set1_pd(TAYLOR[0]), b);
  return _mm256_mul_pd(_mm256_fmadd_pd(r2, c, a), t);
}

// Eight arguments, each a float in [-104, 0].
__attribute__((target("avx2,fma"))) inline Approx8 approx8(const double* etab, __m256 x) {
  const __m256 y =
      _mm256_fmadd_ps(x, _mm256_set1_ps(-static_cast<float>(ESTEP)), _mm256_set1_ps(SPLIT));
  const __m256 xl = _mm256_fmadd_ps(_mm256_sub_ps(y, _mm256_set1_ps(SPLIT)),
                                    _mm256_set1_ps(1.0f / static_cast<float>(ESTEP)), x);
  const __m256i j =
      _mm256_sub_epi32(_mm256_castps_si256(y), _mm256_castps_si256(_mm256_set1_ps(SPLIT)));
  return {approx4(etab, _mm256_castps256_ps128(xl), _mm256_castsi256_si128(j)),
          approx4(etab, _mm256_extractf128_ps(xl, 1), _mm256_extracti128_si256(j, 1))};
}

// Normal float results: whether all eight lanes are decided. The low 32
// bits of each d hold its low 29 bits; a boundary lies within M ulps of d
// when (low + M - 2^28) modulo 2^29 <= 2M.
__attribute__((target("avx2,fma"))) inline bool all_decided_normal(const Approx8& d) {
  const __m256i low =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(d.lo), _mm256_castpd_ps(d.hi), 0x88));
  const __m256i t = _mm256_and_si256(_mm256_add_epi32(low, _mm256_set1_epi32(M - (1 << 28))),
                                     _mm256_set1_epi32((1 << 29) - 1));
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(t, _mm256_set1_epi32(2 * M)))) ==
         0xFF;
}

// Any results, subnormal ones included: where fl(lo) == fl(hi), compared as
// bit patterns (both are non-negative floats).
__attribute__((target("avx2,fma"))) inline __m128i decided4(__m256d d) {
  const __m256i b = _mm256_castpd_si256(d);
  const __m128 flo =
      _mm256_cvtpd_ps(_mm256_castsi256_pd(_mm256_sub_epi64(b, _mm256_set1_epi64x(M))));
  const __m128 fhi =
      _mm256_cvtpd_ps(_mm256_castsi256_pd(_mm256_add_epi64(b, _mm256_set1_epi64x(M))));
  return _mm_cmpeq_epi32(_mm_castps_si128(flo), _mm_castps_si128(fhi));
}

__attribute__((target("avx2,fma"))) inline __m256 fl8(const Approx8& d) {
  return _mm256_set_m128(_mm256_cvtpd_ps(d.hi), _mm256_cvtpd_ps(d.lo));
}

// Both comparisons are false for a NaN.
__attribute__((target("avx2,fma"))) inline bool all_within(__m256 x, float lo) {
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(lo), _CMP_GE_OQ),
                                      _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LE_OQ));
  return _mm256_movemask_ps(inside) == 0xFF;
}

// A group the quick path below does not finish: some result below the
// normal floats, an argument below -104, or a lane the bit test leaves
// undecided (a NaN or a positive argument goes to the portable exp whole,
// which gives the diagnostics). The first `lanes` (1 to 8) arguments of
// karg are computed again with the general test; arguments below -104 give
// +0: exp(-104) < 6.9e-46 is below 2^-150 (7.0e-46), half the smallest
// float, so fl(CR(exp(x))) = +0 for every x <= -104 (and the platform exp,
// within an ulp, gives it too: checked for every such float). The
// undecided lanes come from the portable exp. Nothing of the group has
// been stored yet, so kval may be karg itself. Returns how many values
// came from the portable exp. Groups with a tail of the Gaussian (far
// vectors, small bandwidths) come here often enough that this is kept
// vectorised rather than handed to the portable exp.
__attribute__((target("avx2,fma"), noinline)) int32_t slow_group(
    const double* etab, const float* karg, float* kval, int32_t lanes, int64_t base,
    ExpCheck& check) {
  alignas(32) float args[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < lanes; ++i) args[i] = karg[i];
  const __m256 x = _mm256_load_ps(args);
  if (!all_within(x, -INFINITY)) return portable(args, kval, lanes, base, check);
  const __m256 zero = _mm256_cmp_ps(x, _mm256_set1_ps(KARGMIN), _CMP_LT_OQ);
  const Approx8 d = approx8(etab, _mm256_max_ps(x, _mm256_set1_ps(KARGMIN)));
  const __m256 result = _mm256_andnot_ps(zero, fl8(d));
  const __m256i sure = _mm256_or_si256(_mm256_castps_si256(zero), _mm256_set_m128i(decided4(d.hi), decided4(d.lo)));
  if (lanes == 8 && _mm256_movemask_ps(_mm256_castsi256_ps(sure)) == 0xFF) {
    _mm256_storeu_ps(kval, result);
    return 0;
  }
  alignas(32) float vals[8];
  alignas(32) int32_t decided[8];
  _mm256_store_ps(vals, result);
  _mm256_store_si256(reinterpret_cast<__m256i*>(decided), sure);
  int32_t fallbacks = 0;
  for (int32_t i = 0; i < lanes; ++i) {
    if (decided[i] == 0) {
      vals[i] = kexp1(args[i]);
      ++fallbacks;
    }
    kval[i] = vals[i];
  }
  return fallbacks;
}

// One group of eight arguments x, the first `lanes` of them real (the
// others zeros) and stored to kval. The quick path takes a group whose
// results are all normal floats and all decided by the bit test.
__attribute__((target("avx2,fma"))) inline int32_t group8(const double* etab, __m256 x,
                                                          const float* karg, float* kval,
                                                          int32_t lanes, int64_t base,
                                                          ExpCheck& check) {
  if (__builtin_expect(!all_within(x, XNORMAL), 0))
    return slow_group(etab, karg, kval, lanes, base, check);
  const Approx8 d = approx8(etab, x);
  if (__builtin_expect(!all_decided_normal(d), 0))
    return slow_group(etab, karg, kval, lanes, base, check);
  if (lanes == 8) {
    _mm256_storeu_ps(kval, fl8(d));
  } else {
    const __m256i store =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(kval, store, fl8(d));
  }
  return 0;
}

// The quick path in two passes over a run of whole groups: first the
// split of every argument (its table index and its reduced argument, to the
// stack), then the approximations with their table entries loaded through
// indices read back from memory. In one pass, each group's chain from its
// arguments through the split, the index moves, the table loads and the
// polynomial to the decision is so long that the processor can keep only
// two or three groups in flight; split off, the second pass's chains are
// short. The split of an argument outside [XNORMAL, 0] is meaningless but
// harmless: its group fails the range test before any table load.
constexpr int64_t RUN = 128;  // arguments per run, a multiple of 8

__attribute__((target("avx2,fma"))) inline __m256d approx4_split(const double* etab, const float* xl,
                                                                 const int32_t* j) {
  const __m256d t = _mm256_set_m128d(_mm_loadh_pd(_mm_load_sd(etab + j[2]), etab + j[3]),
                                     _mm_loadh_pd(_mm_load_sd(etab + j[0]), etab + j[1]));
  const __m256d r = _mm256_cvtps_pd(_mm_load_ps(xl));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = _mm256_add_pd(r, _mm256_set1_pd(1.0));
  const __m256d b = _mm256_fmadd_pd(r, _mm256_set1_pd(TAYLOR[1]), _mm256_set1_pd(TAYLOR[2]));
  const __m256d c = _mm256_fmadd_pd(r2, _mm256_set1_pd(TAYLOR[0]), b);
  return _mm256_mul_pd(_mm256_fmadd_pd(r2, c, a), t);
}

__attribute__((target("avx2,fma"))) int64_t batch_avx2(const double* etab, const float* karg,
                                                       float* kval, int64_t n, ExpCheck& check) {
  int64_t fallbacks = 0;
  int64_t i = 0;
  alignas(32) int32_t js[RUN];
  alignas(32) float xls[RUN];
  while (n - i >= 8) {
    const int64_t run = std::min<int64_t>(RUN, (n - i) / 8 * 8);
    for (int64_t g = 0; g < run; g += 8) {
      const __m256 x = _mm256_loadu_ps(karg + i + g);
      const __m256 y =
          _mm256_fmadd_ps(x, _mm256_set1_ps(-static_cast<float>(ESTEP)), _mm256_set1_ps(SPLIT));
      _mm256_store_ps(xls + g, _mm256_fmadd_ps(_mm256_sub_ps(y, _mm256_set1_ps(SPLIT)),
                                               _mm256_set1_ps(1.0f / static_cast<float>(ESTEP)), x));
      _mm256_store_si256(reinterpret_cast<__m256i*>(js + g),
                         _mm256_sub_epi32(_mm256_castps_si256(y), _mm256_castps_si256(_mm256_set1_ps(SPLIT))));
    }
    for (int64_t g = 0; g < run; g += 8) {
      const float* x = karg + i + g;
      if (__builtin_expect(!all_within(_mm256_loadu_ps(x), XNORMAL), 0)) {
        fallbacks += slow_group(etab, x, kval + i + g, 8, i + g, check);
        continue;
      }
      const Approx8 d = {approx4_split(etab, xls + g, js + g), approx4_split(etab, xls + g + 4, js + g + 4)};
      if (__builtin_expect(!all_decided_normal(d), 0)) {
        fallbacks += slow_group(etab, x, kval + i + g, 8, i + g, check);
        continue;
      }
      _mm256_storeu_ps(kval + i + g, fl8(d));
    }
    i += run;
  }
  if (i < n) {
    // The tail goes through the same vector code: the masked load reads
    // only the n - i arguments there are and gives zeros for the rest.
    const auto lanes = static_cast<int32_t>(n - i);
    const __m256i load =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    fallbacks += group8(etab, _mm256_maskload_ps(karg + i, load), karg + i, kval + i, lanes, i,
                        check);
  }
  return fallbacks;
}

ExpTable::ExpTable() : fast(false), table{} {
  __builtin_cpu_init();
  fast = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (!fast) return;
  for (int32_t j = 0; j < ESIZE; ++j) {
    table[j] = std::exp(-static_cast<double>(j) / static_cast<double>(ESTEP));  // j / 64 is exact
  }
}

const ExpTable& exp_table() {
  static const ExpTable table_;
  return table_;
}

#endif

}  // namespace

bool kexp_fast() {
#if KEXP_HAVE_AVX2_PATH
  return exp_table().fast;
#else
  return false;
#endif
}

ExpCheck kexp_batch_count(const float* karg, float* kval, int64_t n, int64_t& portable_count) {
  ExpCheck check;
#if KEXP_HAVE_AVX2_PATH
  const ExpTable& s = exp_table();
  if (s.fast) {
    portable_count = batch_avx2(s.table, karg, kval, n, check);
    return check;
  }
#endif
  // The portable loop in pieces that an int32_t counts.
  portable_count = 0;
  for (int64_t i = 0; i < n; i += INT32_MAX) {
    const auto m = static_cast<int32_t>(n - i < INT32_MAX ? n - i : INT32_MAX);
    portable_count += portable(karg + i, kval + i, m, i, check);
  }
  return check;
}

ExpCheck kexp_batch(const float* karg, float* kval, int64_t n) {
  int64_t ignored = 0;
  return kexp_batch_count(karg, kval, n, ignored);
}

}  // namespace velm4
