#include "common/fl.h"
#include "common/math_model.h"
#include "common/trail.h"
#include "stat/blockkernel.h"
#include "stat/twosample.h"

void BLOCKPAIR(int32_t I, int32_t J) {
  // Pooled vectors 0 .. NB1 x LBLOCK - 1 are those of X, the rest those of
  // Y from its vector 0 on: the offset is the number of X vectors in
  // blocks, not the number of X vectors. A block below NB1 lies in X, any
  // other in Y, which gives the pair types X-X, Y-X and Y-Y (I > J).
  const int32_t NB1 = ST.NOBS1;
  const int32_t OFFSET = NB1 * ST.LBLOCK;
  const ARRAY<float, 500>& U = I < NB1 ? ST.X : ST.Y;
  const int32_t UOFF = I < NB1 ? 0 : OFFSET;
  const ARRAY<float, 500>& V = J < NB1 ? ST.X : ST.Y;
  const int32_t VOFF = J < NB1 ? 0 : OFFSET;

  // Every intermediate below is stored, so each is rounded to float: the
  // component difference before it is squared, the squared distance after
  // each component (its square added unrounded), the exponent once after
  // the division and sign change, the kernel value, and the running
  // average after every one of the LBSQ terms. The loop order fixes the
  // order of the float sums and is part of the result.
  ST.HBLK = 0.0f;
  for (int32_t K = I * ST.LBLOCK; K <= (I + 1) * ST.LBLOCK - 1; ++K) {
    for (int32_t L = J * ST.LBLOCK; L <= (J + 1) * ST.LBLOCK - 1; ++L) {
      ST.DIST2 = 0.0f;
      for (int32_t M = 0; M <= ST.NDIM - 1; ++M) {
        ST.DIFF = fl(double(U(K - UOFF + 1 + M * ST.NTAU)) - double(V(L - VOFF + 1 + M * ST.NTAU)));
        ST.DIST2 = fl(double(ST.DIFF) * double(ST.DIFF) + double(ST.DIST2));
      }
      ST.KARG = fl(-(double(ST.DIST2) / (double(ST.HKERN) * double(ST.HKERN))));
      ST.KVAL = fl(EXP(double(ST.KARG)));
      // Each kernel value is divided by the integer LBSQ before it is added,
      // and the average is rounded after every term: 100 kernel values of 1
      // thus give 0.99999934, not 1.
      ST.HBLK = fl(double(ST.KVAL) / double(ST.LBSQ) + double(ST.HBLK));
    }
  }
}

void BLOCKSUMS() {
  ROUTINE routine("BLOCKSUMS");

  // NOBS1 and NOBS2 first become the numbers of delay vectors, then the
  // numbers of whole blocks (integer division truncates); the last few
  // vectors of each series belong to no block.
  ST.NOBS1 = ST.NOBS1 - (ST.NDIM - 1) * ST.NTAU;
  ST.NOBS1 = ST.NOBS1 / ST.LBLOCK;
  ST.NOBS2 = ST.NOBS2 - (ST.NDIM - 1) * ST.NTAU;
  ST.NOBS2 = ST.NOBS2 / ST.LBLOCK;
  const int32_t NB1 = ST.NOBS1;
  ST.NBT = ST.NOBS1 + ST.NOBS2;
  ST.LBSQ = ST.LBLOCK * ST.LBLOCK;
  ST.HKERN = fl(double(ST.BANDW) * 2.0);

  ST.QXX = 0.0f;
  ST.QYY = 0.0f;
  ST.QXY = 0.0f;
  ST.HSUM = 0.0f;
  ST.HSQSUM = 0.0f;
  for (int32_t b = 1; b <= ST.NBT; ++b) ST.PHI(b) = 0.0f;

  // The batched path computes every pair's HBLK up front, bit for bit as
  // BLOCKPAIR would; the sums below take them in the same pair order.
  const bool batched = KERNEL.PATH != KERNELPATH::PAIRWISE && BATCHHBLK();

  // Every unordered pair of distinct blocks once, I the higher block. Each
  // sum is rounded to float after every pair, in this loop order.
  int32_t pair = 0;
  for (int32_t I = 1; I <= ST.NBT - 1; ++I) {
    for (int32_t J = 0; J <= I - 1; ++J) {
      if (batched) {
        ST.HBLK = BATCHEDHBLK(pair);
      } else {
        BLOCKPAIR(I, J);
      }
      ++pair;
      if (I < NB1) {
        ST.QXX = fl(double(ST.QXX) + double(ST.HBLK));
      } else if (J < NB1) {
        ST.QXY = fl(double(ST.QXY) + double(ST.HBLK));
      } else {
        ST.QYY = fl(double(ST.QYY) + double(ST.HBLK));
      }
      // Both blocks' sums, then the square (added unrounded), then the sum.
      ST.PHI(I + 1) = fl(double(ST.HBLK) + double(ST.PHI(I + 1)));
      ST.PHI(J + 1) = fl(double(ST.HBLK) + double(ST.PHI(J + 1)));
      ST.HSQSUM = fl(double(ST.HBLK) * double(ST.HBLK) + double(ST.HSQSUM));
      ST.HSUM = fl(double(ST.HSUM) + double(ST.HBLK));
    }
  }
}
