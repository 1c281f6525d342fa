#pragma once

#include <cstdint>

// The records the study writes, in the order the run issues them: the
// header block and replication records on the report file, the progress
// records on the console, the closing block on the report file.

void HEADERBLOCK(int32_t NTAU, int32_t NDIM, int32_t LBLOCK, float BANDW);
void PROGRESSRECORD(float REPNUM);
void REPLICATIONRECORD(float S, float REPNUM);

// A quantity's mean and variance over the replications.
struct MEANVAR {
  float MEAN;
  float VAR;
};

// The standard deviations shown are fl(sqrt(VAR)), taken as each record is
// written: a NaN variance stops the run at the first record that needs it.
void CLOSINGBLOCK(MEANVAR Q, MEANVAR QXX, MEANVAR QYY, MEANVAR QXY, MEANVAR S, MEANVAR SIGMA,
                  int32_t NEXCEED);
