// Series on which the statistic stops the run: it tests nothing itself, so
// the square root or the exponential of the arithmetic model stops it with
// status 3 and the trail of the routines active at that point.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <limits>
#include <string>

#include "common/stop.h"
#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

const std::string kSqrt = "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n";
const std::string kExp = "\nrun-time error M6201: MATH\n- exp: DOMAIN error\n";
const std::string kTrace = "Traceback of active routines, innermost first:\n";

// Alternating 0.3 and 0.6: with a period that divides the block length,
// every block holds the same vectors in the same order, so every HBLK is
// the same value, the exact variance estimate is 0, and the rounded
// difference comes out negative.
void alternating() {
  for (int32_t i = 1; i <= 100; ++i) {
    ST.X(i) = i % 2 == 1 ? 0.3f : 0.6f;
    ST.Y(i) = ST.X(i);
  }
}

// 200 equal values: W = 0, XSCALE = 0, every standardised value 0/0, and the
// first kernel argument is a NaN.
void allhalf() {
  for (int32_t i = 1; i <= 100; ++i) {
    ST.X(i) = 0.5f;
    ST.Y(i) = 0.5f;
  }
}

// A NaN deviate makes the pooled sums NaN, and W with them.
void nandeviate() {
  for (int32_t i = 1; i <= 100; ++i) {
    ST.X(i) = 0.25f;
    ST.Y(i) = 0.75f;
  }
  ST.Y(37) = std::numeric_limits<float>::quiet_NaN();
}

struct Case {
  const char* name;
  void (*fill)();
  std::string expected;
};

TEST(TwoSampleDeathTest, StopsInTheMathModel) {
  const Case cases[] = {
      {"negative VARQ", alternating, kSqrt + kTrace + "  QSTAT\n  TWOSAMPLE\n"},
      {"200 values 0.5", allhalf, kExp + kTrace + "  BLOCKSUMS\n  TWOSAMPLE\n"},
      {"NaN deviate", nandeviate, kSqrt + kTrace + "  STANDARDIZE\n  TWOSAMPLE\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          SETPARAMS();
          c.fill();
          TWOSAMPLE();
        },
        testing::ExitedWithCode(STATUS_MATH), testing::StrEq(c.expected))
        << c.name;
  }
}

}  // namespace
