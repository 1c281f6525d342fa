#pragma once

#include <cstdint>

// The kernel averages HBLK of all block pairs of one replication at once.
//
// The meaning is that of BLOCKPAIR, pair by pair: for each vector pair in
// the written order, DIFF = fl(u - v) per component, DIST2 = fl(DIFF^2 +
// DIST2), KARG = fl(-(DIST2 / HKERN^2)), KVAL = fl(exp(KARG)), and HBLK =
// fl(KVAL / LBSQ + HBLK) after every term. Every one of those values is
// rounded exactly as written; what changes is only the order in which
// independent values are computed: all the exponents first, then all the
// kernel values in one batch, then the HBLK chains of all pairs side by
// side, one term of every pair after another. Each chain still adds its
// own terms in its own order, so every HBLK is bit for bit the same.

enum class KERNELPATH : uint8_t {
  BATCHED,          // all pairs at once, in AVX2 where present (the default)
  BATCHEDPORTABLE,  // all pairs at once, in plain C++ on any processor
  PAIRWISE,         // one kernel value at a time, in the written order: the reference
};

struct KERNELSTATE {
  KERNELPATH PATH;
};
extern KERNELSTATE KERNEL;

// Computes HBLK of every block pair, pair p being the p-th (from 0) in the
// order I = 1..NBT-1, J = 0..I-1, from the standardised series and the
// counts BLOCKSUMS has set. Returns false, having done nothing, when the
// replication is larger than the batch's fixed workspace; BLOCKSUMS then
// takes the pairwise path.
bool BATCHHBLK();

// HBLK of pair p after BATCHHBLK.
float BATCHEDHBLK(int32_t p);
