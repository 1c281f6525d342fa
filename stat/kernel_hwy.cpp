// The kernel's vector loops, written once over Highway's portable vectors
// and compiled for every target Highway offers on this architecture
// (foreach_target re-includes this file once per target); the unit in use
// is chosen in numeric/simd.cpp and looked up in vector_kernels() below.
//
// Every lane computes what the plain C++ loops (stat/kernel.cpp,
// numeric/kexp.cpp, numeric/dexp.cpp) compute for its value. Where the
// written formula rounds twice, the vector code rounds twice: no fused
// multiply-add except where it is proven to give the same value (the square
// of a float is exact in double; the quotient of numeric/quotient-inl.h; the
// classic exponential's approximation, whose result is taken only where it
// is provably the correctly rounded one). Highway's target attributes do not
// turn contraction back on: this file says so itself, whatever the flags of
// whoever compiles it (the R package compiles it with R's own).
#pragma GCC optimize("fp-contract=off")

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "stat/kernel_hwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hwy/highway.h"
#include "numeric/dexp.h"
#include "numeric/fl.h"
#include "numeric/kexp.h"
#include "numeric/quotient-inl.h"
#include "stat/kernel.h"
#include "stat/vector_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace velm4::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;  // as many floats as a vector has doubles
using DI = hn::RebindToSigned<DD>;
using DU = hn::RebindToUnsigned<DD>;

// The most doubles any target's vector holds (SVE's 2048 bits), for the
// buffers of a group.
constexpr size_t MAXLANES = 32;
static_assert(MAXLANES <= size_t(detail::LANEPAD) && detail::CHAINGROUP % MAXLANES == 0);

// fl() in every lane: round to nearest even, subnormals and infinities as
// the scalar conversion gives them. Highway's emulated lanes clamp to the
// largest float instead of overflowing to infinity, so they convert one by
// one like fl().
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<float, D>> to_float(D d, hn::Vec<D> v) {
  const hn::Rebind<float, D> df;
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
  alignas(64) double in[MAXLANES];
  alignas(64) float out[MAXLANES];
  hn::Store(v, d, in);
  for (size_t i = 0; i < hn::Lanes(d); ++i) out[i] = fl(in[i]);
  return hn::Load(df, out);
#else
  return hn::DemoteTo(df, v);
#endif
}

// ---------------------------------------------------------------------------
// The classic exponential, fl(exp(x)) for float x (numeric/kexp.h).
//
// For x in [-104, 0]: an approximation d of exp(x) in double with
// |d / exp(x) - 1| < EPS, and its result fl(d) taken only when every double
// within M ulps of d rounds to the same float (then that float is
// fl(CR(exp(x)))); otherwise the lane is recomputed by the portable exp.
//
// 1. The split x = -j/64 + xl, j the nearest integer to -64 x (ties to even,
//    0 <= j <= 6656), is exact: -64 x is exact, and adding 1.5 * 2^52 rounds
//    it to that integer (doubles there are 1 apart), kept in the low bits;
//    xl = x + j/64 is exact (for j != 0 it is a multiple of 2^-30 of
//    magnitude at most 2^-7). d = table[j] * P4(xl), table[j] = exp(-j/64)
//    by the platform exp (within one ulp), P4 the Taylor polynomial of
//    degree 4 by Estrin's scheme, (1 + xl) + xl^2 ((1/2 + xl/6) + xl^2/24).
// 2. The error: Taylor's remainder (1/128)^5 / 5! e^(2/128) < 2^-41.86; the
//    coefficients, the table entry, the final product and the five
//    operations of P4 (the two rounded near 1, the others on terms below
//    xl^2 <= 2^-14) less than 2^-50.3 together. Where the target has no FMA,
//    each of the three multiply-adds rounds its product once more, on terms
//    below 2^-9 (xl/6), 2^-18 and 2^-15: below 2^-60 in all. EPS < 2^-41.79
//    either way.
// 3. The decision: an ulp of d is at least d 2^-53 (one below d at least
//    d 2^-54), so the doubles lo, hi M = 8192 bit patterns below and above d
//    enclose exp(x) with a margin of 1.7 EPS or more, hence CR(exp(x)) too,
//    and fl is monotone. For normal float results (x >= -87) the rounding to
//    float changes only at halfway points, the doubles whose bit pattern is
//    2^28 modulo 2^29: none within M of d's pattern is a few integer
//    operations. For any result (subnormal floats, zero), fl(lo) == fl(hi).
// Below -104 every result is +0 (exp(-104) is below half the smallest
// float); NaNs and positive arguments go to the portable exp, which gives
// the diagnostics. About 2M / 2^29 of the lanes are left undecided.

