#include "common/fl.h"
#include "common/int_trunc.h"
#include "common/trail.h"
#include "driver/velm4.h"

namespace {
// The divisors are constants of their own, equal to NREP and NREP - 1 but
// not derived from the trip count.
constexpr float MEANDIV = 1000.0f;
constexpr float VARDIV = 999.0f;

// Each quantity: its record, its mean and its variance. The six are
// independent of one another; only the order within each running sum
// (ascending replications) matters.
struct QUANTITY {
  ARRAY<float, 10000>& REC;
  float& MEAN;
  float& VAR;
};

QUANTITY QUANTITIES[] = {
    {DR.QREP, SUM.QMEAN, SUM.QVAR},       {DR.QXXREP, SUM.QXXMEAN, SUM.QXXVAR},
    {DR.QYYREP, SUM.QYYMEAN, SUM.QYYVAR}, {DR.QXYREP, SUM.QXYMEAN, SUM.QXYVAR},
    {DR.SREP, SUM.SMEAN, SUM.SVAR},       {DR.SIGREP, SUM.SIGMEAN, SUM.SIGVAR},
};
}  // namespace

void REPSUMMARY() {
  ROUTINE routine("REPSUMMARY");

  // Both passes count like the replication loop: REPNUM from 1.0 by 1.0,
  // NREP trips, the index INT(REPNUM) taken and checked at every access.
  for (QUANTITY& q : QUANTITIES) q.MEAN = 0.0f;
  DR.REPNUM = 1.0f;
  for (int32_t trips = NREP; trips > 0; --trips) {
    // Each running sum is rounded to float after every addition.
    for (QUANTITY& q : QUANTITIES) q.MEAN = fl(double(q.MEAN) + double(q.REC(INT(DR.REPNUM))));
    DR.REPNUM = fl(double(DR.REPNUM) + 1.0);
  }
  for (QUANTITY& q : QUANTITIES) q.MEAN = fl(double(q.MEAN) / double(MEANDIV));

  for (QUANTITY& q : QUANTITIES) q.VAR = 0.0f;
  DR.REPNUM = 1.0f;
  for (int32_t trips = NREP; trips > 0; --trips) {
    for (QUANTITY& q : QUANTITIES) {
      // The deviation and its square stay unrounded; only the sum is stored.
      const double v = double(q.REC(INT(DR.REPNUM)));
      q.VAR = fl((v - double(q.MEAN)) * (v - double(q.MEAN)) + double(q.VAR));
    }
    DR.REPNUM = fl(double(DR.REPNUM) + 1.0);
  }
  for (QUANTITY& q : QUANTITIES) q.VAR = fl(double(q.VAR) / double(VARDIV));
}
