#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "numeric/fl.h"

namespace velm4 {
namespace {

struct FlCase {
  double in;
  uint32_t bits;
};

// Rounding to nearest with ties to even, including ties in the subnormal
// range and at the overflow threshold.
TEST(Fl, RoundsToNearestTiesToEven) {
  const double one_half_ulp = std::ldexp(1.0, -24);  // half an ulp of 1.0f
  const FlCase cases[] = {
      {1.0, 0x3F800000},
      {1.0 + one_half_ulp, 0x3F800000},                          // tie: down to even
      {1.0 + 3 * one_half_ulp, 0x3F800002},                      // tie: up to even
      {1.0 + one_half_ulp + std::ldexp(1.0, -52), 0x3F800001},   // just past the tie
      {0.1, 0x3DCCCCCD},
      {-0.1, 0xBDCCCCCD},
      {-0.0, 0x80000000},
      {std::ldexp(1.0, -150), 0x00000000},                       // tie at the smallest subnormal: to 0
      {std::ldexp(3.0, -150), 0x00000002},                       // tie between 1 and 2 subnormal ulps
      {std::ldexp(1.0, -149), 0x00000001},
      {double(std::numeric_limits<float>::max()), 0x7F7FFFFF},
      {double(std::numeric_limits<float>::max()) * (1 + std::ldexp(1.0, -25)), 0x7F7FFFFF},
      {std::ldexp(1.0, 128), 0x7F800000},                        // overflows to +Inf
      {std::numeric_limits<double>::infinity(), 0x7F800000},
  };
  for (const FlCase& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(fl(c.in)), c.bits) << "input " << c.in;
  }
  EXPECT_TRUE(std::isnan(fl(std::nan(""))));
}

struct IntCase {
  double in;
  int32_t out;
};

TEST(Trunc32, TruncatesTowardZeroAndGivesIndefiniteOutsideRange) {
  const IntCase cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.999, 0},
      {-0.999, 0},
      {2.5, 2},
      {-2.5, -2},
      {12346.0, 12346},
      {1.0 + 12345.0, 12346},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},   // truncates into range
      {2147483648.0, INT32_MIN},    // out of range
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MIN},
      {-std::numeric_limits<double>::infinity(), INT32_MIN},
      {std::nan(""), INT32_MIN},
      {-std::nan(""), INT32_MIN},
  };
  for (const IntCase& c : cases) EXPECT_EQ(trunc32(c.in), c.out) << "input " << c.in;
}

}  // namespace
}  // namespace velm4
