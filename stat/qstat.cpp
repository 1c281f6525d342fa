#include "common/fl.h"
#include "common/int_trunc.h"
#include "common/math_model.h"
#include "common/trail.h"
#include "stat/twosample.h"

void QSTAT() {
  ROUTINE routine("QSTAT");
  const int32_t NB1 = ST.NOBS1;
  const int32_t NB2 = ST.NOBS2;
  const int32_t NBT = ST.NBT;

  // The pair count is a real product truncated to an integer; it is exact
  // for any block count that fits the arrays.
  ST.NPAIR = INT(0.5 * double(NBT) * double(NBT - 1));
  ST.HBAR = fl(double(ST.HSUM) / double(ST.NPAIR));

  // Each block's sum is divided by NBT - 2 (not by the NBT - 1 pairs it
  // takes part in): that divisor makes the variance estimate below the mean
  // square of the doubly centred block averages. Each quotient is stored.
  for (int32_t b = 1; b <= NBT; ++b) ST.PHI(b) = fl(double(ST.PHI(b)) / double(NBT - 2));

  // Mean of the divided sums: a float running sum, then one division.
  ST.PHIBAR = 0.0f;
  for (int32_t b = 1; b <= NBT; ++b) ST.PHIBAR = fl(double(ST.PHIBAR) + double(ST.PHI(b)));
  ST.PHIBAR = fl(double(ST.PHIBAR) / double(NBT));

  // The centred value is stored in PHI first, so it is the rounded value
  // that is squared; the square is added unrounded.
  ST.PHIVAR = 0.0f;
  for (int32_t b = 1; b <= NBT; ++b) {
    ST.PHI(b) = fl(double(ST.PHI(b)) - double(ST.PHIBAR));
    ST.PHIVAR = fl(double(ST.PHI(b)) * double(ST.PHI(b)) + double(ST.PHIVAR));
  }
  ST.PHIVAR = fl(double(ST.PHIVAR) / double(NBT));

  ST.HSQBAR = fl(double(ST.HSQSUM) / double(ST.NPAIR));

  // X-X and Y-Y sums hold each unordered pair once, hence the factor 2
  // against the ordered counts; the doubling is not rounded before the
  // division.
  ST.NXX = (NB1 - 1) * NB1;
  ST.NYY = (NB2 - 1) * NB2;
  ST.NXY = NB1 * NB2;
  ST.QXX = fl((double(ST.QXX) * 2.0) / double(ST.NXX));
  ST.QYY = fl((double(ST.QYY) * 2.0) / double(ST.NYY));
  ST.QXY = fl(double(ST.QXY) / double(ST.NXY));

  // Q from the stored means, the sum and the product kept in double.
  ST.Q = fl((double(ST.QXX) + double(ST.QYY)) - double(ST.QXY) * 2.0);

  // One rounding each, at the end, in left-to-right order.
  ST.PHITERM = fl(((double(NBT - 2) * 2.0 * double(ST.PHIVAR)) / double(NBT - 1)));
  ST.VARQ = fl((double(ST.HSQBAR) - double(ST.HBAR) * double(ST.HBAR)) - double(ST.PHITERM));

  // The integer numerator, then five divisions each stored as a float: the
  // factor is 0.11893003, one unit in the last place below its exact value.
  ST.P = (2 * NBT - 2) * (NBT - 1) * (NBT - 2);
  ST.VARFAC = fl(double(ST.P));
  ST.VARFAC = fl(double(ST.VARFAC) / double(NBT - 3));
  ST.VARFAC = fl(double(ST.VARFAC) / double(NB1));
  ST.VARFAC = fl(double(ST.VARFAC) / double(NB2));
  ST.VARFAC = fl(double(ST.VARFAC) / double(NB1 - 1));
  ST.VARFAC = fl(double(ST.VARFAC) / double(NB2 - 1));
  ST.VARQ = fl(double(ST.VARQ) * double(ST.VARFAC));

  // VARQ is a difference and may come out negative through rounding; the
  // root then stops the run, as the arithmetic model has it. Nothing here
  // guards against that.
  ST.SIGMA = fl(SQRT(double(ST.VARQ)));
}
