// The batched kernel in AVX2, used where the processor has it. Every lane
// computes exactly what the portable form computes for its value: the
// same IEEE operations on the same operands, each rounding to float an
// explicit conversion. No FMA: a fused multiply-add would round the square
// and the sum once instead of twice.

#include <cmath>

#include "numeric/quotient.h"
#include "stat/kernel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))
#define AVX2_FMA __attribute__((target("avx2,fma")))

namespace velm4::detail {
namespace {
// fl() in every lane, and back to double (exact).
AVX2 inline __m256d round4(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
}  // namespace


// Each vector K of block I is set against four vectors L of block J at a
// time (a chunk of four lanes); the chunks are independent, so their DIST2
// chains overlap in the processor. Each DIST2 adds its components in
// ascending order.
//
// Four steps are taken in float arithmetic because there they give the
// same value as the double expression rounded to float, with fewer
// conversions (the conversions are what this loop spends its time on):
// - DIFF = fl(u - v): double carries more than twice float's precision plus
//   two bits, so rounding the double difference to float never differs
//   from rounding the exact difference, which is what the float
//   subtraction does.
// - The first component: DIST2 = fl(DIFF * DIFF + 0.0). The square of a
//   float is exact in double (48 bits at most, never below double's range)
//   and adding 0.0 to it changes nothing, so this is the exact square
//   rounded once: the float product.
// - KARG = fl(-(DIST2 / HKERN^2)) when HKERN^2 is a power of two 2^e with
//   -127 <= e <= 126: the quotient is DIST2 * 2^-e, exact in double (its
//   range is far wider than float's), and 2^-e is a normal float, so the
//   float product rounds the same exact value once, as the double
//   expression rounded to float does; the sign change is exact. (HKERN^2 =
//   1 is the case e = 0.)
// The later components add the exact square to DIST2 in double and round
// the sum to float, as written; the square and the sum are one FMA, which
// is the same operation here because the square is exact in double.
// Other bandwidths divide in double, as written.
//
// With the dimension D known at compile time (1 .. 8, the common cases) the
// D components of vector K stay in registers across the chunks of L and the
// component loop unrolls; D = 0 serves any dimension, loading components as
// it goes.

// How KARG is formed from DIST2 for one bandwidth (see above).
struct Scaling {
  bool power2;    // HKERN^2 = 2^e, -127 <= e <= 126
  __m128 scalef;  // -2^-e in every lane: the sign change folded in (negation is exact)
  __m256d hk2;    // HKERN^2 in every lane
};

AVX2 inline Scaling scaling_of(double hk2) {
  int e = 0;
  const bool power2 = std::frexp(hk2, &e) == 0.5 && e - 1 >= -127 && e - 1 <= 126;
  return {power2, _mm_set1_ps(power2 ? float(-1.0 / hk2) : -1.0f), _mm256_set1_pd(hk2)};
}

// KARG = fl(-(DIST2 / HKERN^2)) for four lanes (see above).
AVX2 inline __m128 scaled(__m128 dist2, const Scaling& sc) {
  if (sc.power2) return _mm_mul_ps(dist2, sc.scalef);
  return _mm_xor_ps(_mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(dist2), sc.hk2)), _mm_set1_ps(-0.0f));
}

// KARG for four lanes, from the D components of their vectors K (u) and L (v).
template <int D>
AVX2_FMA inline __m128 karg4(const __m128* u, const __m128* v, const Scaling& sc) {
  const __m128 diff0 = _mm_sub_ps(u[0], v[0]);
  __m128 dist2 = _mm_mul_ps(diff0, diff0);
  for (int32_t m = 1; m < D; ++m) {
    const __m256d diff = _mm256_cvtps_pd(_mm_sub_ps(u[m], v[m]));
    dist2 = _mm256_cvtpd_ps(_mm256_fmadd_pd(diff, diff, _mm256_cvtps_pd(dist2)));
  }
  return scaled(dist2, sc);
}

