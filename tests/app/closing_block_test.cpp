// The closing block stops at the first standard deviation whose variance is
// not a number, leaving the records before it whole in the report, with
// the classic diagnostic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "tests/app/units_fixture.h"
#include "velm4/report.h"

namespace {

class ClosingBlockDeathTest : public UnitFixture {
 protected:
  // The closing block as the classic program writes it, with S's variance
  // given.
  void close(float svar) const {
    enter();
    open_report();
    velm4::classic::UnitSink sink(units(), UNIT_REPORT);
    velm4::Summary sum;
    sum.q = sum.qxx = sum.qyy = sum.qxy = sum.sigma = {0.5f, 0.25f};
    sum.s = {0.5f, svar};
    check(velm4::closing_block(sink, sum));
    stop_run();
  }
};

TEST_F(ClosingBlockDeathTest, NanVarianceStopsAtTheStandardDeviationOfS) {
  EXPECT_EXIT(close(std::numeric_limits<float>::quiet_NaN()), testing::ExitedWithCode(3),
              testing::StrEq("\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"
                             "Traceback of active routines, innermost first:\n  VELM4\n"));
  // Records 1 to 6 of the closing block, and nothing of record 7.
  EXPECT_EQ(slurp(report()),
            " \r\n"
            "  Q =   0.5000000      SQRT(Q) =   0.5000000    \r\n"
            "  QXX =   0.5000000      SQRT(QXX) =   0.5000000    \r\n"
            "  QYY =   0.5000000      SQRT(QYY) =   0.5000000    \r\n"
            "  QXY =   0.5000000      SQRT(QXY) =   0.5000000    \r\n"
            " \r\n");
}

TEST_F(ClosingBlockDeathTest, InfiniteVarianceShowsAnInfiniteStandardDeviation) {
  EXPECT_EXIT(close(std::numeric_limits<float>::infinity()), testing::ExitedWithCode(0),
              testing::StrEq(""));
  EXPECT_THAT(slurp(report()), testing::HasSubstr(
                                   "  S = (Q/SIGMA) =   0.5000000      SQRT(S) = Infinity      \r\n"));
  EXPECT_THAT(slurp(report()), testing::HasSubstr("\r\n  0.500000 Infinity \r\n"));
}

}  // namespace
