// The series rank 0 hands the other ranks of a test: they arrive whole, and
// a message that is cut short, too long or announces more values than it
// holds is refused without a read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/values_message.h"

namespace velm4::cli {
namespace {

TEST(ValuesMessage, TwoSeriesArriveWhole) {
  const std::vector<std::vector<double>> series = {{}, {1.5}, {-0.0, 1e300, 3.25, 7}};
  for (const auto& x : series) {
    for (const auto& y : series) {
      std::vector<double> gx{9}, gy{9};
      ASSERT_TRUE(read_values_message(values_message(x, y), gx, gy));
      EXPECT_EQ(gx, x);
      EXPECT_EQ(gy, y);
    }
  }
}

TEST(ValuesMessage, AnyOtherLengthIsRefused) {
  const std::string m = values_message({1, 2, 3}, {4, 5});
  std::vector<double> x, y;
  for (size_t n = 0; n < m.size(); ++n) EXPECT_FALSE(read_values_message(m.substr(0, n), x, y)) << n << " bytes";
  EXPECT_FALSE(read_values_message(m + '\0', x, y));
  // A length past anything the message holds (it would have been read far
  // beyond its end).
  for (const uint64_t n : {uint64_t{4}, uint64_t{1} << 61, ~uint64_t{0}}) {
    std::string big = m;
    std::memcpy(big.data(), &n, sizeof n);
    EXPECT_FALSE(read_values_message(big, x, y)) << n;
  }
}

}  // namespace
}  // namespace velm4::cli
