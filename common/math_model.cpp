/*
 * Wraps the library's square root and exponential so that a domain error or an overflow stops the
 * run through matherror.
 */
#include "common/math_model.h"

#include <cmath>

#include "common/stop.h"

namespace {
[[noreturn]] void matherror(const char* number, const char* what) {
  ERRTEXT("\nrun-time error ");
  ERRTEXT(number);
  ERRTEXT(": MATH\n- ");
  ERRTEXT(what);
  ERRTEXT(" error\n");
  FATALSTOP(STATUS_MATH);
}
}  // namespace

double SQRT(double v) {
  // "!(v >= 0)" catches the NaNs as well as the negatives; -0 >= 0 holds.
  if (!(v >= 0.0)) matherror("M6201", "sqrt: DOMAIN");
  return std::sqrt(v);
}

double EXP(double v) {
  if (std::isnan(v)) matherror("M6201", "exp: DOMAIN");
  const double r = std::exp(v);
  // Infinite arguments pass: +Inf gives +Inf and -Inf gives 0, while a finite 710 overflows and
  // stops.
  if (std::isinf(r) && std::isfinite(v)) matherror("M6203", "exp: OVERFLOW");
  return r;
}
