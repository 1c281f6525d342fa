#include "stat/twosample.h"

#include "common/trail.h"

STATSTATE ST;

namespace {
// The length of each series as the driver draws it. A constant of its own,
// not taken from the driver: both lengths are set again in every
// replication because BLOCKSUMS reuses NOBS1 and NOBS2 for the block counts.
constexpr int32_t NOBS = 100;
}  // namespace

void TWOSAMPLE() {
  ROUTINE routine("TWOSAMPLE");
  ST.NOBS1 = NOBS;
  ST.NOBS2 = NOBS;
  STANDARDIZE();
  BLOCKSUMS();
  QSTAT();
}