constexpr double KARGMIN = -104.0;
constexpr uint64_t ESIZE = 104 * 64 + 1;  // the table's entries
constexpr float XNORMAL = -87.0f;
constexpr double ESTEP = 64.0;
constexpr double SPLIT = 0x1.8p52;  // adding it rounds to an integer, kept in the low bits
constexpr int64_t M = 8192;
constexpr double TAYLOR[5] = {1.0 / 24.0, 1.0 / 6.0, 1.0 / 2.0, 1.0, 1.0};

// Estrin's P4 times the table entry; three dependent steps, not Horner's
// four, which is what bounds this loop.
HWY_INLINE hn::Vec<DD> approx(DD d, hn::Vec<DD> r, hn::Vec<DD> t) {
  const auto r2 = hn::Mul(r, r);
  const auto a = hn::Add(r, hn::Set(d, 1.0));
  const auto b = hn::MulAdd(r, hn::Set(d, TAYLOR[1]), hn::Set(d, TAYLOR[2]));
  const auto c = hn::MulAdd(r2, hn::Set(d, TAYLOR[0]), b);
  return hn::Mul(hn::MulAdd(r2, c, a), t);
}

// j and xl for arguments x in [-104, 0] (meaningless but harmless outside).
HWY_INLINE hn::Vec<DD> split(DD d, hn::Vec<DD> x, hn::Vec<DI>& j) {
  const DI di;
  const auto y = hn::Add(hn::Mul(x, hn::Set(d, -ESTEP)), hn::Set(d, SPLIT));
  j = hn::Sub(hn::BitCast(di, y), hn::BitCast(di, hn::Set(d, SPLIT)));
  return hn::Add(hn::Mul(hn::Sub(y, hn::Set(d, SPLIT)), hn::Set(d, 1.0 / ESTEP)), x);
}

// Normal float results: whether every lane is decided.
HWY_INLINE bool all_decided_normal(DD d, hn::Vec<DD> v) {
  const DU du;
  const DI di;
  const auto low = hn::And(hn::Add(hn::BitCast(du, v), hn::Set(du, uint64_t(M - (int64_t{1} << 28)))),
                           hn::Set(du, (uint64_t{1} << 29) - 1));
  return hn::AllTrue(d, hn::RebindMask(d, hn::Gt(hn::BitCast(di, low), hn::Set(di, 2 * M))));
}

// A group the quick path does not finish, its first `lanes` arguments from
// karg (see numeric/kexp.h): nothing of it has been stored yet, so kval may
// be karg. Returns how many values came from the portable exp.
HWY_NOINLINE int64_t slow_group(const double* etab, const float* karg, float* kval, size_t lanes, int64_t base,
                                ExpCheck& check) {
  const DD d;
  const DF df;
  const size_t N = hn::Lanes(d);
  alignas(64) float args[MAXLANES] = {};
  std::memcpy(args, karg, lanes * sizeof(float));
  const auto xf = hn::Load(df, args);
  if (!hn::AllTrue(df, hn::Le(xf, hn::Zero(df)))) {
    return detail::kexp_portable(args, kval, int32_t(lanes), base, check);
  }
  const auto x = hn::PromoteTo(d, xf);
  const auto zero = hn::Lt(x, hn::Set(d, KARGMIN));
  hn::Vec<DI> j;
  const auto r = split(d, hn::Max(x, hn::Set(d, KARGMIN)), j);
  const auto a = approx(d, r, hn::GatherIndex(d, etab, j));
  const DU du;
  const auto bits = hn::BitCast(du, a);
  const auto flo = hn::PromoteTo(d, to_float(d, hn::BitCast(d, hn::Sub(bits, hn::Set(du, uint64_t(M))))));
  const auto fhi = hn::PromoteTo(d, to_float(d, hn::BitCast(d, hn::Add(bits, hn::Set(du, uint64_t(M))))));
  const auto sure = hn::Or(zero, hn::Eq(flo, fhi));
  const auto result = to_float(d, hn::IfThenZeroElse(zero, a));
  if (lanes == N && hn::AllTrue(d, sure)) {
    hn::StoreU(result, df, kval);
    return 0;
  }
  alignas(64) float vals[MAXLANES];
  alignas(64) double decided[MAXLANES];
  hn::Store(result, df, vals);
  hn::Store(hn::VecFromMask(d, sure), d, decided);
  int64_t fallbacks = 0;
  for (size_t i = 0; i < lanes; ++i) {
    if (decided[i] == 0.0) {  // an all-zero pattern: the lane is not sure
      vals[i] = kexp1(args[i]);
      ++fallbacks;
    }
    kval[i] = vals[i];
  }
  return fallbacks;
}

