// The kernel averages of a tile of block pairs.
//
// The meaning is that of the pairwise reference, pair by pair: for each
// vector pair in the written order, DIFF = u - v per component,
// DIST2 = DIFF^2 + DIST2, KARG = -(DIST2 / HKERN^2), KVAL = exp(KARG), and
// HBLK = KVAL / LBSQ + HBLK after every term, each value stored in the
// arithmetic's real type (rounded to float in the classic one). The batched
// paths store every one of those values exactly as written; what changes is
// only the order in which independent values are computed: the exponents
// of the whole tile first, then its kernel values in one batch, then the
// HBLK chains of its pairs side by side. Each chain still adds its own
// terms in its own order, so every HBLK is bit for bit the same.
#include <cmath>

#include "numeric/simd.h"
#include "stat/block_pairs.h"
#include "stat/kernel.h"
#include "stat/vector_kernels.h"
#include "stat/steps.h"

namespace velm4::detail {
namespace {

// The exponents of one block pair in plain C++, one value at a time.
template <class A>
void exponents(const typename A::real* comp, int64_t stride, typename A::real* row, int64_t k0, int64_t l0,
               int32_t lblock, int32_t ndim, double hk2) {
  using real = typename A::real;
  for (int32_t k = 0; k < lblock; ++k) {
    for (int32_t l = 0; l < lblock; ++l) {
      real dist2 = 0;
      for (int32_t m = 0; m < ndim; ++m) {
        const real diff = A::store(double(comp[m * stride + k0 + k]) - double(comp[m * stride + l0 + l]));
        dist2 = A::store(double(diff) * double(diff) + double(dist2));
      }
      row[int64_t{k} * lblock + l] = A::store(-(double(dist2) / hk2));
    }
  }
}

template <class A>
void chains(const typename A::real* kvals, typename A::real* hblk, int64_t npair, int64_t lbsq) {
  using real = typename A::real;
  for (int64_t p = 0; p < npair; ++p) {
    const real* kval = kvals + p * lbsq;
    real h = 0;
    for (int64_t s = 0; s < lbsq; ++s) h = A::store(double(kval[s]) / double(lbsq) + double(h));
    hblk[p] = h;
  }
}

// BLOCKPAIR, the reference: every kernel value as it comes, its exponential
// checked before the next one is formed.
template <class A>
ExpCheck pairwise(const typename A::real* comp, int64_t stride, typename A::real* hblk, int64_t i, int64_t j,
                  int64_t n, int32_t lblock, int32_t ndim, double hk2) {
  using real = typename A::real;
  const int64_t lbsq = int64_t{lblock} * lblock;
  for (int64_t t = 0; t < n; ++t) {
    real h = 0;
    for (int64_t k = i * lblock; k < (i + 1) * lblock; ++k) {
      for (int64_t l = j * lblock; l < (j + 1) * lblock; ++l) {
        real dist2 = 0;
        for (int32_t m = 0; m < ndim; ++m) {
          const real diff = A::store(double(comp[m * stride + k]) - double(comp[m * stride + l]));
          dist2 = A::store(double(diff) * double(diff) + double(dist2));
        }
        const real karg = A::store(-(double(dist2) / hk2));
        ExpFault f = ExpFault::none;
        const real kval = A::exp1(karg, f);
        if (f != ExpFault::none) {
          const int64_t term = (k - i * lblock) * lblock + (l - j * lblock);
          return {t * lbsq + term, f};
        }
        h = A::store(double(kval) / double(lbsq) + double(h));
      }
    }
    hblk[t] = h;
    advance_pairs(i, j);
  }
  return {};
}

inline void vector_exponents(const VectorKernels& k, const float* lanes, int64_t lstride, float* karg, int64_t i,
                             int64_t j, int64_t n, int32_t lblock, int32_t ndim, double hk2) {
  k.exponents_classic(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
}
inline void vector_exponents(const VectorKernels& k, const double* lanes, int64_t lstride, double* karg, int64_t i,
                             int64_t j, int64_t n, int32_t lblock, int32_t ndim, double hk2) {
  k.exponents_double(lanes, lstride, karg, i, j, n, lblock, ndim, hk2);
}
inline void vector_chains(const VectorKernels& k, const float* kval, float* hblk, int64_t npair, int64_t lbsq) {
  k.chains_classic(kval, hblk, npair, lbsq);
}
inline void vector_chains(const VectorKernels& k, const double* kval, double* hblk, int64_t npair, int64_t lbsq) {
  k.chains_double(kval, hblk, npair, lbsq);
}

}  // namespace

template <class A>
ExpCheck tile_hblk(KernelPath path, int64_t unit, const typename A::real* comp, Tile<typename A::real> tile,
                   int64_t stride, int64_t i, int64_t j, int64_t n, int32_t lblock, int32_t ndim, double hk2) {
  using real = typename A::real;
  if (path == KernelPath::pairwise) {
    return pairwise<A>(comp, stride, tile.hblk, i, j, n, lblock, ndim, hk2);
  }
  if (path == KernelPath::portable) unit = simd::PORTABLE;
  const VectorKernels* vector = unit == simd::PORTABLE ? nullptr : &vector_kernels(unit);
  const int64_t lbsq = int64_t{lblock} * lblock;
  real* karg = tile.karg;
  if (vector != nullptr) {
    // In the tile's lane layout (stat/steps.h), whole groups of pairs.
    const int64_t nbt = (stride - LANEPAD) / lblock;
    vector_exponents(*vector, comp + int64_t{ndim} * stride, nbt + LANEPAD, karg, i, j, n, lblock, ndim, hk2);
    const int64_t terms = (n + vector->lanes - 1) / vector->lanes * vector->lanes * lbsq;
    if (!A::exp_batch(karg, tile.kval, terms, unit).ok()) {
      // The batch's first refusal is in the lane layout's order; the
      // reference names the first in the written order.
      return pairwise<A>(comp, stride, tile.hblk, i, j, n, lblock, ndim, hk2);
    }
    vector_chains(*vector, tile.kval, tile.hblk, n, lbsq);
    return {};
  }
  for (int64_t t = 0; t < n; ++t) {
    exponents<A>(comp, stride, karg + t * lbsq, i * lblock, j * lblock, lblock, ndim, hk2);
    advance_pairs(i, j);
  }
  // The batch checks its arguments in index order, which is the written
  // order of the terms, so its first refusal is the reference's.
  const ExpCheck check = A::exp_batch(karg, tile.kval, n * lbsq, unit);
  if (!check.ok()) return check;
  chains<A>(tile.kval, tile.hblk, n, lbsq);
  return check;
}

int64_t tile_lanes(KernelPath path, int64_t unit) {
  if (path != KernelPath::batched || unit == simd::PORTABLE) return 1;
  return vector_kernels(unit).lanes;
}

template ExpCheck tile_hblk<ClassicArithmetic>(KernelPath, int64_t, const float*, Tile<float>, int64_t, int64_t,
                                               int64_t, int64_t, int32_t, int32_t, double);
template ExpCheck tile_hblk<DoubleArithmetic>(KernelPath, int64_t, const double*, Tile<double>, int64_t, int64_t,
                                              int64_t, int64_t, int32_t, int32_t, double);

}  // namespace velm4::detail

namespace velm4 {

std::string vector_units() {
  std::string s;
  for (const int64_t u : simd::compiled()) {
    if (!s.empty()) s += ' ';
    s += simd::name(u);
  }
  return s + "; in use: " + simd::name(simd::chosen());
}

std::string vector_units_error() { return simd::choice_error(); }

}  // namespace velm4