// The exponents of one block pair, dimension D (1 .. 8). A row of LBLOCK
// terms is done in chunks of four lanes; where two or one terms are left
// over (LBLOCK = 4q + 2, 4q + 1), the leftovers of several vectors K share a
// chunk instead of each wasting half a chunk or more: the classic blocks of
// 10 take 25 chunks instead of 30. Otherwise the last chunk of a row runs
// past it, onto the first terms of the next vector K (or of the next pair's
// row, or the padding), which are written afterwards.
template <int D>
AVX2_FMA inline void pair_exponents(const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0,
                                    int32_t lblock, const Scaling& sc) {
  const float* lrow = comp + l0;  // component m of vector l0 + l at lrow[m * stride + l]
  const float* krow = comp + k0;
  const int32_t full = lblock / 4 * 4;
  const int32_t left = lblock - full;
  const bool twos = left == 2;
  const bool ones = left == 1 && lblock >= 5;
  const int32_t end = twos || ones ? full : lblock;
  __m128 u[size_t{D}], v[size_t{D}];
  for (int32_t k = 0; k < lblock; ++k) {
    for (int32_t m = 0; m < D; ++m) u[m] = _mm_set1_ps(krow[m * stride + k]);
    for (int32_t l = 0; l < end; l += 4) {
      for (int32_t m = 0; m < D; ++m) v[m] = _mm_loadu_ps(lrow + m * stride + l);
      _mm_storeu_ps(row + int64_t{k} * lblock + l, karg4<D>(u, v, sc));
    }
  }
  if (twos) {
    // Vectors K and K + 1 against the last two vectors L: lanes
    // (k, L-2) (k, L-1) (k+1, L-2) (k+1, L-1).
    for (int32_t m = 0; m < D; ++m) {
      const __m128 last = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lrow + m * stride + full)));
      v[m] = _mm_movelh_ps(last, last);
    }
    for (int32_t k = 0; k < lblock; k += 2) {
      for (int32_t m = 0; m < D; ++m) {
        const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(krow + m * stride + k)));
        u[m] = _mm_unpacklo_ps(two, two);
      }
      const __m128 r = karg4<D>(u, v, sc);
      _mm_storel_pi(reinterpret_cast<__m64*>(row + int64_t{k} * lblock + full), r);
      _mm_storeh_pi(reinterpret_cast<__m64*>(row + int64_t{k + 1} * lblock + full), r);
    }
  }
  if (ones) {
    // Four vectors K against the last vector L; the last chunk is moved
    // back to end at the last vector K, recomputing a few terms.
    for (int32_t m = 0; m < D; ++m) v[m] = _mm_set1_ps(lrow[m * stride + full]);
    for (int32_t k = 0; k < lblock; k += 4) {
      const int32_t k4 = k + 4 <= lblock ? k : lblock - 4;
      for (int32_t m = 0; m < D; ++m) u[m] = _mm_loadu_ps(krow + m * stride + k4);
      alignas(16) float r[4];
      _mm_store_ps(r, karg4<D>(u, v, sc));
      for (int32_t q = 0; q < 4; ++q) row[int64_t{k4 + q} * lblock + full] = r[q];
    }
  }
}

// Any dimension: the components loaded as the chunks go.
AVX2 inline void pair_exponents_any(const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0,
                                    int32_t lblock, int32_t ndim, const Scaling& sc) {
  const float* lrow = comp + l0;
  for (int32_t k = 0; k < lblock; ++k) {
    const float* kcomp = comp + k0 + k;
    const __m128 u0 = _mm_set1_ps(kcomp[0]);
    for (int32_t l = 0; l < lblock; l += 4) {
      const __m128 diff0 = _mm_sub_ps(u0, _mm_loadu_ps(lrow + l));
      __m128 dist2 = _mm_mul_ps(diff0, diff0);
      for (int32_t m = 1; m < ndim; ++m) {
        const __m128 um = _mm_set1_ps(kcomp[m * stride]);
        const __m256d diff = _mm256_cvtps_pd(_mm_sub_ps(um, _mm_loadu_ps(lrow + m * stride + l)));
        dist2 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(diff, diff), _mm256_cvtps_pd(dist2)));
      }
      _mm_storeu_ps(row + int64_t{k} * lblock + l, scaled(dist2, sc));
    }
  }
}

