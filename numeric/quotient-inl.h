// x / d correctly rounded to double without dividing, per Highway target
// (included once per target by the kernel's source; see hwy/highway.h):
//
//   r = RN(1 / d),  q0 = RN(x r),  e = x - q0 d (one FMA, exact),
//   q = RN(q0 + e r) (one FMA).
//
// q = RN(x / d) whenever d has at most 49 significant bits and x, d, 1/d and
// Q = x / d lie in [2^-960, 2^960] (or x = 0). Proof, with u = 2^-53:
// - d r = 1 + eps, |eps| <= u; x r = Q (1 + eps), so |Q - q0| <= |Q| u (2 + u).
// - e is exact: x is a multiple of 2^(ex-52), q0 d of 2^(eq0-52+ed-52) with
//   ex >= eq0 + ed - 1, so e is a multiple of the smaller of those quanta
//   and |e| = d |Q - q0| is at most 2^(sd+3) of it (sd <= 49 the divisor's
//   significant bits): fewer than 53 bits, and no quantum is below 2^-1074.
// - q0 + e r = q0 + (Q - q0)(1 + eps) = Q + (Q - q0) eps: the value rounded
//   by the last FMA is within P = |Q| u^2 (2 + u) < 2^-104.99 |Q| of Q.
// - Rounding to nearest changes only at midpoints m between doubles. With
//   2^E <= Q < 2^(E+1), every midpoint near Q is a multiple of 2^(E-54), and
//   d = D 2^(ed-sd+1) (D odd), so x - m d is a multiple of 2^(E+ed-53-sd)
//   (x is one of 2^(E+ed-52)); it is not 0 (m d would have 54 significant
//   bits or more); hence |Q - m| >= 2^(E+ed-53-sd) / d > |Q| 2^(-55-sd), more
//   than P for sd <= 49. No midpoint lies between Q and the rounded value,
//   which therefore rounds to RN(Q).
// The kernel's divisors: LBSQ, an integer below 2^31 (31 bits), and the
// classic HKERN^2, the square of a float (48 bits); the double arithmetic's
// HKERN^2 has 53 bits in general and is divided. A target without FMA
// divides: the same correctly rounded quotient. The exhaustive tests check
// the identity again for every float and the block lengths, and a table of
// doubles, divisors and bandwidths, on every target.
#if defined(VELM4_NUMERIC_QUOTIENT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELM4_NUMERIC_QUOTIENT_INL_H_
#undef VELM4_NUMERIC_QUOTIENT_INL_H_
#else
#define VELM4_NUMERIC_QUOTIENT_INL_H_
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace velm4::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whether this target computes the quotient without dividing.
inline constexpr bool RECIPROCAL_QUOTIENT = HWY_NATIVE_FMA != 0;

// A divisor in every lane, with its reciprocal and the range of dividends
// for which the reciprocal gives the division's bits (see above); fast is
// false where the divisor itself is out of the proof's reach.
template <class D>
struct Divisor {
  hn::Vec<D> d, r, lo, hi;
  bool fast;
};

