#include "stat/blockkernel.h"

#include "common/fl.h"
#include "stat/blockkernel_work.h"
#include "stat/kexp.h"
#include "stat/twosample.h"

#ifndef VELM4_DEFAULT_KERNEL
#define VELM4_DEFAULT_KERNEL BATCHED
#endif

KERNELSTATE KERNEL = {KERNELPATH::VELM4_DEFAULT_KERNEL};
BATCHWORK BW;

namespace {

// The portable form of the batched kernel: plain loops, one value at a
// time, each expression exactly as in the pairwise path.
void exponents(float* row, int32_t K0, int32_t L0, int32_t lblock, int32_t ndim, double hk2) {
  for (int32_t k = 0; k < lblock; ++k) {
    for (int32_t l = 0; l < lblock; ++l) {
      float dist2 = 0.0f;
      for (int32_t M = 0; M < ndim; ++M) {
        const float diff = fl(double(BW.COMP[M][K0 + k]) - double(BW.COMP[M][L0 + l]));
        dist2 = fl(double(diff) * double(diff) + double(dist2));
      }
      row[k * lblock + l] = fl(-(double(dist2) / hk2));
    }
  }
}

void chains(int32_t npair, int32_t lbsq) {
  for (int32_t p = 0; p < npair; ++p) {
    const float* kval = BW.KVAL + p * lbsq;
    float hblk = 0.0f;
    for (int32_t s = 0; s < lbsq; ++s) hblk = fl(double(kval[s]) / double(lbsq) + double(hblk));
    BW.HBLK[p] = hblk;
  }
}

bool avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
#else
  return false;
#endif
}

}  // namespace

bool BATCHHBLK() {
  const int32_t NB1 = ST.NOBS1;
  const int32_t NBT = ST.NBT;
  const int32_t LB = ST.LBLOCK;
  const int32_t NV = NBT * LB;
  const int32_t NPAIR = NBT * (NBT - 1) / 2;
  if (ST.NDIM < 1 || ST.NDIM > BATCHWORK::MAXDIM || LB < 1 || LB > BATCHWORK::MAXLBLOCK ||
      NV > BATCHWORK::MAXVEC || NPAIR < 1 || NPAIR > BATCHWORK::MAXPAIR ||
      (NPAIR + BATCHWORK::CHAINGROUP) * ST.LBSQ > BATCHWORK::MAXTERM) {
    return false;
  }

  // The pooled vectors, component by component: the X vectors in blocks
  // first, then those of Y from its vector 0 on. Every element is read
  // through the bound-checked series, as the pairwise path reads it.
  const int32_t OFFSET = NB1 * LB;
  for (int32_t M = 0; M < ST.NDIM; ++M) {
    for (int32_t K = 0; K < NV; ++K) {
      BW.COMP[M][K] = K < OFFSET ? ST.X(K + 1 + M * ST.NTAU) : ST.Y(K - OFFSET + 1 + M * ST.NTAU);
    }
  }

  const bool vector = KERNEL.PATH == KERNELPATH::BATCHED && avx2();
  const double hk2 = double(ST.HKERN) * double(ST.HKERN);
  int32_t p = 0;
  for (int32_t I = 1; I <= NBT - 1; ++I) {
    for (int32_t J = 0; J <= I - 1; ++J) {
      float* row = BW.KARG + p * ST.LBSQ;
      if (vector) {
        EXPONENTSAVX2(row, I * LB, J * LB, LB, ST.NDIM, hk2);
      } else {
        exponents(row, I * LB, J * LB, LB, ST.NDIM, hk2);
      }
      ++p;
    }
  }
  KEXPBATCH(BW.KARG, BW.KVAL, NPAIR * ST.LBSQ);
  if (vector) {
    CHAINSAVX2(NPAIR, ST.LBSQ);
  } else {
    chains(NPAIR, ST.LBSQ);
  }
  return true;
}

float BATCHEDHBLK(int32_t p) { return BW.HBLK[p]; }
