#include <bit>
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/math_model.h"
#include "common/stop.h"
#include "common/trail.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MathModel, SqrtAndExpInsideTheirDomains) {
  EXPECT_EQ(SQRT(4.0), 2.0);
  EXPECT_EQ(std::bit_cast<uint64_t>(SQRT(-0.0)), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(SQRT(0.0), 0.0);
  EXPECT_EQ(SQRT(kInf), kInf);
  EXPECT_EQ(EXP(0.0), 1.0);
  EXPECT_EQ(EXP(-kInf), 0.0);
  EXPECT_EQ(EXP(-746.0), 0.0);                   // underflow: zero, no diagnostic
  EXPECT_GT(EXP(-740.0), 0.0);                   // a denormal
  EXPECT_LT(EXP(-740.0), std::numeric_limits<double>::min());
  EXPECT_EQ(EXP(709.0), std::exp(709.0));
}

struct MathErrorCase {
  const char* what;
  double (*f)(double);
  double arg;
  const char* lines;
};

const std::string kTrace =
    "Traceback of active routines, innermost first:\n"
    "  QSTAT\n"
    "  VELM4\n";

TEST(MathModelDeathTest, DomainAndOverflowStopWithStatus3) {
  const MathErrorCase cases[] = {
      {"sqrt of -1", SQRT, -1.0, "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"},
      {"sqrt of the smallest negative", SQRT, -std::numeric_limits<double>::denorm_min(),
       "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"},
      {"sqrt of -Inf", SQRT, -kInf, "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"},
      {"sqrt of NaN", SQRT, std::nan(""), "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"},
      {"exp of NaN", EXP, std::nan(""), "\nrun-time error M6201: MATH\n- exp: DOMAIN error\n"},
      {"exp of 710", EXP, 710.0, "\nrun-time error M6203: MATH\n- exp: OVERFLOW error\n"},
  };
  for (const MathErrorCase& c : cases) {
    EXPECT_EXIT(
        {
          ROUTINE outer("VELM4");
          ROUTINE inner("QSTAT");
          c.f(c.arg);
        },
        testing::ExitedWithCode(STATUS_MATH), testing::StrEq(std::string(c.lines) + kTrace))
        << c.what;
  }
}

}  // namespace
