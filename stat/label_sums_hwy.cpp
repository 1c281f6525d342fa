// The relabellings' sums of pair averages, several labellings at once: one
// lane per labelling, every lane taking the pairs in their order and adding
// each to the sum its two blocks' labels choose (QXX, QYY or QXY), by the
// operations of the arithmetic's Sum one after the other. A relabelling's
// labels are random, so the scalar loop's choice of sum is a branch the
// processor cannot predict; here it is a choice of lanes, and a pass over
// the pair averages serves every lane at once. Same source for every
// Highway target (foreach_target re-includes this file), dispatched like
// the kernel's loops (stat/kernel_hwy.cpp).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "stat/label_sums_hwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hwy/highway.h"
#include "numeric/simd.h"
#include "stat/label_sums.h"

HWY_BEFORE_NAMESPACE();
namespace velm4::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// The labels of G groups of N labellings, group g from bit first + g N of
// each block's bits, as one byte a block and group (own[block G + g]) for
// LoadMaskBits.
void group_bits(const uint16_t* bits, int64_t nbt, int first, int n, int groups, uint8_t* own) {
  const auto keep = uint16_t((1u << n) - 1u);
  for (int64_t b = 0; b < nbt; ++b) {
    for (int g = 0; g < groups; ++g) own[b * groups + g] = uint8_t((bits[b] >> (first + g * n)) & keep);
  }
}

// One labelling group's three sums at one kernel, Neumaier's s and c in
// the double arithmetic (c unused in the classic one).
template <class V>
struct Sums3 {
  V sxx, syy, sxy, cxx, cyy, cxy;
};

// Each lane's own sum takes h: Neumaier's step (t = s + h and the error of
// that sum, (big - t) + small with the larger magnitude first, |s| >= |h|
// as the scalar Sum compares it, false for a NaN) on the sum the lane's
// labels choose, put back where it came from.
template <class D, class M>
HWY_INLINE void add_double(D d, Sums3<hn::Vec<D>>& st, M both, M one, M neither, hn::Vec<D> v) {
  (void)d;
  const auto s = hn::IfThenElse(both, st.sxx, hn::IfThenElse(one, st.sxy, st.syy));
  const auto c = hn::IfThenElse(both, st.cxx, hn::IfThenElse(one, st.cxy, st.cyy));
  const auto t = hn::Add(s, v);
  const auto s_first = hn::Ge(hn::Abs(s), hn::Abs(v));
  const auto e = hn::IfThenElse(s_first, hn::Add(hn::Sub(s, t), v), hn::Add(hn::Sub(v, t), s));
  const auto c2 = hn::Add(c, e);
  st.sxx = hn::IfThenElse(both, t, st.sxx);
  st.cxx = hn::IfThenElse(both, c2, st.cxx);
  st.sxy = hn::IfThenElse(one, t, st.sxy);
  st.cxy = hn::IfThenElse(one, c2, st.cxy);
  st.syy = hn::IfThenElse(neither, t, st.syy);
  st.cyy = hn::IfThenElse(neither, c2, st.cyy);
}

// The classic Sum, fl(double(s) + double(h)): for float s and h their
// float sum (double rounding is innocuous for the sum of two floats).
template <class D, class M>
HWY_INLINE void add_classic(D d, Sums3<hn::Vec<D>>& st, M both, M one, M neither, hn::Vec<D> v) {
  (void)d;
  const auto t = hn::Add(hn::IfThenElse(both, st.sxx, hn::IfThenElse(one, st.sxy, st.syy)), v);
  st.sxx = hn::IfThenElse(both, t, st.sxx);
  st.sxy = hn::IfThenElse(one, t, st.sxy);
  st.syy = hn::IfThenElse(neither, t, st.syy);
}