// In two passes over runs of whole groups: the splits first (to the stack),
// then the approximations from their table entries. In one pass each
// group's chain from its argument through the split, the table load and the
// polynomial to the decision is so long that the processor keeps only a few
// groups in flight.
constexpr size_t RUN = 128;

int64_t kexp_batch(const double* etab, const float* karg, float* kval, int64_t n, ExpCheck& check) {
  const DD d;
  const DF df;
  const DI di;
  const auto N = int64_t(hn::Lanes(d));
  alignas(64) double rs[RUN];
  alignas(64) int64_t js[RUN];
  alignas(64) double ts[RUN];
  int64_t fallbacks = 0;
  int64_t i = 0;
  while (n - i >= N) {
    const int64_t run = std::min<int64_t>(int64_t(RUN), (n - i) / N * N);
    for (int64_t g = 0; g < run; g += N) {
      hn::Vec<DI> j;
      hn::Store(split(d, hn::PromoteTo(d, hn::LoadU(df, karg + i + g)), j), d, rs + g);
      hn::Store(j, di, js + g);
    }
    // The table entries one by one (a gather instruction is slower on some
    // processors than the loads); outside [-104, 0] the index is garbage,
    // clamped here and never used.
    for (int64_t g = 0; g < run; ++g) ts[g] = etab[std::min<uint64_t>(uint64_t(js[g]), ESIZE - 1)];
    for (int64_t g = 0; g < run; g += N) {
      const float* x = karg + i + g;
      const auto xf = hn::LoadU(df, x);
      if (HWY_UNLIKELY(!hn::AllTrue(df, hn::And(hn::Ge(xf, hn::Set(df, XNORMAL)), hn::Le(xf, hn::Zero(df)))))) {
        fallbacks += slow_group(etab, x, kval + i + g, size_t(N), i + g, check);
        continue;
      }
      const auto a = approx(d, hn::Load(d, rs + g), hn::Load(d, ts + g));
      if (HWY_UNLIKELY(!all_decided_normal(d, a))) {
        fallbacks += slow_group(etab, x, kval + i + g, size_t(N), i + g, check);
        continue;
      }
      hn::StoreU(to_float(d, a), df, kval + i + g);
    }
    i += run;
  }
  if (i < n) fallbacks += slow_group(etab, karg + i, kval + i, size_t(n - i), i, check);
  return fallbacks;
}

// ---------------------------------------------------------------------------
// The double exponential (numeric/dexp.cpp), lane by lane the scalar
// algorithm: kk the nearest integer to 64 x / ln 2 (adding 1.5 * 2^52 rounds
// to it, ties to even, as nearbyint does), r = (x - kk HI) - kk LO, Horner's
// scheme in separate products and sums, T + T (e^r - 1), scaled by 2^k.

HWY_INLINE hn::Vec<DD> dexp_reduce(DD d, hn::Vec<DD> v, hn::Vec<DI>& ki) {
  const DI di;
  const auto in = hn::Max(v, hn::Set(d, DEXP_FLOOR));  // below the floor: garbage, replaced by 0
  const auto y = hn::Add(hn::Mul(in, hn::Set(d, detail::DEXP_INV_LN2_64)), hn::Set(d, SPLIT));
  ki = hn::Sub(hn::BitCast(di, y), hn::BitCast(di, hn::Set(d, SPLIT)));
  const auto kk = hn::Sub(y, hn::Set(d, SPLIT));
  return hn::Sub(hn::Sub(in, hn::Mul(kk, hn::Set(d, detail::DEXP_LN2_64_HI))),
                 hn::Mul(kk, hn::Set(d, detail::DEXP_LN2_64_LO)));
}

