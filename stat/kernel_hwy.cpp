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
// is provably the correctly rounded one). Every build compiles with
// contraction off (numeric/arithmetic_flags.mk), and Highway's target
// attributes do not turn it back on.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "stat/kernel_hwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "hwy/highway.h"
#include "numeric/simd.h"
#include "numeric/dexp.h"
#include "numeric/fl.h"
#include "numeric/kexp.h"
#include "numeric/quotient-inl.h"
#include "stat/block_pairs.h"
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
  for (size_t i = 0; i < hn::Lanes(d); ++i) {
    float f = fl(in[i]);
    // GCC 12's vectorizer, pairing two such lanes, drops the rounding of a
    // sum that is widened back to double (the chains' round trip); the
    // empty asm makes each float exist as a float.
    asm("" : "+x"(f));
    out[i] = f;
  }
  return hn::Load(df, out);
#else
  return hn::DemoteTo(df, v);
#endif
}

// table[j[0]], ..., table[j[N - 1]] in the lanes of a vector of D, loaded
// one by one and put together in registers (a gather instruction is slower
// on some processors than the loads); j[i] & mask is the index.
template <class D, class I>
HWY_INLINE hn::Vec<D> table_entries(D d, const double* table, const I* j, I mask) {
#if HWY_TARGET == HWY_SCALAR
  return hn::LoadU(d, table + (j[0] & mask));
#else
  if constexpr (hn::MaxLanes(D()) == 1) {
    return hn::LoadU(d, table + (j[0] & mask));
  } else {
    const hn::Half<D> dh;
    return hn::Combine(d, table_entries(dh, table, j + hn::MaxLanes(dh), mask), table_entries(dh, table, j, mask));
  }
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
//    The quick path splits in float, twice as many lanes at once, with the
//    same j and xl: y = RN(-64 x + 1.5 * 2^23) (the product is exact, and
//    floats there are 1 apart: the nearest integer, ties to even, since
//    1.5 * 2^23 is even) and xl = RN((y - 1.5 * 2^23) / 64 + x), exact as
//    above (x + j/64 has at most 23 significant bits).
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

// In passes over runs of whole groups: the splits first (in float, to the
// stack), then the table entries, then the approximations. In one pass each
// group's chain from its argument through the split, the table load and the
// polynomial to the decision is so long that the processor keeps only a few
// groups in flight.
constexpr size_t RUN = 128;
constexpr int64_t KINTERLEAVE = 4;

constexpr float SPLITF = 0x1.8p23f;

// Where a vector holds eight doubles or more (its width known when
// compiling) and the target fuses multiply-adds, the quick path reads no
// table from memory: the loads that put a vector's entries together, two
// per lane whatever the width, bound the table's path there. Instead, with
// the same decision:
// 1. kk the nearest integer to x 16 / ln 2 (adding 1.5 * 2^52 rounds to
//    it, in the low bits), r = x - kk C by one FMA, C = RN(ln 2) / 16, and
//    d = 2^(kk >> 4) T[kk & 15] P5(r): T[i] = 2^(i/16) (the double
//    exponential's correctly rounded 2^(4i/64)) from two registers, the
//    power of two added to T's exponent field (exact: from -87 up every
//    result is a normal double), P5 the Taylor polynomial of degree 5 by
//    Estrin's scheme.
// 2. The error: |x 16 / ln 2 - kk| <= 1/2 + 2^-42, so |r| <= 0.0216609 and
//    Taylor's remainder is below r^6 / 6! e^(2 |r|) < 2^-42.6 of exp(r);
//    C's error times |kk| <= 2009 is below 2^-48; the FMA's rounding of r,
//    T, the final product and the six roundings of P5 (two near 1, the
//    others on terms below r^2 / 2) below 2^-50.5 together. EPS < 2^-42.5,
//    inside the 2^-41.79 the decision assumes.
// 3. The checks are folded over KREGISTERS groups and tested once: the
//    largest argument's bit pattern as a signed integer (below that of -87
//    exactly when every argument is in [-87, -0]: negative floats order
//    their patterns the other way round, and NaNs and positive arguments
//    lie above), and the smallest distance to a halfway point. Tests of
//    masks, one per group, cost more here than the arithmetic. Where the
//    folded test fails (a +0 argument is refused too), every group is
//    tested again on its own.
#if HWY_HAVE_SCALABLE || HWY_TARGET == HWY_SCALAR || !HWY_NATIVE_FMA
constexpr bool KEXP_REGISTERS = false;
#else
constexpr bool KEXP_REGISTERS = HWY_LANES(double) >= 8;
#endif
constexpr int64_t KREGISTERS = 8;

constexpr double KLOG2E16 = 0x1.71547652b82fep+4;  // 16 / ln 2; any near value does
constexpr double KLN2_16 = 0x1.62e42fefa39efp-5;   // RN(ln 2) / 16
constexpr double TAYLOR5[6] = {1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0};
constexpr int32_t XNORMAL_BITS = int32_t(0xc2ae0000u);  // -87.0f

HWY_INLINE hn::Vec<DD> approx_registers(DD d, hn::Vec<DD> x, hn::Vec<DD> tlo, hn::Vec<DD> thi) {
  const DI di;
  const auto y = hn::MulAdd(x, hn::Set(d, KLOG2E16), hn::Set(d, SPLIT));
  const auto kk = hn::Sub(y, hn::Set(d, SPLIT));
  const auto ki = hn::Sub(hn::BitCast(di, y), hn::BitCast(di, hn::Set(d, SPLIT)));
  const auto r = hn::NegMulAdd(kk, hn::Set(d, KLN2_16), x);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  // The instruction reads the index's low four bits only.
  const auto t = hn::Vec<DD>{_mm512_permutex2var_pd(tlo.raw, ki.raw, thi.raw)};
#else
  const auto idx = hn::IndicesFromVec(d, hn::And(ki, hn::Set(di, 7)));
  const auto upper = hn::RebindMask(d, hn::TestBit(ki, hn::Set(di, 8)));
  const auto t = hn::IfThenElse(upper, hn::TableLookupLanes(thi, idx), hn::TableLookupLanes(tlo, idx));
#endif
  // (kk >> 4) << 52: kk's low bits shifted out of the exponent field.
  const auto e = hn::And(hn::ShiftLeft<48>(ki), hn::Set(di, int64_t(~((uint64_t{1} << 52) - 1))));
  const auto ts = hn::BitCast(d, hn::Add(hn::BitCast(di, t), e));
  const auto r2 = hn::Mul(r, r);
  const auto a = hn::Add(r, hn::Set(d, TAYLOR5[0]));
  const auto b = hn::MulAdd(r, hn::Set(d, TAYLOR5[3]), hn::Set(d, TAYLOR5[2]));
  const auto c = hn::MulAdd(r, hn::Set(d, TAYLOR5[5]), hn::Set(d, TAYLOR5[4]));
  return hn::Mul(hn::MulAdd(r2, hn::MulAdd(r2, c, b), a), ts);
}

// The distance of a normal float result's pattern to the nearest halfway
// point, shifted: the lane is decided where it exceeds 2M (as in
// all_decided_normal).
HWY_INLINE hn::Vec<DI> halfway_distance(DD d, hn::Vec<DD> v) {
  (void)d;
  const DI di;
  return hn::And(hn::Add(hn::BitCast(di, v), hn::Set(di, M - (int64_t{1} << 28))),
                 hn::Set(di, (int64_t{1} << 29) - 1));
}

int64_t kexp_registers(const double* etab, const float* karg, float* kval, int64_t n, ExpCheck& check) {
  const DD d;
  const DF df;
  const DI di;
  const hn::RebindToSigned<DF> dfi;
  const auto N = int64_t(hn::Lanes(d));
  alignas(64) double entries[16];
  for (int k = 0; k < 16; ++k) entries[k] = detail::DEXP_TWO_TO[4 * k];
  const auto tlo = hn::Load(d, entries), thi = hn::LoadU(d, entries + N);
  int64_t fallbacks = 0;
  int64_t i = 0;
  for (; i + KREGISTERS * N <= n; i += KREGISTERS * N) {
    hn::Vec<DD> a[KREGISTERS];
    auto top = hn::Set(dfi, std::numeric_limits<int32_t>::min());
    auto nearest = hn::Set(di, std::numeric_limits<int64_t>::max());
    for (int64_t c = 0; c < KREGISTERS; ++c) {
      const auto xf = hn::LoadU(df, karg + i + c * N);
      top = hn::Max(top, hn::BitCast(dfi, xf));
      a[c] = approx_registers(d, hn::PromoteTo(d, xf), tlo, thi);
      nearest = hn::Min(nearest, halfway_distance(d, a[c]));
    }
    if (HWY_LIKELY(hn::AllTrue(dfi, hn::Lt(top, hn::Set(dfi, XNORMAL_BITS + 1))) &&
                   hn::AllTrue(di, hn::Gt(nearest, hn::Set(di, 2 * M))))) {
      for (int64_t c = 0; c < KREGISTERS; ++c) hn::StoreU(to_float(d, a[c]), df, kval + i + c * N);
      continue;
    }
    for (int64_t c = 0; c < KREGISTERS; ++c) {
      const auto bits = hn::BitCast(dfi, hn::LoadU(df, karg + i + c * N));
      if (hn::AllTrue(dfi, hn::Lt(bits, hn::Set(dfi, XNORMAL_BITS + 1))) &&
          hn::AllTrue(di, hn::Gt(halfway_distance(d, a[c]), hn::Set(di, 2 * M)))) {
        hn::StoreU(to_float(d, a[c]), df, kval + i + c * N);
      } else {
        fallbacks += slow_group(etab, karg + i + c * N, kval + i + c * N, size_t(N), i + c * N, check);
      }
    }
  }
  for (; i < n; i += N) {
    fallbacks += slow_group(etab, karg + i, kval + i, size_t(std::min(N, n - i)), i, check);
  }
  return fallbacks;
}

int64_t kexp_batch(const double* etab, const float* karg, float* kval, int64_t n, ExpCheck& check) {
  if constexpr (KEXP_REGISTERS) return kexp_registers(etab, karg, kval, n, check);
  const DD d;
  const DF df;
  const hn::ScalableTag<float> dw;  // a whole vector of floats
  const hn::RebindToSigned<decltype(dw)> dwi;
  const auto N = int64_t(hn::Lanes(d)), W = int64_t(hn::Lanes(dw));
  alignas(64) float xls[RUN];
  alignas(64) int32_t js[RUN];
  int64_t slow[RUN];
  int64_t fallbacks = 0;
  int64_t i = 0;
  while (n - i >= W) {
    const int64_t run = std::min<int64_t>(int64_t(RUN), (n - i) / W * W);
    auto normal = hn::FirstN(dw, size_t(W));
    for (int64_t g = 0; g < run; g += W) {
      const auto xf = hn::LoadU(dw, karg + i + g);
      normal = hn::And(normal, hn::And(hn::Ge(xf, hn::Set(dw, XNORMAL)), hn::Le(xf, hn::Zero(dw))));
      // Both products are exact: fused or not, the same values.
      const auto y = hn::MulAdd(xf, hn::Set(dw, float(-ESTEP)), hn::Set(dw, SPLITF));
      hn::Store(hn::MulAdd(hn::Sub(y, hn::Set(dw, SPLITF)), hn::Set(dw, float(1.0 / ESTEP)), xf), dw, xls + g);
      hn::Store(hn::Sub(hn::BitCast(dwi, y), hn::BitCast(dwi, hn::Set(dw, SPLITF))), dwi, js + g);
    }
    const bool all_normal = hn::AllTrue(dw, normal);
    // The groups the quick path leaves are done afterwards, so that no call
    // interrupts this loop (its constants stay in registers).
    int64_t left = 0;
    int64_t g = 0;
    if (all_normal) {
      // KINTERLEAVE groups side by side, stage after stage (as the double
      // exponential's): the processor overlaps more of their long chains.
      for (; g + KINTERLEAVE * N <= run; g += KINTERLEAVE * N) {
        hn::Vec<DD> a[KINTERLEAVE];
        for (int64_t c = 0; c < KINTERLEAVE; ++c) {
          a[c] = approx(d, hn::PromoteTo(d, hn::Load(df, xls + g + c * N)),
                        table_entries(d, etab, js + g + c * N, int32_t(-1)));
        }
        bool decided = true;
        for (int64_t c = 0; c < KINTERLEAVE; ++c) decided &= all_decided_normal(d, a[c]);
        for (int64_t c = 0; c < KINTERLEAVE; ++c) {
          if (HWY_UNLIKELY(!decided) && !all_decided_normal(d, a[c])) {
            slow[left++] = g + c * N;
            continue;
          }
          hn::StoreU(to_float(d, a[c]), df, kval + i + g + c * N);
        }
      }
    }
    for (; g < run; g += N) {
      if (!all_normal) {
        const auto xf = hn::LoadU(df, karg + i + g);
        if (!hn::AllTrue(df, hn::And(hn::Ge(xf, hn::Set(df, XNORMAL)), hn::Le(xf, hn::Zero(df))))) {
          slow[left++] = g;
          continue;
        }
      }
      // Only groups within [-87, 0] come here: their indices are in the table.
      const auto a = approx(d, hn::PromoteTo(d, hn::Load(df, xls + g)), table_entries(d, etab, js + g, int32_t(-1)));
      if (HWY_UNLIKELY(!all_decided_normal(d, a))) {
        slow[left++] = g;
        continue;
      }
      hn::StoreU(to_float(d, a), df, kval + i + g);
    }
    for (int64_t s = 0; s < left; ++s) {
      fallbacks += slow_group(etab, karg + i + slow[s], kval + i + slow[s], size_t(N), i + slow[s], check);
    }
    i += run;
  }
  for (; i < n; i += N) {
    fallbacks += slow_group(etab, karg + i, kval + i, size_t(std::min(N, n - i)), i, check);
  }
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
  // kk HI and in - kk HI are exact (numeric/dexp.h), so the fused
  // operation gives the same value as the written two.
  return hn::Sub(hn::NegMulAdd(kk, hn::Set(d, detail::DEXP_LN2_64_HI), in),
                 hn::Mul(kk, hn::Set(d, detail::DEXP_LN2_64_LO)));
}

HWY_INLINE hn::Vec<DD> dexp_finish(DD d, hn::Vec<DD> v, hn::Vec<DD> r, hn::Vec<DI> ki, hn::Vec<DD> t) {
  const DI di;
  auto q = hn::Set(d, detail::DEXP_C[detail::DEXP_DEGREE]);
  for (int j = detail::DEXP_DEGREE - 1; j >= 1; --j) q = hn::Add(hn::Mul(q, r), hn::Set(d, detail::DEXP_C[j]));
  const auto em1 = hn::Mul(q, r);
  // The product by 2^(kk >> 6) is exact (the result is a normal double
  // from the floor up: T + T (e^r - 1) is near 1 and kk >> 6 >= -1010), so
  // adding kk >> 6 to the exponent field gives its bits: (kk >> 6) << 52 is
  // kk shifted left by 46 with its low six bits cleared.
  const auto e = hn::And(hn::ShiftLeft<46>(ki), hn::Set(di, int64_t(~((uint64_t{1} << 52) - 1))));
  const auto out = hn::BitCast(d, hn::Add(hn::BitCast(di, hn::Add(t, hn::Mul(t, em1))), e));
  return hn::IfThenElseZero(hn::Ge(v, hn::Set(d, DEXP_FLOOR)), out);
}

constexpr size_t DRUN = 256;
constexpr int64_t DINTERLEAVE = 4;

// Where a vector holds eight doubles or more (and its width is known when
// compiling), the 64 entries 2^(i/64) stay in 64 / N registers and each lane
// picks its entry by a lookup within every register and a choice among them
// by the index's high bits: no pass through memory.
#if HWY_HAVE_SCALABLE || HWY_TARGET == HWY_SCALAR
constexpr size_t DTABLE_REGS = 0;
#else
constexpr size_t DTABLE_REGS = HWY_LANES(double) >= 8 ? 64 / HWY_LANES(double) : 0;
#endif

template <size_t REGS>
HWY_INLINE hn::Vec<DD> two_to(DD d, const hn::Vec<DD>* table, hn::Vec<DI> ki) {
  const DI di;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3 && !HWY_HAVE_SCALABLE
  if constexpr (REGS == 8) {
    // Four two-register lookups, each among 16 entries by the index's low
    // four bits (the instruction ignores the others), and bits 4 and 5
    // choosing among them: half the instructions of one-register lookups.
    hn::Vec<DD> t[4];
    for (size_t r = 0; r < 4; ++r) {
      t[r] = hn::Vec<DD>{_mm512_permutex2var_pd(table[2 * r].raw, ki.raw, table[2 * r + 1].raw)};
    }
    const auto b4 = hn::RebindMask(d, hn::TestBit(ki, hn::Set(di, 16)));
    const auto b5 = hn::RebindMask(d, hn::TestBit(ki, hn::Set(di, 32)));
    return hn::IfThenElse(b5, hn::IfThenElse(b4, t[3], t[2]), hn::IfThenElse(b4, t[1], t[0]));
  }
#endif
  constexpr int64_t N = int64_t(HWY_LANES(double));
  constexpr int SHIFT = N == 8 ? 3 : N == 16 ? 4 : 5;
  const auto idx = hn::IndicesFromVec(d, hn::And(ki, hn::Set(di, N - 1)));
  const auto hi = hn::ShiftRight<SHIFT>(hn::And(ki, hn::Set(di, 63)));
  hn::Vec<DD> t[REGS];
  for (size_t r = 0; r < REGS; ++r) t[r] = hn::TableLookupLanes(table[r], idx);
  size_t count = REGS;
  for (int64_t bit = 1; count > 1; bit *= 2, count /= 2) {
    const auto upper = hn::RebindMask(d, hn::TestBit(hi, hn::Set(di, bit)));
    for (size_t r = 0; r < count / 2; ++r) t[r] = hn::IfThenElse(upper, t[2 * r + 1], t[2 * r]);
  }
  return t[0];
}

bool dexp_batch(const double* x, double* y, int64_t n) {
  const DD d;
  const DI di;
  const auto N = int64_t(hn::Lanes(d));
  const int64_t whole = n / N * N;
  auto refused = hn::FirstN(d, 0);
  if constexpr (DTABLE_REGS > 0) {
    hn::Vec<DD> table[HWY_MAX(DTABLE_REGS, size_t{1})];
    for (size_t r = 0; r < DTABLE_REGS; ++r) table[r] = hn::LoadU(d, detail::DEXP_TWO_TO + int64_t(r) * N);
    // DINTERLEAVE groups side by side, stage after stage: their chains
    // (the reduction, the polynomial and the scaling, one after the other)
    // are long, and the processor overlaps more of them when their
    // operations come in turn than a group after the other.
    int64_t i = 0;
    for (; i + DINTERLEAVE * N <= whole; i += DINTERLEAVE * N) {
      hn::Vec<DD> v[DINTERLEAVE], r[DINTERLEAVE], t[DINTERLEAVE];
      hn::Vec<DI> ki[DINTERLEAVE];
      for (int64_t c = 0; c < DINTERLEAVE; ++c) {
        v[c] = hn::LoadU(d, x + i + c * N);
        refused = hn::Or(refused, hn::Not(hn::Le(v[c], hn::Set(d, 700.0))));  // NaN or above 700
      }
      for (int64_t c = 0; c < DINTERLEAVE; ++c) r[c] = dexp_reduce(d, v[c], ki[c]);
      for (int64_t c = 0; c < DINTERLEAVE; ++c) t[c] = two_to<HWY_MAX(DTABLE_REGS, size_t{1})>(d, table, ki[c]);
      for (int64_t c = 0; c < DINTERLEAVE; ++c) hn::StoreU(dexp_finish(d, v[c], r[c], ki[c], t[c]), d, y + i + c * N);
    }
    for (; i < whole; i += N) {
      const auto v = hn::LoadU(d, x + i);
      refused = hn::Or(refused, hn::Not(hn::Le(v, hn::Set(d, 700.0))));  // NaN or above 700
      hn::Vec<DI> ki;
      const auto r = dexp_reduce(d, v, ki);
      hn::StoreU(dexp_finish(d, v, r, ki, two_to<HWY_MAX(DTABLE_REGS, size_t{1})>(d, table, ki)), d, y + i);
    }
    return !hn::AllFalse(d, refused);
  }
  alignas(64) double rs[DRUN];
  alignas(64) int64_t ks[DRUN];
  for (int64_t i = 0; i < whole; i += int64_t(DRUN)) {
    const int64_t run = std::min<int64_t>(int64_t(DRUN), whole - i);
    for (int64_t g = 0; g < run; g += N) {
      const auto v = hn::LoadU(d, x + i + g);
      refused = hn::Or(refused, hn::Not(hn::Le(v, hn::Set(d, 700.0))));  // NaN or above 700
      hn::Vec<DI> ki;
      hn::Store(dexp_reduce(d, v, ki), d, rs + g);
      hn::Store(ki, di, ks + g);
    }
    for (int64_t g = 0; g < run; g += N) {
      const auto t = table_entries(d, detail::DEXP_TWO_TO, ks + g, int64_t{63});
      hn::StoreU(dexp_finish(d, hn::LoadU(d, x + i + g), hn::Load(d, rs + g), hn::Load(di, ks + g), t), d, y + i + g);
    }
  }
  return !hn::AllFalse(d, refused);
}

// ---------------------------------------------------------------------------
// The exponents of a tile (stat/kernel.cpp's loops), one lane per block
// pair: a group of as many consecutive pairs of the tile as a vector has
// doubles computes term s = K LBLOCK + L of all of them at once, from the
// pooled vectors' lane layout (stat/steps.h: component m of vector r of
// every block side by side), so that no lane is wasted whatever the block
// length, and the group's terms are stored term after term, one vector
// each (the tile's lane layout, which the exponential and the chains read
// as it is). A group within one row of pairs (block I, blocks J .. J + N -
// 1) broadcasts block I's components and loads block J's as they lie; a
// group across rows (or past the tile's last pair, whose lanes repeat it)
// first copies its lanes' components side by side.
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
// numeric/quotient-inl.h, the division's bits, where every dividend of the
// group lies in its range (a group that has one outside is done again with
// the division).
// The double arithmetic does the written operations in double, the product
// and the sum rounded apart.

// How KARG is formed from DIST2 for one bandwidth.
struct Scaling {
  bool power2;   // HKERN^2 = 2^e, -127 <= e <= 126 (classic only)
  float scalef;  // -2^-e: the sign change folded in (negation is exact)
  Divisor<DD> hk2;
};

Scaling scaling_of(double hk2, bool classic) {
  int e = 0;
  const bool power2 = classic && std::frexp(hk2, &e) == 0.5 && e - 1 >= -127 && e - 1 <= 126;
  return {power2, power2 ? float(-1.0 / hk2) : -1.0f, divisor_of(DD(), hk2)};
}

// Where a group's components come from: component m of vector r of lane
// p's block at base[(m LBLOCK + r) step + p], or, broadcast to every lane,
// at base[(m LBLOCK + r) step].
template <class T>
struct Side {
  const T* base;
  int64_t step;
};

// KARG of every term of one group into out (term after term), dimension
// DIM (0: any); QUOTIENT: by the reciprocal, false: by the division.
// Returns whether every dividend lay in the quotient's range.
template <int DIM, bool BROADCAST, bool QUOTIENT, class T>
HWY_INLINE bool group_exponents(Side<T> k_side, Side<T> l_side, T* out, int32_t lblock, int32_t ndim,
                                const Scaling& sc) {
  const DD d;
  const DF df;
  const auto N = int64_t(hn::Lanes(d));
  const int32_t dims = DIM > 0 ? DIM : ndim;
  constexpr bool CLASSIC = sizeof(T) == sizeof(float);
  using V = std::conditional_t<CLASSIC, hn::Vec<DF>, hn::Vec<DD>>;
  auto load_k = [&](int32_t m, int32_t k) -> V {
    const T* p = k_side.base + (int64_t{m} * lblock + k) * k_side.step;
    if constexpr (CLASSIC) {
      return BROADCAST ? hn::Set(df, *p) : hn::LoadU(df, p);
    } else {
      return BROADCAST ? hn::Set(d, *p) : hn::LoadU(d, p);
    }
  };
  auto load_l = [&](int32_t m, int32_t l) -> V {
    const T* p = l_side.base + (int64_t{m} * lblock + l) * l_side.step;
    if constexpr (CLASSIC) {
      return hn::LoadU(df, p);
    } else {
      return hn::LoadU(d, p);
    }
  };
  constexpr size_t CACHED = DIM > 0 ? size_t(DIM) : 1;
  auto largest_float = hn::Zero(d);
  auto range = dividend_range(d);
  for (int32_t k = 0; k < lblock; ++k) {
    V u[CACHED];
    if constexpr (DIM > 0) {
      for (int32_t m = 0; m < DIM; ++m) u[m] = load_k(m, k);
    }
    for (int32_t l = 0; l < lblock; ++l) {
      T* o = out + (int64_t{k} * lblock + l) * N;
      const V u0 = DIM > 0 ? u[0] : load_k(0, k);
      if constexpr (CLASSIC) {
        const auto diff0 = hn::Sub(u0, load_l(0, l));
        auto dist2 = hn::Mul(diff0, diff0);
        for (int32_t m = 1; m < dims; ++m) {
          const auto um = DIM > 0 ? u[DIM > 0 ? m : 0] : load_k(m, k);
          const auto diff = hn::PromoteTo(d, hn::Sub(um, load_l(m, l)));
          dist2 = to_float(d, hn::MulAdd(diff, diff, hn::PromoteTo(d, dist2)));
        }
        if (sc.power2) {
          hn::StoreU(hn::Mul(dist2, hn::Set(df, sc.scalef)), df, o);
        } else {
          const auto wide = hn::PromoteTo(d, dist2);
          if constexpr (QUOTIENT) {
            // Every finite float is in range (numeric/quotient-inl.h): only
            // an infinite or NaN sum is not. The largest is folded without a
            // mask; a NaN it may drop gives a NaN argument either way, which
            // the exponential refuses.
            largest_float = hn::Max(largest_float, wide);
            hn::StoreU(to_float(d, negated_quotient_unchecked(d, wide, sc.hk2)), df, o);
          } else {
            hn::StoreU(hn::Neg(to_float(d, hn::Div(wide, sc.hk2.d))), df, o);
          }
        }
      } else {
        const auto diff0 = hn::Sub(u0, load_l(0, l));
        // DIFF^2 + 0.0 is the square itself: a square is never -0.
        auto dist2 = hn::Mul(diff0, diff0);
        for (int32_t m = 1; m < dims; ++m) {
          const auto um = DIM > 0 ? u[DIM > 0 ? m : 0] : load_k(m, k);
          const auto diff = hn::Sub(um, load_l(m, l));
          dist2 = hn::Add(hn::Mul(diff, diff), dist2);
        }
        if constexpr (QUOTIENT) {
          // The range of the nonzero dividends (a NaN gives a NaN either
          // way, and its tile is refused).
          fold_dividend(d, range, dist2);
          hn::StoreU(negated_quotient_unchecked(d, dist2, sc.hk2), d, o);
        } else {
          hn::StoreU(hn::Neg(hn::Div(dist2, sc.hk2.d)), d, o);
        }
      }
    }
  }
  if constexpr (!CLASSIC) return !QUOTIENT || dividends_in_range(d, range, sc.hk2);
  return hn::AllTrue(d, hn::Le(largest_float, hn::Set(d, double(std::numeric_limits<float>::max()))));
}

template <int DIM, bool BROADCAST, class T>
HWY_INLINE void group_of(Side<T> k_side, Side<T> l_side, T* out, int32_t lblock, int32_t ndim, const Scaling& sc) {
  constexpr bool CLASSIC = sizeof(T) == sizeof(float);
  if ((CLASSIC && sc.power2) || !sc.hk2.fast) {
    (void)group_exponents<DIM, BROADCAST, false>(k_side, l_side, out, lblock, ndim, sc);
  } else if (!group_exponents<DIM, BROADCAST, true>(k_side, l_side, out, lblock, ndim, sc)) {
    (void)group_exponents<DIM, BROADCAST, false>(k_side, l_side, out, lblock, ndim, sc);
  }
}

// The n pairs of a tile from pair (i, j) on, in groups of N lanes.
template <int DIM, class T>
void tile_of(const T* lanes, int64_t lstride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
             int32_t ndim, double hk2) {
  const DD d;
  const auto N = int64_t(hn::Lanes(d));
  const Scaling sc = scaling_of(hk2, sizeof(T) == sizeof(float));
  const int64_t lbsq = int64_t{lblock} * lblock;
  const int64_t rows = int64_t{ndim} * lblock;
  std::vector<T> copied;  // a group across rows: its lanes' components
  for (int64_t g = 0; g < n; g += N) {
    T* out = karg + g * lbsq;
    if (j + N <= i) {
      group_of<DIM, true>(Side<T>{lanes + i, lstride}, Side<T>{lanes + j, lstride}, out, lblock, ndim, sc);
      detail::advance_pairs(i, j, N);
      continue;
    }
    if (copied.empty()) copied.resize(size_t(2 * rows * N) + MAXLANES);
    T* ks = copied.data();
    T* ls = ks + rows * N;
    for (int64_t p = 0, pi = i, pj = j; p < N; ++p) {
      for (int64_t r = 0; r < rows; ++r) {
        ks[r * N + p] = lanes[r * lstride + pi];
        ls[r * N + p] = lanes[r * lstride + pj];
      }
      if (g + p + 1 < n) {  // the lanes past the tile's last pair repeat it
        detail::advance_pairs(pi, pj);
        if (p + 1 == N) {
          i = pi;
          j = pj;
        }
      }
    }
    group_of<DIM, false>(Side<T>{ks, N}, Side<T>{ls, N}, out, lblock, ndim, sc);
  }
}

// Dimensions 1 .. 8 each compiled on their own, any other through DIM = 0.
template <class T>
void exponents(const T* lanes, int64_t lstride, T* karg, int64_t i, int64_t j, int64_t n, int32_t lblock,
               int32_t ndim, double hk2) {
  switch (ndim) {
    case 1: return tile_of<1>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 2: return tile_of<2>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 3: return tile_of<3>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 4: return tile_of<4>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 5: return tile_of<5>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 6: return tile_of<6>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 7: return tile_of<7>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    case 8: return tile_of<8>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
    default: return tile_of<0>(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
  }
}

void exponents_classic(const float* lanes, int64_t lstride, float* karg, int64_t i, int64_t j, int64_t n,
                       int32_t lblock, int32_t ndim, double hk2) {
  exponents(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
}

void exponents_double(const double* lanes, int64_t lstride, double* karg, int64_t i, int64_t j, int64_t n,
                      int32_t lblock, int32_t ndim, double hk2) {
  exponents(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
}

// ---------------------------------------------------------------------------
// The HBLK chains of a tile in its lane layout: a group's N chains are one
// vector, advanced term after term (a vector load each, no transposing),
// each chain the sequence of operations it is on its own,
// HBLK = KVAL / LBSQ + HBLK with the quotient of numeric/quotient-inl.h
// (the division's bits) and, in the classic arithmetic, the sum rounded to
// float after every term. CHAINS groups are advanced side by side, so that
// the latency of one step (the sum, and the rounding to float and back) is
// hidden behind the others. Lanes past the tile's last pair repeat it;
// their chains are computed and dropped.
//
// The classic kernel values are floats in [0, 1] and LBSQ is an integer
// below 2^31: every one of them lies in the quotient's range, so the
// classic chains never check. The double ones are checked as they are
// added, and a run of groups with one outside is done again by the
// division.

template <class T>
HWY_INLINE hn::Vec<DD> load_term(DD d, const T* p) {
  if constexpr (sizeof(T) == sizeof(float)) {
    return hn::PromoteTo(d, hn::LoadU(DF(), p));
  } else {
    return hn::LoadU(d, p);
  }
}

// CHECK (the double chains by the quotient): also whether every term lay
// in the quotient's range; where one did not, the caller runs the groups
// again with the division, which overwrites their HBLK.
template <int CHAINS, bool QUOTIENT, bool CHECK, class T>
HWY_INLINE bool chain_run(const T* kval, T* hblk, int64_t lbsq, const Divisor<DD>& divisor) {
  const DD d;
  const auto N = int64_t(hn::Lanes(d));
  hn::Vec<DD> h[size_t{CHAINS}];
  for (int c = 0; c < CHAINS; ++c) h[c] = hn::Zero(d);
  auto range = dividend_range(d);
  for (int64_t s = 0; s < lbsq; ++s) {
    for (int c = 0; c < CHAINS; ++c) {
      const auto x = load_term(d, kval + (c * lbsq + s) * N);
      if constexpr (CHECK) fold_dividend(d, range, x);
      const auto sum = hn::Add(QUOTIENT ? quotient_unchecked(d, x, divisor) : hn::Div(x, divisor.d), h[c]);
      if constexpr (sizeof(T) == sizeof(float)) {
        h[c] = hn::PromoteTo(d, to_float(d, sum));
      } else {
        h[c] = sum;
      }
    }
  }
  for (int c = 0; c < CHAINS; ++c) {
    if constexpr (sizeof(T) == sizeof(float)) {
      hn::StoreU(to_float(d, h[c]), DF(), hblk + c * N);
    } else {
      hn::StoreU(h[c], d, hblk + c * N);
    }
  }
  return !CHECK || dividends_in_range(d, range, divisor);
}

template <int CHAINS, bool QUOTIENT, bool CHECK, class T>
HWY_INLINE void checked_run(const T* kval, T* hblk, int64_t lbsq, const Divisor<DD>& divisor) {
  if (!chain_run<CHAINS, QUOTIENT, CHECK>(kval, hblk, lbsq, divisor)) {
    (void)chain_run<CHAINS, false, false>(kval, hblk, lbsq, divisor);
  }
}

template <bool QUOTIENT, bool CHECK, class T>
void chain_groups(const T* kval, T* hblk, int64_t groups, int64_t lbsq, const Divisor<DD>& divisor) {
  const auto N = int64_t(hn::Lanes(DD()));
  int64_t g = 0;
  for (; g + 8 <= groups; g += 8) checked_run<8, QUOTIENT, CHECK>(kval + g * N * lbsq, hblk + g * N, lbsq, divisor);
  for (; g + 4 <= groups; g += 4) checked_run<4, QUOTIENT, CHECK>(kval + g * N * lbsq, hblk + g * N, lbsq, divisor);
  for (; g + 2 <= groups; g += 2) checked_run<2, QUOTIENT, CHECK>(kval + g * N * lbsq, hblk + g * N, lbsq, divisor);
  for (; g < groups; ++g) checked_run<1, QUOTIENT, CHECK>(kval + g * N * lbsq, hblk + g * N, lbsq, divisor);
}

void chains_classic(const float* kvals, float* hblk, int64_t npair, int64_t lbsq) {
  const DD d;
  const auto N = int64_t(hn::Lanes(d));
  const Divisor<DD> divisor = divisor_of(d, double(lbsq));
  const int64_t groups = (npair + N - 1) / N;
  if (divisor.fast) {
    chain_groups<true, false>(kvals, hblk, groups, lbsq, divisor);
  } else {
    chain_groups<false, false>(kvals, hblk, groups, lbsq, divisor);
  }
}

// The double kernel values are checked as they are added, run by run.
void chains_double(const double* kvals, double* hblk, int64_t npair, int64_t lbsq) {
  const DD d;
  const auto N = int64_t(hn::Lanes(d));
  const Divisor<DD> divisor = divisor_of(d, double(lbsq));
  const int64_t groups = (npair + N - 1) / N;
  if (divisor.fast) {
    chain_groups<true, true>(kvals, hblk, groups, lbsq, divisor);
  } else {
    chain_groups<false, false>(kvals, hblk, groups, lbsq, divisor);
  }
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
  return *TABLE[simd::table_slot(unit)]();
}

}  // namespace velm4::detail
#endif
