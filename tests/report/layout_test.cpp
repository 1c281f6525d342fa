// The closing block stops at the first standard deviation whose variance is
// not a number, leaving the records before it whole in the report.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "common/trail.h"
#include "report/layout.h"
#include "report/unit.h"

namespace {

class LayoutDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string pattern = (std::filesystem::temp_directory_path() / "velm4-layout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    SCRATCH = pattern;
    std::filesystem::create_directory(SCRATCH + "/VODAV");
  }
  void TearDown() override { std::filesystem::remove_all(SCRATCH); }

  std::string REPORT() const {
    std::ifstream in(SCRATCH + "/VODAV/VODAV.OUT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The closing block as the driver writes it, with S's variance given.
  void CLOSE(float svar) const {
    if (::chdir(SCRATCH.c_str()) != 0) std::_Exit(99);
    ROUTINE routine("VELM4");
    OPENREPORT();
    CLOSINGBLOCK({0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, svar},
                 {0.5f, 0.25f}, 0);
    STOPRUN();
  }

  std::string SCRATCH;
};

TEST_F(LayoutDeathTest, NanVarianceStopsAtTheStandardDeviationOfS) {
  EXPECT_EXIT(CLOSE(std::numeric_limits<float>::quiet_NaN()), testing::ExitedWithCode(3),
              testing::StrEq("\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"
                             "Traceback of active routines, innermost first:\n  VELM4\n"));
  // Records 1 to 6 of the closing block, and nothing of record 7.
  EXPECT_EQ(REPORT(),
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
  EXPECT_THAT(REPORT(), testing::HasSubstr(
                            "  S = (Q/SIGMA) =   0.5000000      SQRT(S) = Infinity      \r\n"));
  EXPECT_THAT(REPORT(), testing::HasSubstr("\r\n  0.500000 Infinity \r\n"));
}

}  // namespace
