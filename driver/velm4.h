#pragma once

#include <cstdint>

#include "common/array.h"

// The main program's state: the replication counter, the exceedance count
// and the per-replication records, element k belonging to replication k.
struct DRIVERSTATE {
  float REPNUM;     // current replication number as a real: 1.0, 2.0, ...
  int32_t TRIPS;    // replications still to run, the current one included
  int32_t ISEED;    // seed of the current replication
  float S;          // standardised statistic of the current replication
  int32_t NEXCEED;  // replications so far with S > 3.0
  ARRAY<float, 10000> QXXREP{"QXXREP"};
  ARRAY<float, 10000> QYYREP{"QYYREP"};
  ARRAY<float, 10000> QXYREP{"QXYREP"};
  ARRAY<float, 10000> QREP{"QREP"};
  ARRAY<float, 10000> SIGREP{"SIGREP"};
  ARRAY<float, 10000> SREP{"SREP"};
};
extern DRIVERSTATE DR;

// Means and variances over the replications, left by REPSUMMARY.
struct SUMMARYSTATE {
  float QMEAN, QXXMEAN, QYYMEAN, QXYMEAN, SMEAN, SIGMEAN;
  float QVAR, QXXVAR, QYYVAR, QXYVAR, SVAR, SIGVAR;
};
extern SUMMARYSTATE SUM;

// The number of replications: the loop's trip count and both summary passes.
inline constexpr int32_t NREP = 1000;

// One replication of the study at the current REPNUM: seed, draw, statistic,
// records, exceedance count (no output).
void REPLICATE();

// Reduces the records of replications 1..NREP to means and variances.
void REPSUMMARY();

// The whole study, from opening the report to the stop; never returns.
[[noreturn]] void VELM4();