// The HBLK chains, CHAINGROUP pairs side by side: one term of each pair after
// another, each chain the sequence of rounded additions it is on its own:
// the kernel value divided by the integer LBSQ, unrounded, then added, and
// the sum rounded after every term (the quotient by the reciprocal, which
// gives the division's bits: numeric/quotient.h). Four terms of four pairs
// are loaded at once and transposed, so that a register holds one term of
// four pairs.
AVX2_FMA void chains_avx2(const float* kvals, float* hblk, int64_t npair, int64_t lbsq) {
  constexpr int64_t GROUP = CHAINGROUP;
  constexpr int32_t REGS = GROUP / 4;
  const __m256d divisor = _mm256_set1_pd(double(lbsq));
  const __m256d reciprocal = _mm256_set1_pd(1.0 / double(lbsq));
  for (int64_t p0 = 0; p0 < npair; p0 += GROUP) {
    // Rows past the last pair lie in the workspace's padding; their chains
    // are computed and dropped.
    const float* kval = kvals + p0 * lbsq;
    __m256d h[REGS];
    for (int32_t g = 0; g < REGS; ++g) h[g] = _mm256_setzero_pd();
    int64_t s = 0;
    for (; s + 4 <= lbsq; s += 4) {
      __m128 t[REGS][4];
      for (int32_t g = 0; g < REGS; ++g) {
        __m128 r0 = _mm_loadu_ps(kval + (4 * g + 0) * lbsq + s);
        __m128 r1 = _mm_loadu_ps(kval + (4 * g + 1) * lbsq + s);
        __m128 r2 = _mm_loadu_ps(kval + (4 * g + 2) * lbsq + s);
        __m128 r3 = _mm_loadu_ps(kval + (4 * g + 3) * lbsq + s);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        t[g][0] = r0;
        t[g][1] = r1;
        t[g][2] = r2;
        t[g][3] = r3;
      }
      for (int32_t j = 0; j < 4; ++j) {
        for (int32_t g = 0; g < REGS; ++g) {
          h[g] = round4(_mm256_add_pd(quotient4(_mm256_cvtps_pd(t[g][j]), divisor, reciprocal), h[g]));
        }
      }
    }
    for (; s < lbsq; ++s) {
      for (int32_t g = 0; g < REGS; ++g) {
        const __m128 t = _mm_set_ps(kval[(4 * g + 3) * lbsq + s], kval[(4 * g + 2) * lbsq + s],
                                    kval[(4 * g + 1) * lbsq + s], kval[(4 * g + 0) * lbsq + s]);
        h[g] = round4(_mm256_add_pd(quotient4(_mm256_cvtps_pd(t), divisor, reciprocal), h[g]));
      }
    }
    for (int32_t g = 0; g < REGS; ++g) _mm_storeu_ps(hblk + p0 + 4 * g, _mm256_cvtpd_ps(h[g]));
  }
}

// The double arithmetic's loops: four lanes of double, each computing
// exactly the portable form's operations on its value (the same IEEE
// subtraction, product, sum and quotient, nothing fused), so every path
// gives the same bits.
template <int D>
AVX2 inline void wide_exponents_of(const double* comp, int64_t stride, double* row, int64_t k0, int64_t l0,
                                   int32_t lblock, int32_t ndim_any, double hk2) {
  const int32_t ndim = D > 0 ? D : ndim_any;
  const __m256d hk2v = _mm256_set1_pd(hk2);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const double* lrow = comp + l0;
  for (int32_t k = 0; k < lblock; ++k) {
    const double* kcomp = comp + k0 + k;
    constexpr size_t CACHED = D > 0 ? size_t(D) : 1;
    __m256d u[CACHED];
    if constexpr (D > 0) {
      for (int32_t m = 0; m < D; ++m) u[m] = _mm256_set1_pd(kcomp[m * stride]);
    } else {
      u[0] = _mm256_set1_pd(kcomp[0]);
    }
    for (int32_t l = 0; l < lblock; l += 4) {
      const __m256d diff0 = _mm256_sub_pd(u[0], _mm256_loadu_pd(lrow + l));
      __m256d dist2 = _mm256_add_pd(_mm256_mul_pd(diff0, diff0), _mm256_setzero_pd());
      for (int32_t m = 1; m < ndim; ++m) {
        const __m256d um = D > 0 ? u[D > 0 ? m : 0] : _mm256_set1_pd(kcomp[m * stride]);
        const __m256d diff = _mm256_sub_pd(um, _mm256_loadu_pd(lrow + m * stride + l));
        dist2 = _mm256_add_pd(_mm256_mul_pd(diff, diff), dist2);
      }
      _mm256_storeu_pd(row + int64_t{k} * lblock + l, _mm256_xor_pd(_mm256_div_pd(dist2, hk2v), sign));
    }
  }
}

// The exponents of one block pair of dimension D (0: any) in each
// arithmetic, with what its loop needs of the bandwidth.
template <int D>
struct FloatPair {
  using real = float;
  static AVX2 Scaling param(double hk2) { return scaling_of(hk2); }
  static AVX2_FMA void of(const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0, int32_t lblock,
                          int32_t ndim, const Scaling& sc) {
    if constexpr (D > 0) {
      pair_exponents<D>(comp, stride, row, k0, l0, lblock, sc);
    } else {
      pair_exponents_any(comp, stride, row, k0, l0, lblock, ndim, sc);
    }
  }
};

template <int D>
struct WidePair {
  using real = double;
  static double param(double hk2) { return hk2; }
  static AVX2 void of(const double* comp, int64_t stride, double* row, int64_t k0, int64_t l0, int32_t lblock,
                      int32_t ndim, double hk2) {
    wide_exponents_of<D>(comp, stride, row, k0, l0, lblock, ndim, hk2);
  }
};

