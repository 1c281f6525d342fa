// The whole statistic of one replication: the half-step series, and the
// replications the driver runs, drawn from the real generator.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "random/rn.h"
#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

// Would change every result if an element beyond the series or beyond
// PHI(NBT) were read.
constexpr float kSentinel = -12345.5f;

void checksentinels() {
  for (int32_t i = 101; i <= 500; ++i) {
    ASSERT_EQ(bits(ST.X(i)), bits(kSentinel)) << "X(" << i << ")";
    ASSERT_EQ(bits(ST.Y(i)), bits(kSentinel)) << "Y(" << i << ")";
  }
  for (int32_t b = 19; b <= 1000; ++b) ASSERT_EQ(bits(ST.PHI(b)), bits(kSentinel)) << "PHI(" << b << ")";
}

TEST(TwoSample, HalfStepSeries) {
  FILLALL(kSentinel);
  SETPARAMS();
  HALFSTEP();
  TWOSAMPLE();
  const float S = fl(double(ST.Q) / double(ST.SIGMA));

  EXPECT_EQ(ST.NOBS1, 9);
  EXPECT_EQ(ST.NOBS2, 9);
  EXPECT_EQ(bits(ST.QXX), bits(ST.QYY));
  const KNOWN cases[] = {
      {"QXX", ST.QXX, 0x3F3247FB, "0.69641"}, {"QYY", ST.QYY, 0x3F3247FB, "0.69641"},
      {"QXY", ST.QXY, 0x3F3AC6A4, "0.72959"}, {"Q", ST.Q, 0xBD87EA90, "-0.06637"},
      {"SIGMA", ST.SIGMA, 0x3D97E363, "0.07416"}, {"S", S, 0xBF65147E, "-0.895"},
  };
  EXPECTKNOWN(cases);
  checksentinels();
}

TEST(TwoSample, ReplicationsFromTheGenerator) {
  // Replication k draws both series from seed 12345 + k. The known values
  // are printed with 7 digits, which leave up to four floats to choose from
  // here (0.6320359 names 0x3F21CD1A and 0x3F21CD1B): the exact bits are
  // asserted, and each is checked to print as the known value.
  struct Value {
    const char* name;
    uint32_t expected;
    const char* printed;
  };
  struct Case {
    int32_t seed;
    std::vector<Value> values;
  };
  const Case cases[] = {
      {12346,
       {{"QXX", 0x3F205167, "0.6262421"},
        {"QYY", 0x3F24025A, "0.6406609"},
        {"QXY", 0x3F21CD1A, "0.6320359"},
        {"Q", 0x3B398D00, "0.00283128"},
        {"SIGMA", 0x3BF1612D, "0.007366321"},
        {"S", 0x3EC4CA25, "0.3843547"}}},
      {12347, {{"S", 0xBF6E8A00, "-0.9317932"}}},
      {13345, {{"S", 0xBEEFA630, "-0.4680648"}}},
      // Again after other replications: nothing carries over.
      {12346, {{"S", 0x3EC4CA25, "0.3843547"}}},
  };
  SETPARAMS();
  for (const Case& c : cases) {
    FILLALL(kSentinel);
    RNSEED(c.seed);
    RNFILL(100, ST.X);
    RNFILL(100, ST.Y);
    TWOSAMPLE();
    const float S = fl(double(ST.Q) / double(ST.SIGMA));
    const std::map<std::string, float> got = {
        {"QXX", ST.QXX}, {"QYY", ST.QYY}, {"QXY", ST.QXY}, {"Q", ST.Q}, {"SIGMA", ST.SIGMA}, {"S", S}};
    for (const Value& v : c.values) {
      EXPECT_EQ(bits(got.at(v.name)), v.expected) << c.seed << " " << v.name;
      EXPECT_TRUE(PRINTSAS(got.at(v.name), v.printed)) << c.seed << " " << v.name;
    }
    checksentinels();
  }
}

}  // namespace