HWY_INLINE hn::Vec<DD> dexp_finish(DD d, hn::Vec<DD> v, hn::Vec<DD> r, hn::Vec<DI> ki, hn::Vec<DD> t) {
  const DI di;
  auto q = hn::Set(d, detail::DEXP_C[detail::DEXP_DEGREE]);
  for (int j = detail::DEXP_DEGREE - 1; j >= 1; --j) q = hn::Add(hn::Mul(q, r), hn::Set(d, detail::DEXP_C[j]));
  const auto em1 = hn::Mul(q, r);
  const auto scale = hn::BitCast(d, hn::ShiftLeft<52>(hn::Add(hn::ShiftRight<6>(ki), hn::Set(di, 1023))));
  const auto out = hn::Mul(hn::Add(t, hn::Mul(t, em1)), scale);
  return hn::IfThenElseZero(hn::Ge(v, hn::Set(d, DEXP_FLOOR)), out);
}

constexpr size_t DRUN = 256;

bool dexp_batch(const double* x, double* y, int64_t n) {
  const DD d;
  const DI di;
  const auto N = int64_t(hn::Lanes(d));
  const int64_t whole = n / N * N;
  auto refused = hn::FirstN(d, 0);
  alignas(64) double rs[DRUN];
  alignas(64) int64_t ks[DRUN];
  alignas(64) double ts[DRUN];
  for (int64_t i = 0; i < whole; i += int64_t(DRUN)) {
    const int64_t run = std::min<int64_t>(int64_t(DRUN), whole - i);
    for (int64_t g = 0; g < run; g += N) {
      const auto v = hn::LoadU(d, x + i + g);
      refused = hn::Or(refused, hn::Not(hn::Le(v, hn::Set(d, 700.0))));  // NaN or above 700
      hn::Vec<DI> ki;
      hn::Store(dexp_reduce(d, v, ki), d, rs + g);
      hn::Store(ki, di, ks + g);
    }
    // The table entries one by one (see kexp_batch).
    for (int64_t g = 0; g < run; ++g) ts[g] = detail::DEXP_TWO_TO[ks[g] & 63];
    for (int64_t g = 0; g < run; g += N) {
      hn::StoreU(dexp_finish(d, hn::LoadU(d, x + i + g), hn::Load(d, rs + g), hn::Load(di, ks + g), hn::Load(d, ts + g)),
                 d, y + i + g);
    }
  }
  return !hn::AllFalse(d, refused);
}

// ---------------------------------------------------------------------------
// The exponents of a tile (stat/kernel.cpp's loops): each vector K of block
// I against a chunk of vectors L of block J, one lane per L, components in
// ascending order. The last chunk of a row runs past it, onto the first
// terms of the next vector K (or the next pair's row, or the padding),
// which are written afterwards.
//
// The classic arithmetic takes four steps in float arithmetic, where they
// give the same value as the double expression rounded to float:
// - DIFF = fl(u - v): double carries more than twice float's precision plus
//   two bits, so rounding the double difference to float never differs
//   from rounding the exact difference, which the float subtraction does.
// - The first component, DIST2 = fl(DIFF * DIFF + 0.0): the square of a float
//   is exact in double and adding 0.0 changes nothing, so it is the float
//   product.
// - KARG = fl(-(DIST2 / HKERN^2)) where HKERN^2 = 2^e, -127 <= e <= 126: the
//   quotient DIST2 2^-e is exact in double and 2^-e a normal float, so the
//   float product rounds the same exact value once.
// Later components add the exact square to DIST2 in double, one multiply-add
// (the same operation with or without fusion, the square being exact), and
// round the sum to float. Other bandwidths take the quotient of
// numeric/quotient-inl.h, the division's bits.
// The double arithmetic does the written operations in double, the product
// and the sum rounded apart.

// How KARG is formed from DIST2 for one bandwidth.
template <class D>
struct Scaling {
  bool power2;  // HKERN^2 = 2^e, -127 <= e <= 126 (classic only)
  float scalef;  // -2^-e: the sign change folded in (negation is exact)
  Divisor<D> hk2;
};

template <class D>
Scaling<D> scaling_of(D d, double hk2, bool classic) {
  int e = 0;
  const bool power2 = classic && std::frexp(hk2, &e) == 0.5 && e - 1 >= -127 && e - 1 <= 126;
  return {power2, power2 ? float(-1.0 / hk2) : -1.0f, divisor_of(d, hk2)};
}

