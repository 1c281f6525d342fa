#pragma once

#include <cstdint>

#include "common/array.h"

// The two-sample statistic of one replication: the series, the run
// parameters it reads, its working values and its results, all in static
// storage and recomputed from zero by every TWOSAMPLE.
//
// Every real is a float; each field below is stored rounded to float at the
// point where its routine assigns it, and nothing else is kept between the
// steps.
struct STATSTATE {
  // Run parameters, set once by the driver.
  int32_t NTAU;    // delay between successive components of a delay vector
  int32_t NDIM;    // embedding dimension: components per delay vector
  int32_t LBLOCK;  // consecutive delay vectors per block
  float BANDW;     // kernel bandwidth
  // Series lengths, set by TWOSAMPLE; BLOCKSUMS overwrites them with the
  // numbers of delay vectors and then with the block counts NB1 and NB2,
  // which QSTAT reads from here.
  int32_t NOBS1;
  int32_t NOBS2;
  ARRAY<float, 500> X{"X"};
  ARRAY<float, 500> Y{"Y"};
  // Per-block sums of HBLK (BLOCKSUMS), divided and centred by QSTAT.
  ARRAY<float, 1000> PHI{"PHI"};

  // STANDARDIZE: pooled sums, mean, mean square and scale of both series.
  int32_t NPOOL;  // NOBS1 + NOBS2
  float XSUM, XSQSUM;
  float XMEAN, XMSQ;
  float VFAC;    // NPOOL / (NPOOL - 1)
  float W;       // 3 x pooled variance (divisor NPOOL)
  float XSCALE;  // 2 x sqrt(W): the width of a uniform with that variance
  float D;       // deviation of the current value from XMEAN

  // BLOCKSUMS: block structure and accumulations by pair type.
  int32_t NBT;   // NB1 + NB2, the total number of blocks
  int32_t LBSQ;  // LBLOCK x LBLOCK, kernel values per block pair
  float HKERN;   // kernel scale, 2 x BANDW
  float HSUM, HSQSUM;  // sum of HBLK and of HBLK x HBLK over all pairs
  // Kernel evaluation of the current block pair (BLOCKPAIR).
  float HBLK;   // kernel average of the pair
  float DIFF;   // difference of one component
  float DIST2;  // squared distance of two delay vectors
  float KARG;   // exponent of the kernel
  float KVAL;   // kernel value

  // QSTAT: means, spread of the block sums, variance estimate.
  int32_t NPAIR;          // number of block pairs
  int32_t NXX, NYY, NXY;  // pair counts (X-X and Y-Y counted twice) of the three means
  int32_t P;              // 2 (NBT - 1)^2 (NBT - 2), numerator of VARFAC
  float HBAR, HSQBAR;     // means of HBLK and of HBLK x HBLK
  float PHIBAR, PHIVAR;   // mean and mean squared deviation of the divided PHI
  float PHITERM;          // PHI term of the variance estimate
  float VARFAC;           // scaling factor of the variance estimate
  float VARQ;             // the variance estimate of Q

  // Results. QXX, QYY and QXY are sums of HBLK by pair type when
  // BLOCKSUMS ends and means when QSTAT ends.
  float QXX, QYY, QXY, Q, SIGMA;
};
extern STATSTATE ST;

// The statistic of one replication: sets NOBS1 = NOBS2 = 100, then
// STANDARDIZE, BLOCKSUMS, QSTAT. Leaves QXX, QYY, QXY, Q and SIGMA.
void TWOSAMPLE();

// Standardises X(1..NOBS1) and Y(1..NOBS2) in place with their pooled mean
// and scale.
void STANDARDIZE();

// Embeds the standardised series in delay vectors, forms the kernel average
// HBLK of every pair of distinct blocks and accumulates QXX, QYY, QXY (as
// sums), PHI(1..NBT), HSUM and HSQSUM. Leaves NB1, NB2 in NOBS1, NOBS2.
void BLOCKSUMS();

// The kernel average HBLK of blocks I and J (0 <= J < I < NBT) of the pooled
// delay vectors, left in ST.HBLK. A step of BLOCKSUMS (it reads NB1 from
// NOBS1, HKERN and LBSQ as BLOCKSUMS has set them) and not on the routine
// trail of its own: a failure inside it is reported in BLOCKSUMS.
void BLOCKPAIR(int32_t I, int32_t J);

// Turns the accumulations of BLOCKSUMS into the means QXX, QYY, QXY, the
// statistic Q and SIGMA, the root of its variance estimate VARQ.
void QSTAT();
