// The closing block stops at the first standard deviation whose variance is
// not a number, leaving the records before it whole in the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/trail.h"
#include "report/layout.h"
#include "report/unit.h"
#include "tests/report/unit_fixture.h"

namespace {

class LayoutDeathTest : public UnitFixture {
 protected:
  // The closing block as the driver writes it, with S's variance given.
  void CLOSE(float svar) const {
    ENTER();
    ROUTINE routine("VELM4");
    OPENREPORT();
    CLOSINGBLOCK({0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, svar},
                 {0.5f, 0.25f}, 0);
    STOPRUN();
  }
};

TEST_F(LayoutDeathTest, NanVarianceStopsAtTheStandardDeviationOfS) {
  EXPECT_EXIT(CLOSE(std::numeric_limits<float>::quiet_NaN()), testing::ExitedWithCode(3),
              testing::StrEq("\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"
                             "Traceback of active routines, innermost first:\n  VELM4\n"));
  // Records 1 to 6 of the closing block, and nothing of record 7.
  EXPECT_EQ(slurp(REPORT()),
            " \r\n"
            "  Q =   0.5000000      SQRT(Q) =   0.5000000    \r\n"
            "  QXX =   0.5000000      SQRT(QXX) =   0.5000000    \r\n"
            "  QYY =   0.5000000      SQRT(QYY) =   0.5000000    \r\n"
            "  QXY =   0.5000000      SQRT(QXY) =   0.5000000    \r\n"
            " \r\n");
}

TEST_F(LayoutDeathTest, InfiniteVarianceShowsAnInfiniteStandardDeviation) {
  EXPECT_EXIT(CLOSE(std::numeric_limits<float>::infinity()), testing::ExitedWithCode(0),
              testing::StrEq(""));
  EXPECT_THAT(slurp(REPORT()), testing::HasSubstr(
                            "  S = (Q/SIGMA) =   0.5000000      SQRT(S) = Infinity      \r\n"));
  EXPECT_THAT(slurp(REPORT()), testing::HasSubstr("\r\n  0.500000 Infinity \r\n"));
}

}  // namespace