template <class D>
HWY_INLINE hn::Vec<hn::Rebind<float, D>> karg_of(D d, hn::Vec<hn::Rebind<float, D>> dist2, const Scaling<D>& sc) {
  const hn::Rebind<float, D> df;
  if (sc.power2) return hn::Mul(dist2, hn::Set(df, sc.scalef));
  return hn::Neg(to_float(d, quotient(d, hn::PromoteTo(d, dist2), sc.hk2)));
}

// One classic block pair, dimension DIM (0: any, read as the chunks go).
template <class D, int DIM>
HWY_INLINE void pair_classic(D d, const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0,
                             int32_t lblock, int32_t ndim, const Scaling<D>& sc) {
  const hn::Rebind<float, D> df;
  const auto N = int32_t(hn::Lanes(d));
  const int32_t dims = DIM > 0 ? DIM : ndim;
  const float* lrow = comp + l0;
  constexpr size_t CACHED = DIM > 0 ? size_t(DIM) : 1;
  for (int32_t k = 0; k < lblock; ++k) {
    const float* kcomp = comp + k0 + k;
    hn::Vec<hn::Rebind<float, D>> u[CACHED];
    for (size_t m = 0; m < CACHED; ++m) u[m] = hn::Set(df, kcomp[int64_t(m) * stride]);
    for (int32_t l = 0; l < lblock; l += N) {
      const auto diff0 = hn::Sub(u[0], hn::LoadU(df, lrow + l));
      auto dist2 = hn::Mul(diff0, diff0);
      for (int32_t m = 1; m < dims; ++m) {
        const auto um = DIM > 0 ? u[DIM > 0 ? m : 0] : hn::Set(df, kcomp[m * stride]);
        const auto diff = hn::PromoteTo(d, hn::Sub(um, hn::LoadU(df, lrow + m * stride + l)));
        dist2 = to_float(d, hn::MulAdd(diff, diff, hn::PromoteTo(d, dist2)));
      }
      hn::StoreU(karg_of(d, dist2, sc), df, row + int64_t{k} * lblock + l);
    }
  }
}

template <class D, int DIM>
HWY_INLINE void pair_double(D d, const double* comp, int64_t stride, double* row, int64_t k0, int64_t l0,
                            int32_t lblock, int32_t ndim, const Scaling<D>& sc) {
  const auto N = int32_t(hn::Lanes(d));
  const int32_t dims = DIM > 0 ? DIM : ndim;
  const double* lrow = comp + l0;
  constexpr size_t CACHED = DIM > 0 ? size_t(DIM) : 1;
  for (int32_t k = 0; k < lblock; ++k) {
    const double* kcomp = comp + k0 + k;
    hn::Vec<D> u[CACHED];
    for (size_t m = 0; m < CACHED; ++m) u[m] = hn::Set(d, kcomp[int64_t(m) * stride]);
    for (int32_t l = 0; l < lblock; l += N) {
      const auto diff0 = hn::Sub(u[0], hn::LoadU(d, lrow + l));
      auto dist2 = hn::Add(hn::Mul(diff0, diff0), hn::Zero(d));
      for (int32_t m = 1; m < dims; ++m) {
        const auto um = DIM > 0 ? u[DIM > 0 ? m : 0] : hn::Set(d, kcomp[m * stride]);
        const auto diff = hn::Sub(um, hn::LoadU(d, lrow + m * stride + l));
        dist2 = hn::Add(hn::Mul(diff, diff), dist2);
      }
      hn::StoreU(hn::Neg(quotient(d, dist2, sc.hk2)), d, row + int64_t{k} * lblock + l);
    }
  }
}

// The n pairs of a tile from pair (i, j) on, in pair order.
template <class D, int DIM, class T>
void tile_of(D d, const T* comp, int64_t stride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
             int32_t ndim, double hk2) {
  constexpr bool CLASSIC = sizeof(T) == sizeof(float);
  const Scaling<D> sc = scaling_of(d, hk2, CLASSIC);
  const int64_t lbsq = int64_t{lblock} * lblock;
  for (int64_t t = 0; t < n; ++t) {
    if constexpr (CLASSIC) {
      pair_classic<D, DIM>(d, comp, stride, karg + t * lbsq, i * lblock, j * lblock, lblock, ndim, sc);
    } else {
      pair_double<D, DIM>(d, comp, stride, karg + t * lbsq, i * lblock, j * lblock, lblock, ndim, sc);
    }
    if (++j == i) {
      ++i;
      j = 0;
    }
  }
}

