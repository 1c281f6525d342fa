/*
 * Runs the study in order: parameters, report header, replications, summary, closing block, stop.
 */
#include "driver/velm4.h"

#include "common/fl.h"
#include "common/trail.h"
#include "report/layout.h"
#include "report/unit.h"
#include "stat/twosample.h"

void VELM4() {
  ROUTINE routine("VELM4");

  ST.NTAU = 1;
  ST.NDIM = 3;
  ST.LBLOCK = 10;
  ST.BANDW = 0.5f;

  OPENREPORT();
  HEADERBLOCK(ST.NTAU, ST.NDIM, ST.LBLOCK, ST.BANDW);

  DR.NEXCEED = 0;
  DR.TRIPS = NREP;
  DR.REPNUM = 1.0f;
  // TRIPS alone ends the loop; REPNUM, which REPLICATE turns into seed and record index, leaves it
  // at 1001.0.
  while (DR.TRIPS > 0) {
    PROGRESSRECORD(DR.REPNUM);
    REPLICATE();
    REPLICATIONRECORD(DR.S, DR.REPNUM);
    DR.REPNUM = fl(double(DR.REPNUM) + 1.0);
    DR.TRIPS = DR.TRIPS - 1;
  }

  // Must follow the loop: it reads all NREP records and reuses DR.REPNUM as its own counter.
  REPSUMMARY();
  CLOSINGBLOCK({SUM.QMEAN, SUM.QVAR}, {SUM.QXXMEAN, SUM.QXXVAR}, {SUM.QYYMEAN, SUM.QYYVAR},
               {SUM.QXYMEAN, SUM.QXYVAR}, {SUM.SMEAN, SUM.SVAR}, {SUM.SIGMEAN, SUM.SIGVAR},
               DR.NEXCEED);
  STOPRUN();
}
