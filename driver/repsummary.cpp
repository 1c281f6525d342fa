#include "common/fl.h"
#include "common/int_trunc.h"
#include "common/trail.h"
#include "driver/velm4.h"


namespace {
// The divisors are constants of their own, equal to NREP and NREP - 1 but
// not derived from the trip count.
constexpr float MEANDIV = 1000.0f;
constexpr float VARDIV = 999.0f;

// The squared deviation is added unrounded; only the running sum is stored.
float addsq(float v, float m, float sum) {
  return fl((double(v) - double(m)) * (double(v) - double(m)) + double(sum));
}
}  // namespace

void REPSUMMARY() {
  ROUTINE routine("REPSUMMARY");

  SUM.QMEAN = SUM.QXXMEAN = SUM.QYYMEAN = SUM.QXYMEAN = SUM.SMEAN = SUM.SIGMEAN = 0.0f;
  // Both passes count like the replication loop: REPNUM from 1.0 by 1.0,
  // NREP trips, the index INT(REPNUM) checked at every access.
  DR.REPNUM = 1.0f;
  for (int32_t trips = NREP; trips > 0; --trips) {
    SUM.QMEAN = fl(double(SUM.QMEAN) + double(DR.QREP(INT(DR.REPNUM))));
    SUM.QXXMEAN = fl(double(SUM.QXXMEAN) + double(DR.QXXREP(INT(DR.REPNUM))));
    SUM.QYYMEAN = fl(double(SUM.QYYMEAN) + double(DR.QYYREP(INT(DR.REPNUM))));
    SUM.QXYMEAN = fl(double(SUM.QXYMEAN) + double(DR.QXYREP(INT(DR.REPNUM))));
    SUM.SMEAN = fl(double(SUM.SMEAN) + double(DR.SREP(INT(DR.REPNUM))));
    SUM.SIGMEAN = fl(double(SUM.SIGMEAN) + double(DR.SIGREP(INT(DR.REPNUM))));
    DR.REPNUM = fl(double(DR.REPNUM) + 1.0);
  }
  SUM.QMEAN = fl(double(SUM.QMEAN) / double(MEANDIV));
  SUM.QXXMEAN = fl(double(SUM.QXXMEAN) / double(MEANDIV));
  SUM.QYYMEAN = fl(double(SUM.QYYMEAN) / double(MEANDIV));
  SUM.QXYMEAN = fl(double(SUM.QXYMEAN) / double(MEANDIV));
  SUM.SMEAN = fl(double(SUM.SMEAN) / double(MEANDIV));
  SUM.SIGMEAN = fl(double(SUM.SIGMEAN) / double(MEANDIV));

  SUM.QVAR = SUM.QXXVAR = SUM.QYYVAR = SUM.QXYVAR = SUM.SVAR = SUM.SIGVAR = 0.0f;
  DR.REPNUM = 1.0f;
  for (int32_t trips = NREP; trips > 0; --trips) {
    SUM.QVAR = addsq(DR.QREP(INT(DR.REPNUM)), SUM.QMEAN, SUM.QVAR);
    SUM.QXXVAR = addsq(DR.QXXREP(INT(DR.REPNUM)), SUM.QXXMEAN, SUM.QXXVAR);
    SUM.QYYVAR = addsq(DR.QYYREP(INT(DR.REPNUM)), SUM.QYYMEAN, SUM.QYYVAR);
    SUM.QXYVAR = addsq(DR.QXYREP(INT(DR.REPNUM)), SUM.QXYMEAN, SUM.QXYVAR);
    SUM.SVAR = addsq(DR.SREP(INT(DR.REPNUM)), SUM.SMEAN, SUM.SVAR);
    SUM.SIGVAR = addsq(DR.SIGREP(INT(DR.REPNUM)), SUM.SIGMEAN, SUM.SIGVAR);
    DR.REPNUM = fl(double(DR.REPNUM) + 1.0);
  }
  SUM.QVAR = fl(double(SUM.QVAR) / double(VARDIV));
  SUM.QXXVAR = fl(double(SUM.QXXVAR) / double(VARDIV));
  SUM.QYYVAR = fl(double(SUM.QYYVAR) / double(VARDIV));
  SUM.QXYVAR = fl(double(SUM.QXYVAR) / double(VARDIV));
  SUM.SVAR = fl(double(SUM.SVAR) / double(VARDIV));
  SUM.SIGVAR = fl(double(SUM.SIGVAR) / double(VARDIV));
}