// Dimensions 1 .. 8 each compiled on their own, any other through DIM = 0.
template <class D, class T>
void by_dimension(D d, const T* comp, int64_t stride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
                  int32_t ndim, double hk2) {
  switch (ndim) {
    case 1: return tile_of<D, 1>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 2: return tile_of<D, 2>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 3: return tile_of<D, 3>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 4: return tile_of<D, 4>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 5: return tile_of<D, 5>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 6: return tile_of<D, 6>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 7: return tile_of<D, 7>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    case 8: return tile_of<D, 8>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
    default: return tile_of<D, 0>(d, comp, stride, karg, i, j, n, lblock, ndim, hk2);
  }
}

// Rows are cut into chunks of a whole vector, or of at most four lanes where
// that wastes fewer lanes on a row's last chunk (a block of 10 in chunks of
// 8 computes 16 lanes, in chunks of 4 only 12).
template <class T>
void exponents(const T* comp, int64_t stride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
               int32_t ndim, double hk2) {
  const DD full;
  const hn::CappedTag<double, 4> four;
  auto lanes_of = [lblock](int64_t width) { return (lblock + width - 1) / width * width; };
  if (lanes_of(int64_t(hn::Lanes(four))) < lanes_of(int64_t(hn::Lanes(full)))) {
    by_dimension(four, comp, stride, karg, i, j, n, lblock, ndim, hk2);
  } else {
    by_dimension(full, comp, stride, karg, i, j, n, lblock, ndim, hk2);
  }
}

void exponents_classic(const float* comp, int64_t stride, float* karg, int64_t i, int64_t j, int64_t n,
                       int32_t lblock, int32_t ndim, double hk2) {
  exponents(comp, stride, karg, i, j, n, lblock, ndim, hk2);
}

void exponents_double(const double* comp, int64_t stride, double* karg, int64_t i, int64_t j, int64_t n,
                      int32_t lblock, int32_t ndim, double hk2) {
  exponents(comp, stride, karg, i, j, n, lblock, ndim, hk2);
}

// ---------------------------------------------------------------------------
// The HBLK chains, CHAINGROUP pairs side by side, one lane per pair: term
// after term, each chain the sequence of operations it is on its own,
// HBLK = KVAL / LBSQ + HBLK with the quotient of numeric/quotient-inl.h
// (the division's bits) and, in the classic arithmetic, the sum rounded to
// float after every term. Rows past the last pair lie in the workspace's
// padding; their chains are computed and dropped.

constexpr int64_t GROUP = detail::CHAINGROUP;

// At most four lanes: a register holds one term of four pairs, from a
// block of four terms of four pairs loaded row by row and transposed.
constexpr size_t N4 = HWY_MIN(size_t{4}, size_t{HWY_LANES(double)});
using D4 = hn::CappedTag<double, N4>;
static_assert(N4 == 1 || N4 == 2 || N4 == 4);

// rows[q] = terms s .. s + N4 - 1 of pair q; afterwards rows[t] = term s + t
// of pairs 0 .. N4 - 1.
template <class D>
HWY_INLINE void transpose(D d, hn::Vec<D>* rows) {
#if HWY_TARGET == HWY_SCALAR
  (void)d;
  (void)rows;
#else
  if constexpr (N4 == 2) {
    const auto t0 = hn::InterleaveLower(d, rows[0], rows[1]);
    rows[1] = hn::InterleaveUpper(d, rows[0], rows[1]);
    rows[0] = t0;
  } else if constexpr (N4 == 4) {
    const auto t0 = hn::InterleaveLower(d, rows[0], rows[1]);  // r0[0] r1[0] r0[2] r1[2]
    const auto t1 = hn::InterleaveUpper(d, rows[0], rows[1]);  // r0[1] r1[1] r0[3] r1[3]
    const auto t2 = hn::InterleaveLower(d, rows[2], rows[3]);
    const auto t3 = hn::InterleaveUpper(d, rows[2], rows[3]);
    rows[0] = hn::ConcatLowerLower(d, t2, t0);
    rows[1] = hn::ConcatLowerLower(d, t3, t1);
    rows[2] = hn::ConcatUpperUpper(d, t2, t0);
    rows[3] = hn::ConcatUpperUpper(d, t3, t1);
  }
#endif
}

template <class T>
HWY_INLINE hn::Vec<D4> load_row(D4 d, const T* p) {
  if constexpr (sizeof(T) == sizeof(float)) {
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D4>(), p));
  } else {
    return hn::LoadU(d, p);
  }
}