// The n pairs of a tile from pair (i, j) on, in pair order.
template <template <int> class Pair, int D, class T>
AVX2_FMA void tile_of(const T* comp, int64_t stride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
                      int32_t ndim, double hk2) {
  const auto param = Pair<D>::param(hk2);
  const int64_t lbsq = int64_t{lblock} * lblock;
  for (int64_t t = 0; t < n; ++t) {
    Pair<D>::of(comp, stride, karg + t * lbsq, i * lblock, j * lblock, lblock, ndim, param);
    if (++j == i) {
      ++i;
      j = 0;
    }
  }
}

// Dimensions 1 .. 8 each compiled on its own, any other through D = 0.
template <template <int> class Pair, class T>
AVX2_FMA void by_dimension(const T* comp, int64_t stride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
                           int32_t ndim, double hk2) {
  switch (ndim) {
    case 1: return tile_of<Pair, 1>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 2: return tile_of<Pair, 2>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 3: return tile_of<Pair, 3>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 4: return tile_of<Pair, 4>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 5: return tile_of<Pair, 5>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 6: return tile_of<Pair, 6>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 7: return tile_of<Pair, 7>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 8: return tile_of<Pair, 8>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
    default: return tile_of<Pair, 0>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
  }
}

AVX2_FMA void exponents_avx2(const float* comp, int64_t stride, float* karg, int64_t i, int64_t j, int64_t n,
                             int32_t lblock, int32_t ndim, double hk2) {
  by_dimension<FloatPair>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
}

AVX2_FMA void exponents_avx2(const double* comp, int64_t stride, double* karg, int64_t i, int64_t j, int64_t n,
                             int32_t lblock, int32_t ndim, double hk2) {
  by_dimension<WidePair>(comp, stride, karg, i, j, n, lblock, ndim, hk2);
}

// CHAINGROUP chains side by side, in registers of four pairs: a 4 x 4 block
// of terms (four terms of four pairs) is loaded and transposed so that a
// register holds one term of four pairs.
AVX2 void chains_avx2(const double* kvals, double* hblk, int64_t npair, int64_t lbsq) {
  constexpr int64_t GROUP = CHAINGROUP;
  constexpr int32_t REGS = GROUP / 4;
  const __m256d divisor = _mm256_set1_pd(double(lbsq));
  for (int64_t p0 = 0; p0 < npair; p0 += GROUP) {
    const double* kval = kvals + p0 * lbsq;
    __m256d h[REGS];
    for (int32_t g = 0; g < REGS; ++g) h[g] = _mm256_setzero_pd();
    int64_t s = 0;
    for (; s + 4 <= lbsq; s += 4) {
      for (int32_t g = 0; g < REGS; ++g) {
        const __m256d r0 = _mm256_loadu_pd(kval + (4 * g + 0) * lbsq + s);
        const __m256d r1 = _mm256_loadu_pd(kval + (4 * g + 1) * lbsq + s);
        const __m256d r2 = _mm256_loadu_pd(kval + (4 * g + 2) * lbsq + s);
        const __m256d r3 = _mm256_loadu_pd(kval + (4 * g + 3) * lbsq + s);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
        const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
        const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
        const __m256d c[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                              _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
        for (int32_t j = 0; j < 4; ++j) h[g] = _mm256_add_pd(_mm256_div_pd(c[j], divisor), h[g]);
      }
    }
    for (; s < lbsq; ++s) {
      for (int32_t g = 0; g < REGS; ++g) {
        const __m256d t = _mm256_set_pd(kval[(4 * g + 3) * lbsq + s], kval[(4 * g + 2) * lbsq + s],
                                        kval[(4 * g + 1) * lbsq + s], kval[(4 * g + 0) * lbsq + s]);
        h[g] = _mm256_add_pd(_mm256_div_pd(t, divisor), h[g]);
      }
    }
    for (int32_t g = 0; g < REGS; ++g) _mm256_storeu_pd(hblk + p0 + 4 * g, h[g]);
  }
}

bool have_avx2() {
  static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return present;
}

}  // namespace velm4::detail

#else

namespace velm4::detail {
// Without AVX2 the portable form is always taken; these are never called.
bool have_avx2() { return false; }
void exponents_avx2(const float*, int64_t, float*, int64_t, int64_t, int64_t, int32_t, int32_t, double) {}
void chains_avx2(const float*, float*, int64_t, int64_t) {}
void exponents_avx2(const double*, int64_t, double*, int64_t, int64_t, int64_t, int32_t, int32_t, double) {}
void chains_avx2(const double*, double*, int64_t, int64_t) {}
}  // namespace velm4::detail

#endif
