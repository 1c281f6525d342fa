#include "common/fl.h"
#include "common/int_trunc.h"
#include "driver/velm4.h"
#include "random/rn.h"
#include "stat/twosample.h"


void REPLICATE() {
  // The sum is formed in double and truncated, never rounded to float; for
  // replications 1..1000 it is exact, so replication k draws from seed
  // 12345 + k and depends on nothing but that seed.
  DR.ISEED = INT(double(DR.REPNUM) + 12345.0);
  RNSEED(DR.ISEED);
  RNFILL(100, ST.X);
  RNFILL(100, ST.Y);

  TWOSAMPLE();

  // The index is taken afresh from REPNUM for every access, so a counter
  // that ever went astray would hit the records' bounds check.
  DR.QXXREP(INT(DR.REPNUM)) = ST.QXX;
  DR.QYYREP(INT(DR.REPNUM)) = ST.QYY;
  DR.QXYREP(INT(DR.REPNUM)) = ST.QXY;
  DR.QREP(INT(DR.REPNUM)) = ST.Q;
  DR.SIGREP(INT(DR.REPNUM)) = ST.SIGMA;
  DR.SREP(INT(DR.REPNUM)) = fl(double(ST.Q) / double(ST.SIGMA));
  DR.S = fl(double(ST.Q) / double(ST.SIGMA));

  // Strict and ordered: 3.0 itself does not count, a NaN never does, +Inf does.
  if (double(DR.S) > 3.0) DR.NEXCEED = DR.NEXCEED + 1;
}