// One step of a register's chains: h = KVAL / LBSQ + h, stored.
template <class T>
HWY_INLINE hn::Vec<D4> step(D4 d, hn::Vec<D4> kval, hn::Vec<D4> h, const Divisor<D4>& divisor) {
  const auto sum = hn::Add(quotient(d, kval, divisor), h);
  if constexpr (sizeof(T) == sizeof(float)) {
    return hn::PromoteTo(d, to_float(d, sum));
  } else {
    return sum;
  }
}

template <class T>
void chains(const T* kvals, T* hblk, int64_t npair, int64_t lbsq) {
  const D4 d;
  constexpr int64_t REGS = GROUP / int64_t(N4);
  const Divisor<D4> divisor = divisor_of(d, double(lbsq));
  for (int64_t p0 = 0; p0 < npair; p0 += GROUP) {
    const T* kval = kvals + p0 * lbsq;
    hn::Vec<D4> h[REGS];
    for (int64_t g = 0; g < REGS; ++g) h[g] = hn::Zero(d);
    int64_t s = 0;
    for (; s + int64_t(N4) <= lbsq; s += int64_t(N4)) {
      for (int64_t g = 0; g < REGS; ++g) {
        hn::Vec<D4> rows[N4];
        for (size_t q = 0; q < N4; ++q) rows[q] = load_row(d, kval + (g * int64_t(N4) + int64_t(q)) * lbsq + s);
        transpose(d, rows);
        for (size_t t = 0; t < N4; ++t) h[g] = step<T>(d, rows[t], h[g], divisor);
      }
    }
    for (; s < lbsq; ++s) {
      for (int64_t g = 0; g < REGS; ++g) {
        alignas(32) double t[N4];
        for (size_t q = 0; q < N4; ++q) t[q] = double(kval[(g * int64_t(N4) + int64_t(q)) * lbsq + s]);
        h[g] = step<T>(d, hn::Load(d, t), h[g], divisor);
      }
    }
    for (int64_t g = 0; g < REGS; ++g) {
      if constexpr (sizeof(T) == sizeof(float)) {
        hn::StoreU(to_float(d, h[g]), hn::Rebind<float, D4>(), hblk + p0 + g * int64_t(N4));
      } else {
        hn::StoreU(h[g], d, hblk + p0 + g * int64_t(N4));
      }
    }
  }
}

void chains_classic(const float* kvals, float* hblk, int64_t npair, int64_t lbsq) {
  chains(kvals, hblk, npair, lbsq);
}

void chains_double(const double* kvals, double* hblk, int64_t npair, int64_t lbsq) {
  chains(kvals, hblk, npair, lbsq);
}

void quotients(const double* x, double* q, int64_t n, double divisor) {
  const DD d;
  const auto N = int64_t(hn::Lanes(d));
  const Divisor<DD> dv = divisor_of(d, divisor);
  for (int64_t i = 0; i + N <= n; i += N) hn::StoreU(quotient(d, hn::LoadU(d, x + i), dv), d, q + i);
}

}  // namespace

const detail::VectorKernels* kernels_here() {
  static const detail::VectorKernels k{int64_t(hn::Lanes(DD())), kexp_batch,     dexp_batch,
                                       exponents_classic,         exponents_double, chains_classic,
                                       chains_double,             quotients};
  return &k;
}

}  // namespace velm4::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velm4::detail {

const VectorKernels& vector_kernels(int64_t unit) {
  // Highway's dispatch table without its run-time choice (numeric/simd.cpp
  // makes it): the compiled targets by their bit, the fallback (emulated or
  // scalar lanes) last.
  using Entry = decltype(&HWY_STATIC_DISPATCH(kernels_here));
  static constexpr Entry TABLE[] = {HWY_CHOOSE_TARGET_LIST(kernels_here), HWY_CHOOSE_FALLBACK(kernels_here)};
  const size_t slot = (unit & (HWY_EMU128 | HWY_SCALAR)) != 0
                          ? size_t(HWY_MAX_DYNAMIC_TARGETS)
                          : size_t(hwy::Num0BitsBelowLS1Bit_Nonzero64(uint64_t(HWY_CHOSEN_TARGET_SHIFT(unit)))) - 1;
  return *TABLE[slot]();
}

}  // namespace velm4::detail
#endif
