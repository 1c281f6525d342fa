#pragma once

#include <cstdint>

// The batched kernel's workspace for one replication, in static storage
// (shared by its portable and its AVX2 form). The run uses 180 pooled
// vectors of 3 components, 153 pairs and 15300 kernel values.
struct BATCHWORK {
  static constexpr int32_t MAXDIM = 8;
  static constexpr int32_t MAXVEC = 1024;
  static constexpr int32_t MAXLBLOCK = 32;
  static constexpr int32_t MAXPAIR = 1024;
  static constexpr int32_t MAXTERM = 20480;
  static constexpr int32_t CHAINGROUP = 16;  // HBLK chains advanced together
  // Component M of pooled vector K: COMP[M][K], with room for the four
  // lanes the AVX2 exponents read from the last vector on.
  alignas(32) float COMP[MAXDIM][MAXVEC + 4];
  // Term s of pair p at [p * LBSQ + s], with room for the rows past the
  // last pair that a group of chains reads, and for the lanes the AVX2
  // exponents write past the last term.
  alignas(32) float KARG[MAXTERM];
  alignas(32) float KVAL[MAXTERM];
  alignas(32) float HBLK[MAXPAIR + CHAINGROUP];
};
extern BATCHWORK BW;

// The exponents of one block pair: the LBSQ terms of the pair's row, term
// s = (K - K0) * LBLOCK + (L - L0), from the components in BW.COMP.
void EXPONENTSAVX2(float* row, int32_t K0, int32_t L0, int32_t lblock, int32_t ndim, double hk2);

// BW.HBLK[p] for p < npair from the kernel values in BW.KVAL.
void CHAINSAVX2(int32_t npair, int32_t lbsq);
