#include "common/fl.h"
#include "common/math_model.h"
#include "common/trail.h"
#include "stat/twosample.h"

void STANDARDIZE() {
  ROUTINE routine("STANDARDIZE");

  // One running sum and one running sum of squares over both series, all of
  // X before any of Y, each rounded to float after every term. The square
  // enters the sum unrounded: only the accumulated value is stored.
  ST.XSUM = 0.0f;
  ST.XSQSUM = 0.0f;
  for (int32_t I = 1; I <= ST.NOBS1; ++I) {
    ST.XSUM = fl(double(ST.XSUM) + double(ST.X(I)));
    ST.XSQSUM = fl(double(ST.X(I)) * double(ST.X(I)) + double(ST.XSQSUM));
  }
  for (int32_t I = 1; I <= ST.NOBS2; ++I) {
    ST.XSUM = fl(double(ST.XSUM) + double(ST.Y(I)));
    ST.XSQSUM = fl(double(ST.Y(I)) * double(ST.Y(I)) + double(ST.XSQSUM));
  }

  // Mean, mean square and the small-sample factor, each stored as a float;
  // the integers enter the quotients exactly.
  ST.NPOOL = ST.NOBS1 + ST.NOBS2;
  ST.XMEAN = fl(double(ST.XSUM) / double(ST.NPOOL));
  ST.XMSQ = fl(double(ST.XSQSUM) / double(ST.NPOOL));
  ST.VFAC = fl(double(ST.NPOOL) / double(ST.NPOOL - 1));

  // W is formed from the stored (rounded) mean and mean square, with the
  // square and the difference kept in double; only W itself is stored.
  // The root of W is not rounded before the doubling: XSCALE is the one
  // stored value.
  ST.W = fl(3.0 * (double(ST.XMSQ) - double(ST.XMEAN) * double(ST.XMEAN)));
  ST.XSCALE = fl(2.0 * SQRT(double(ST.W)));

  // The root of VFAC is the same unrounded double for every value, so it is
  // taken once. It multiplies the deviation (it does not divide it), and
  // the product is formed before the division by XSCALE. The deviation D is
  // stored, so it is rounded to float before it is scaled. VFAC > 0 or
  // VFAC = -0 for any integer NPOOL, so taking the root here rather than
  // inside the loops can never stop the run where the loops would not.
  const double ROOTVFAC = SQRT(double(ST.VFAC));
  for (int32_t I = 1; I <= ST.NOBS1; ++I) {
    ST.D = fl(double(ST.X(I)) - double(ST.XMEAN));
    ST.X(I) = fl((ROOTVFAC * double(ST.D)) / double(ST.XSCALE));
  }
  for (int32_t I = 1; I <= ST.NOBS2; ++I) {
    ST.D = fl(double(ST.Y(I)) - double(ST.XMEAN));
    ST.Y(I) = fl((ROOTVFAC * double(ST.D)) / double(ST.XSCALE));
  }
}
