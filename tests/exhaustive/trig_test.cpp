// The features' sine, cosine and logarithm against MPFR: a million
// arguments over the range the features meet (and the quadrant edges up to
// 2^23 pi/2), and the logarithm over every binade the normal frequencies
// draw from.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <vector>

#include "numeric/splitmix.h"
#include "numeric/trig.h"

namespace velm4 {
namespace {

double mpfr_of(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t v;
  mpfr_init2(v, 200);
  mpfr_set_d(v, x, MPFR_RNDN);
  f(v, v, MPFR_RNDN);
  const double r = mpfr_get_d(v, MPFR_RNDN);
  mpfr_clear(v);
  return r;
}

TEST(TrigExhaustive, SineAndCosineWithinFourUnitsOfTheirRange) {
  SplitMix g{7};
  std::vector<double> t;
  for (int i = 0; i < 1000000; ++i) {
    const double u = double(g.next() >> 11) * 0x1p-53 - 0.5;
    const double scale = i % 4 == 0 ? 8.0 : i % 4 == 1 ? 500.0 : i % 4 == 2 ? 1e5 : 0x1p23 * 3.14;
    t.push_back(u * scale);
  }
  std::vector<double> s(t.size()), c(t.size());
  sincos_batch(t.data(), s.data(), c.data(), int64_t(t.size()));
  double worst = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    worst = std::max(worst, std::fabs(s[i] - mpfr_of(t[i], mpfr_sin)));
    worst = std::max(worst, std::fabs(c[i] - mpfr_of(t[i], mpfr_cos)));
  }
  // Absolute error: a feature is a cosine of size up to 1.
  EXPECT_LE(worst, 4 * 0x1p-53) << worst;
}

TEST(TrigExhaustive, LogarithmWithinTwoUnitsInTheLastPlace) {
  SplitMix g{8};
  double worst = 0;
  for (int i = 0; i < 1000000; ++i) {
    // The polar method's s in (0, 1), and beyond.
    const double u = double((g.next() >> 11) | 1) * 0x1p-53;
    const double x = i % 2 == 0 ? u : std::ldexp(u, int(g.below(200)) - 100);
    const double want = mpfr_of(x, mpfr_log);
    const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
    if (want != 0) worst = std::max(worst, std::fabs(log_of(x) - want) / ulp);
  }
  EXPECT_LE(worst, 2.0) << worst;
}

}  // namespace
}  // namespace velm4
