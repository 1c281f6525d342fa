#pragma once

#include <cstdint>

#include "common/array.h"

// The two-sample statistic of one replication: the series, the run
// parameters it reads, its working values and its results, all in static
// storage and recomputed from zero by every TWOSAMPLE.
struct STATSTATE {
  // Run parameters, set once by the driver.
  int32_t NTAU;
  int32_t NDIM;
  int32_t LBLOCK;
  float BANDW;
  // Series lengths, later overwritten with the block counts NB1 and NB2.
  int32_t NOBS1;
  int32_t NOBS2;
  ARRAY<float, 500> X{"X"};
  ARRAY<float, 500> Y{"Y"};
  ARRAY<float, 1000> PHI{"PHI"};
  // Results.
  float QXX, QYY, QXY, Q, SIGMA;
};
extern STATSTATE ST;

void TWOSAMPLE();
