#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/array.h"
#include "common/stop.h"
#include "common/trail.h"

namespace {

ARRAY<float, 500> A("X");

TEST(Array, IndexedFromOneWithinBounds) {
  A(1) = 1.5f;
  A(500) = 2.5f;
  EXPECT_EQ(A(1), 1.5f);
  EXPECT_EQ(A(500), 2.5f);
  ARRAYREF<float> r = A;
  EXPECT_EQ(r(500), 2.5f);
  EXPECT_EQ(A.range(1, 500)[499], 2.5f);
}

void touch(int32_t i) {
  ROUTINE routine("QSTAT");
  A(i) = 0.0f;
}

struct BoundsCase {
  int32_t index;
  const char* line;
};

TEST(ArrayDeathTest, IndexOutsideBoundsStopsWithNameIndexBoundsAndTraceback) {
  const BoundsCase cases[] = {
      {0, "velm4: array bounds exceeded: index 0 of X is outside its bounds 1 to 500\n"},
      {501, "velm4: array bounds exceeded: index 501 of X is outside its bounds 1 to 500\n"},
      {-2147483647 - 1,
       "velm4: array bounds exceeded: index -2147483648 of X is outside its bounds 1 to 500\n"},
  };
  for (const BoundsCase& c : cases) {
    const std::string expected = std::string(c.line) +
                                 "Traceback of active routines, innermost first:\n"
                                 "  QSTAT\n"
                                 "  TWOSAMPLE\n";
    EXPECT_EXIT(
        {
          ROUTINE outer("TWOSAMPLE");
          touch(c.index);
        },
        testing::ExitedWithCode(STATUS_BOUNDS), testing::StrEq(expected));
  }
}

TEST(ArrayDeathTest, ViewAndRangeAreCheckedToo) {
  ARRAYREF<float> r = A;
  EXPECT_EXIT(r(501), testing::ExitedWithCode(STATUS_BOUNDS),
              testing::HasSubstr("index 501 of X is outside its bounds 1 to 500\n"));
  EXPECT_EXIT(A.range(490, 501), testing::ExitedWithCode(STATUS_BOUNDS),
              testing::HasSubstr("index 501 of X"));
}

}  // namespace
