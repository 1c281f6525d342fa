// Pooled standardisation: the small-sample factor, the worked half-step
// series value by value, and that nothing beyond the two series' lengths is
// read or written.
#include <gtest/gtest.h>

#include <cmath>

#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

constexpr float kSentinel = 1000.0f;  // would move the mean if it were read

TEST(Standardize, HalfStepSeries) {
  FILLALL(kSentinel);
  HALFSTEP();
  ST.NOBS1 = 100;
  ST.NOBS2 = 100;
  STANDARDIZE();

  EXPECT_EQ(ST.NPOOL, 200);
  EXPECT_EQ(bits(ST.VFAC), 0x3F80A4AAu);
  // The root enters unrounded: 1.0025094 is the double root; as a float it
  // would be 1.00250947.
  EXPECT_TRUE(PRINTSAS(std::sqrt(double(ST.VFAC)), "1.0025094"));
  EXPECT_EQ(bits(fl(std::sqrt(double(ST.VFAC)))), 0x3F80523Bu);
  EXPECT_EQ(ST.XMEAN, 0.5f);

  // Exact values, each checked against the rounded value it is known by.
  const KNOWN cases[] = {
      {"XMSQ", ST.XMSQ, 0x3EAAA994, "0.333325"},
      {"W", ST.W, 0x3E7FF978, "0.2499751"},
      {"XSCALE", ST.XSCALE, 0x3F7FFCBC, "0.9999502"},
      {"X(1)", ST.X(1), 0xBEFE16B2, "-0.496267"},
      {"X(50)", ST.X(50), 0xBBA44259, "-0.0050128"},
      {"X(51)", ST.X(51), 0x3BA44259, "+0.0050128"},
      {"X(100)", ST.X(100), 0x3EFE16B2, "+0.496267"},
  };
  EXPECTKNOWN(cases);

  for (int32_t i = 1; i <= 100; ++i) EXPECT_EQ(bits(ST.Y(i)), bits(ST.X(i))) << i;
  for (int32_t i = 101; i <= 500; ++i) {
    ASSERT_EQ(ST.X(i), kSentinel) << i;
    ASSERT_EQ(ST.Y(i), kSentinel) << i;
  }
}

TEST(Standardize, FactorMultipliesTheDeviation) {
  // A standardised series standardised again keeps its mean near 0 and
  // comes out with the scale sqrt(200 / 199), not 1: the factor multiplies.
  HALFSTEP();
  ST.NOBS1 = 100;
  ST.NOBS2 = 100;
  STANDARDIZE();
  STANDARDIZE();
  EXPECT_LT(std::fabs(ST.XMEAN), 1e-7f);
  EXPECT_NEAR(ST.XSCALE, 1.00251, 1e-5);
}

TEST(Standardize, AllOfXEntersTheSumsBeforeY) {
  // Values whose float sums depend on the order of the terms: X holds the
  // small ones, Y one large value first. Summing Y first would absorb the
  // small terms into the large one.
  FILLALL(0.0f);
  for (int32_t i = 1; i <= 100; ++i) ST.X(i) = 0x1p-30f;
  ST.Y(1) = 1.0f;
  ST.NOBS1 = 100;
  ST.NOBS2 = 100;
  STANDARDIZE();
  EXPECT_EQ(ST.XSUM, fl(1.0 + 100 * 0x1p-30));
}

}  // namespace
