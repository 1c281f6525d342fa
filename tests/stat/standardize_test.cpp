// Pooled standardisation: the small-sample factor, the worked half-step
// series value by value, and the order of the pooled sums.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stat/steps.h"
#include "tests/support.h"

namespace velm4 {
namespace {

using namespace testing_support;

TEST(Standardize, HalfStepSeries) {
  const std::vector<float> x = half_step();
  std::vector<float> xs(100), ys(100);
  const Result<detail::Pooled<ClassicArithmetic>> r = detail::standardize<ClassicArithmetic, float>(x, x, xs, ys);
  ASSERT_TRUE(r.ok());
  const detail::Pooled<ClassicArithmetic>& p = *r;
  EXPECT_EQ(bits(p.vfac), 0x3F80A4AAu);
  // The root enters unrounded: 1.0025094 is the double root; as a float it
  // would be 1.00250947.
  EXPECT_TRUE(prints_as(std::sqrt(double(p.vfac)), "1.0025094"));
  EXPECT_EQ(bits(fl(std::sqrt(double(p.vfac)))), 0x3F80523Bu);
  EXPECT_EQ(p.xmean, 0.5f);
  // Exact values, each checked against the rounded value it is known by.
  const Known cases[] = {
      {"XMSQ", p.xmsq, 0x3EAAA994, "0.333325"},
      {"W", p.w, 0x3E7FF978, "0.2499751"},
      {"XSCALE", p.xscale, 0x3F7FFCBC, "0.9999502"},
      {"X(1)", xs[0], 0xBEFE16B2, "-0.496267"},
      {"X(50)", xs[49], 0xBBA44259, "-0.0050128"},
      {"X(51)", xs[50], 0x3BA44259, "+0.0050128"},
      {"X(100)", xs[99], 0x3EFE16B2, "+0.496267"},
  };
  expect_known(cases);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(bits(ys[i]), bits(xs[i])) << i;
}

TEST(Standardize, FactorMultipliesTheDeviation) {
  // A standardised series standardised again keeps its mean near 0 and
  // comes out with the scale sqrt(200 / 199), not 1: the factor multiplies.
  const std::vector<float> x = half_step();
  std::vector<float> xs(100), ys(100), xs2(100), ys2(100);
  ASSERT_TRUE((detail::standardize<ClassicArithmetic, float>(x, x, xs, ys).ok()));
  const Result<detail::Pooled<ClassicArithmetic>> again = detail::standardize<ClassicArithmetic, float>(xs, ys, xs2, ys2);
  ASSERT_TRUE(again.ok());
  EXPECT_LT(std::fabs(again->xmean), 1e-7f);
  EXPECT_NEAR(again->xscale, 1.00251, 1e-5);
}

TEST(Standardize, AllOfXEntersTheSumsBeforeY) {
  // Values whose float sums depend on the order of the terms: X holds the
  // small ones, Y one large value first. Summing Y first would absorb the
  // small terms into the large one.
  std::vector<float> x(100, 0x1p-30f), y(100, 0.0f);
  y[0] = 1.0f;
  std::vector<float> xs(100), ys(100);
  const Result<detail::Pooled<ClassicArithmetic>> r = detail::standardize<ClassicArithmetic, float>(x, y, xs, ys);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->xsum, fl(1.0 + 100 * 0x1p-30));
}

TEST(Standardize, UnequalLengthsPoolBoth) {
  // 3 values of 0 and 1 value of 4: mean 1, mean square 4, W = 3 (4 - 1).
  const std::vector<float> x = {0.0f, 0.0f, 0.0f}, y = {4.0f};
  std::vector<float> xs(3), ys(1);
  const Result<detail::Pooled<ClassicArithmetic>> r = detail::standardize<ClassicArithmetic, float>(x, y, xs, ys);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->xmean, 1.0f);
  EXPECT_EQ(r->w, 9.0f);
  EXPECT_EQ(r->vfac, fl(4.0 / 3.0));
}

TEST(Standardize, ANaNGivesTheRootsDomainErrorInStandardize) {
  std::vector<float> x(100, 0.25f), y(100, 0.75f);
  y[36] = std::nanf("");
  std::vector<float> xs(100), ys(100);
  const Result<detail::Pooled<ClassicArithmetic>> r = detail::standardize<ClassicArithmetic, float>(x, y, xs, ys);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::sqrt_domain);
  EXPECT_EQ(r.error().trail, std::vector<std::string>{"STANDARDIZE"});
}

}  // namespace
}  // namespace velm4