// G groups of labellings at K kernels in one pass over the pairs: G K
// independent chains of steps, whose latencies overlap. out[(3 kk + part)
// G N + g N + lane].
template <int G, int K, bool CLASSIC, class D, class T>
void pass(D d, const T* const* hs, const uint8_t* own, int64_t nbt, T* out) {
  const size_t N = hn::Lanes(d);
  Sums3<hn::Vec<D>> st[size_t{G}][size_t{K}];
  for (int g = 0; g < G; ++g) {
    for (int kk = 0; kk < K; ++kk) st[g][kk] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
  }
  size_t p = 0;
  for (int64_t i = 1; i < nbt; ++i) {
    hn::Mask<D> xi[size_t{G}];
    for (int g = 0; g < G; ++g) xi[g] = hn::LoadMaskBits(d, own + i * G + g);
    for (int64_t j = 0; j < i; ++j, ++p) {
      hn::Vec<D> v[size_t{K}];
      for (int kk = 0; kk < K; ++kk) v[kk] = hn::Set(d, hs[kk][p]);
      for (int g = 0; g < G; ++g) {
        const auto xj = hn::LoadMaskBits(d, own + j * G + g);
        const auto both = hn::And(xi[g], xj);
        const auto one = hn::Xor(xi[g], xj);
        const auto neither = hn::Not(hn::Or(xi[g], xj));
        for (int kk = 0; kk < K; ++kk) {
          if constexpr (CLASSIC) {
            add_classic(d, st[g][kk], both, one, neither, v[kk]);
          } else {
            add_double(d, st[g][kk], both, one, neither, v[kk]);
          }
        }
      }
    }
  }
  for (int g = 0; g < G; ++g) {
    for (int kk = 0; kk < K; ++kk) {
      const Sums3<hn::Vec<D>>& t = st[g][kk];
      T* o = out + size_t(3 * kk) * G * N + size_t(g) * N;
      if constexpr (CLASSIC) {
        hn::StoreU(t.sxx, d, o);
        hn::StoreU(t.syy, d, o + G * N);
        hn::StoreU(t.sxy, d, o + 2 * G * N);
      } else {
        hn::StoreU(hn::Add(t.sxx, t.cxx), d, o);
        hn::StoreU(hn::Add(t.syy, t.cyy), d, o + G * N);
        hn::StoreU(hn::Add(t.sxy, t.cxy), d, o + 2 * G * N);
      }
    }
  }
}

// Two groups where a vector holds eight lanes or more (their states fit
// the registers), one otherwise; kernels two at a time.
template <bool CLASSIC, class D, class T>
void sums_of(D d, const T* const* hs, size_t k, const uint16_t* bits, int64_t nbt, int count, T* sums) {
  constexpr int G = HWY_LANES(T) >= 8 && !HWY_HAVE_SCALABLE ? 2 : 1;
  const int N = int(hn::Lanes(d));
  std::vector<uint8_t> own(static_cast<size_t>(nbt * G));
  std::vector<T> out(size_t(3 * 2 * G * N));
  for (int first = 0; first < count; first += G * N) {
    group_bits(bits, nbt, first, N, G, own.data());
    for (size_t kk = 0; kk < k; kk += 2) {
      const int kernels = k - kk >= 2 ? 2 : 1;
      if (kernels == 2) {
        pass<G, 2, CLASSIC>(d, hs + kk, own.data(), nbt, out.data());
      } else {
        pass<G, 1, CLASSIC>(d, hs + kk, own.data(), nbt, out.data());
      }
      const int lanes = std::min(G * N, count - first);
      for (int c = 0; c < kernels; ++c) {
        for (int part = 0; part < 3; ++part) {
          for (int l = 0; l < lanes; ++l) {
            sums[(3 * (kk + size_t(c)) + size_t(part)) * detail::LABEL_LANES + size_t(first + l)] =
                out[size_t(3 * c + part) * size_t(G * N) + size_t(l)];
          }
        }
      }
    }
  }
}

void double_sums(const double* const* hs, size_t k, const uint16_t* bits, int64_t nbt, int count, double* sums) {
  sums_of<false>(hn::CappedTag<double, 8>(), hs, k, bits, nbt, count, sums);
}

void classic_sums(const float* const* hs, size_t k, const uint16_t* bits, int64_t nbt, int count, float* sums) {
  sums_of<true>(hn::CappedTag<float, 8>(), hs, k, bits, nbt, count, sums);
}

}  // namespace

const detail::LabelKernels* label_kernels_here() {
  static const detail::LabelKernels k{classic_sums, double_sums};
  return &k;
}

}  // namespace velm4::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velm4::detail {

const LabelKernels& label_kernels(int64_t unit) {
  // As vector_kernels (stat/kernel_hwy.cpp): the compiled targets by their
  // bit, the fallback last.
  using Entry = decltype(&HWY_STATIC_DISPATCH(label_kernels_here));
  static constexpr Entry TABLE[] = {HWY_CHOOSE_TARGET_LIST(label_kernels_here),
                                    HWY_CHOOSE_FALLBACK(label_kernels_here)};
  return *TABLE[simd::table_slot(unit)]();
}

}  // namespace velm4::detail
#endif
