// QSTAT on accumulations where every block pair average is 0.5: all the
// means are exact, the variance estimate vanishes exactly, and the
// variance factor shows its five roundings.
#include <gtest/gtest.h>

#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

TEST(Qstat, EveryBlockAverageOneHalf) {
  constexpr float kSentinel = -7.0f;
  FILLALL(kSentinel);
  ST.NOBS1 = 9;  // NB1
  ST.NOBS2 = 9;  // NB2
  ST.NBT = 18;
  ST.QXX = 18.0f;
  ST.QYY = 18.0f;
  ST.QXY = 40.5f;
  ST.HSUM = 76.5f;
  ST.HSQSUM = 38.25f;
  for (int32_t b = 1; b <= 18; ++b) ST.PHI(b) = 8.5f;
  QSTAT();

  EXPECT_EQ(ST.NPAIR, 153);
  EXPECT_EQ(ST.NXX, 72);
  EXPECT_EQ(ST.NYY, 72);
  EXPECT_EQ(ST.NXY, 81);
  EXPECT_EQ(ST.P, 9248);
  EXPECT_EQ(bits(ST.VARFAC), 0x3DF39197u);
  EXPECT_TRUE(PRINTSAS(ST.VARFAC, "0.11893003"));

  struct Case {
    const char* name;
    float value;
    float expected;
  };
  const Case cases[] = {
      {"QXX", ST.QXX, 0.5f},       {"QYY", ST.QYY, 0.5f},       {"QXY", ST.QXY, 0.5f},
      {"Q", ST.Q, 0.0f},           {"HBAR", ST.HBAR, 0.5f},     {"HSQBAR", ST.HSQBAR, 0.25f},
      {"PHIBAR", ST.PHIBAR, 0.53125f}, {"PHIVAR", ST.PHIVAR, 0.0f}, {"PHITERM", ST.PHITERM, 0.0f},
      {"VARQ", ST.VARQ, 0.0f},     {"SIGMA", ST.SIGMA, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(bits(c.value), bits(c.expected)) << c.name;
  // PHI(1..18) divided and centred in place; nothing beyond touched.
  for (int32_t b = 1; b <= 18; ++b) EXPECT_EQ(bits(ST.PHI(b)), 0u) << b;
  for (int32_t b = 19; b <= 1000; ++b) ASSERT_EQ(ST.PHI(b), kSentinel) << b;
}

}  // namespace