inline bool reciprocal_exact(double d) {
  if (!(d >= 0x1p-960 && d <= 0x1p960)) return false;
  const uint64_t significand = (std::bit_cast<uint64_t>(d) & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  return std::countr_zero(significand) >= 53 - 49;
}

template <class D>
HWY_INLINE Divisor<D> divisor_of(D d, double divisor) {
  const double lo = std::max(0x1p-960, divisor * 0x1p-960), hi = std::min(0x1p960, divisor * 0x1p960);
  return {hn::Set(d, divisor), hn::Set(d, 1.0 / divisor), hn::Set(d, lo), hn::Set(d, hi),
          RECIPROCAL_QUOTIENT && reciprocal_exact(divisor)};
}

// RN(x / divisor) in every lane by the reciprocal, for a divisor whose
// fast is true and x = 0 or in [lo, hi] in every lane (the caller has made
// sure); the division where the target has no FMA.
template <class D>
HWY_INLINE hn::Vec<D> quotient_unchecked(D d, hn::Vec<D> x, const Divisor<D>& q) {
#if HWY_NATIVE_FMA
  (void)d;
  const hn::Vec<D> q0 = hn::Mul(x, q.r);
  return hn::MulAdd(hn::NegMulAdd(q0, q.d, x), q.r, q0);
#else
  (void)d;
  return hn::Div(x, q.d);
#endif
}

// -RN(x / divisor) the same way, with the sign folded into the reciprocal
// (rounding to nearest is symmetric: RN(-y) = -RN(y), so q0 and the result
// come out negated and the correction e is the same).
template <class D>
HWY_INLINE hn::Vec<D> negated_quotient_unchecked(D d, hn::Vec<D> x, const Divisor<D>& q) {
#if HWY_NATIVE_FMA
  (void)d;
  const hn::Vec<D> minus_r = hn::Neg(q.r);
  const hn::Vec<D> q0 = hn::Mul(x, minus_r);
  return hn::MulAdd(hn::MulAdd(q0, q.d, x), minus_r, q0);
#else
  (void)d;
  return hn::Neg(hn::Div(x, q.d));
#endif
}

// The range of a run of non-negative dividends, folded in one at a time.
// Where 64-bit integer minima are one instruction (AVX-512, SVE), without a
// mask: the largest, and the smallest nonzero one by its pattern (bits - 1,
// compared unsigned, puts 0 last; adding 2^63 makes the signed order the
// unsigned one: both together are adding 2^63 - 1). Elsewhere the smallest
// of the dividends with each 0 replaced by infinity. A NaN may slip past the
// largest; its quotient is a NaN either way.
#undef VELM4_RANGE_BY_PATTERN
#if (HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3) || HWY_HAVE_SCALABLE
#define VELM4_RANGE_BY_PATTERN 1
#else
#define VELM4_RANGE_BY_PATTERN 0
#endif

template <class D>
struct DividendRange {
  hn::Vec<D> largest;
#if VELM4_RANGE_BY_PATTERN
  hn::Vec<hn::RebindToSigned<D>> smallest;
#else
  hn::Vec<D> smallest;
#endif
};

template <class D>
HWY_INLINE DividendRange<D> dividend_range(D d) {
#if VELM4_RANGE_BY_PATTERN
  const hn::RebindToSigned<D> di;
  return {hn::Zero(d), hn::Set(di, std::numeric_limits<int64_t>::max())};
#else
  return {hn::Zero(d), hn::Set(d, std::numeric_limits<double>::infinity())};
#endif
}

template <class D>
HWY_INLINE void fold_dividend(D d, DividendRange<D>& range, hn::Vec<D> x) {
  range.largest = hn::Max(range.largest, x);
#if VELM4_RANGE_BY_PATTERN
  const hn::RebindToSigned<D> di;
  (void)d;
  range.smallest =
      hn::Min(range.smallest, hn::Add(hn::BitCast(di, x), hn::Set(di, std::numeric_limits<int64_t>::max())));
#else
  range.smallest = hn::Min(range.smallest, hn::IfThenElse(hn::Eq(x, hn::Zero(d)), hn::Set(d, std::numeric_limits<double>::infinity()), x));
#endif
}

// Whether every dividend folded in is 0 or in [lo, hi] of the divisor.
template <class D>
HWY_INLINE bool dividends_in_range(D d, const DividendRange<D>& range, const Divisor<D>& q) {
#if VELM4_RANGE_BY_PATTERN
  const hn::RebindToSigned<D> di;
  const hn::RebindToUnsigned<D> du;
  // lo's offset pattern minus one: lo > 0, so no wrap below.
  const auto floor = hn::BitCast(di, hn::Add(hn::BitCast(du, q.lo), hn::Set(du, (uint64_t{1} << 63) - 2)));
  return hn::AllTrue(d, hn::Le(range.largest, q.hi)) && hn::AllTrue(di, hn::Gt(range.smallest, floor));
#else
  return hn::AllTrue(d, hn::And(hn::Le(range.largest, q.hi), hn::Ge(range.smallest, q.lo)));
#endif
}

// RN(x / divisor) in every lane, for non-negative x.
template <class D>
HWY_INLINE hn::Vec<D> quotient(D d, hn::Vec<D> x, const Divisor<D>& q) {
#if HWY_NATIVE_FMA
  if (q.fast) {
    const auto in = hn::Or(hn::Eq(x, hn::Zero(d)), hn::And(hn::Ge(x, q.lo), hn::Le(x, q.hi)));
    if (HWY_LIKELY(hn::AllTrue(d, in))) return quotient_unchecked(d, x, q);
  }
#endif
  (void)d;
  return hn::Div(x, q.d);
}

}  // namespace velm4::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
