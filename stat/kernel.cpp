// The kernel averages of a tile of block pairs.
//
// The meaning is that of the pairwise reference, pair by pair: for each
// vector pair in the written order, DIFF = fl(u - v) per component,
// DIST2 = fl(DIFF^2 + DIST2), KARG = fl(-(DIST2 / HKERN^2)),
// KVAL = fl(exp(KARG)), and HBLK = fl(KVAL / LBSQ + HBLK) after every term.
// The batched paths round every one of those values exactly as written; what
// changes is only the order in which independent values are computed: the
// exponents of the whole tile first, then its kernel values in one batch,
// then the HBLK chains of its pairs side by side. Each chain still adds its
// own terms in its own order, so every HBLK is bit for bit the same.
#include <cmath>

#include "numeric/fl.h"
#include "stat/kernel.h"
#include "stat/steps.h"

namespace velm4::detail {
namespace {

// The exponents of one block pair in plain C++, one value at a time.
void exponents(const float* comp, int64_t stride, float* row, int64_t k0, int64_t l0, int32_t lblock,
               int32_t ndim, double hk2) {
  for (int32_t k = 0; k < lblock; ++k) {
    for (int32_t l = 0; l < lblock; ++l) {
      float dist2 = 0.0f;
      for (int32_t m = 0; m < ndim; ++m) {
        const float diff = fl(double(comp[m * stride + k0 + k]) - double(comp[m * stride + l0 + l]));
        dist2 = fl(double(diff) * double(diff) + double(dist2));
      }
      row[k * lblock + l] = fl(-(double(dist2) / hk2));
    }
  }
}

void chains(const float* kvals, float* hblk, int64_t npair, int32_t lbsq) {
  for (int64_t p = 0; p < npair; ++p) {
    const float* kval = kvals + p * lbsq;
    float h = 0.0f;
    for (int32_t s = 0; s < lbsq; ++s) h = fl(double(kval[s]) / double(lbsq) + double(h));
    hblk[p] = h;
  }
}

// BLOCKPAIR, the reference: every kernel value as it comes, its exponential
// checked before the next one is formed.
ExpCheck pairwise(const float* comp, int64_t stride, float* hblk, int64_t i, int64_t j, int64_t n,
                  int32_t lblock, int32_t ndim, double hk2) {
  const int32_t lbsq = lblock * lblock;
  for (int64_t t = 0; t < n; ++t) {
    float h = 0.0f;
    for (int64_t k = i * lblock; k < (i + 1) * lblock; ++k) {
      for (int64_t l = j * lblock; l < (j + 1) * lblock; ++l) {
        float dist2 = 0.0f;
        for (int32_t m = 0; m < ndim; ++m) {
          const float diff = fl(double(comp[m * stride + k]) - double(comp[m * stride + l]));
          dist2 = fl(double(diff) * double(diff) + double(dist2));
        }
        const float karg = fl(-(double(dist2) / hk2));
        const double e = std::exp(double(karg));
        if (const ExpFault f = exp_fault(double(karg), e); f != ExpFault::none) {
          const int64_t term = (k - i * lblock) * lblock + (l - j * lblock);
          return {t * lbsq + term, f};
        }
        h = fl(double(fl(e)) / double(lbsq) + double(h));
      }
    }
    hblk[t] = h;
    if (++j == i) {
      ++i;
      j = 0;
    }
  }
  return {};
}

}  // namespace

ExpCheck tile_hblk(Workspace& ws, int64_t stride, int64_t i, int64_t j, int64_t n, int32_t lblock,
                   int32_t ndim, double hk2) {
  const float* comp = ws.comp.data();
  if (ws.path == KernelPath::pairwise) {
    return pairwise(comp, stride, ws.hblk.data(), i, j, n, lblock, ndim, hk2);
  }
  const bool vector = ws.path == KernelPath::batched && have_avx2();
  const int32_t lbsq = lblock * lblock;
  float* karg = ws.karg.data();
  for (int64_t t = 0; t < n; ++t) {
    float* row = karg + t * lbsq;
    if (vector) {
      exponents_avx2(comp, stride, row, i * lblock, j * lblock, lblock, ndim, hk2);
    } else {
      exponents(comp, stride, row, i * lblock, j * lblock, lblock, ndim, hk2);
    }
    if (++j == i) {
      ++i;
      j = 0;
    }
  }
  // The batch checks its arguments in index order, which is the written
  // order of the terms, so its first refusal is the reference's.
  const ExpCheck check = kexp_batch(karg, ws.kval.data(), n * lbsq);
  if (!check.ok()) return check;
  if (vector) {
    chains_avx2(ws.kval.data(), ws.hblk.data(), n, lbsq);
  } else {
    chains(ws.kval.data(), ws.hblk.data(), n, lbsq);
  }
  return check;
}

}  // namespace velm4::detail
