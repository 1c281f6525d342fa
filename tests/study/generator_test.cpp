// The generator: check values of seeded streams, the recurrence against a
// 64-bit reference, the conversion of states, and how fills continue a
// stream and copies fork it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/fl.h"
#include "tests/support.h"
#include "velm4/generator.h"

namespace velm4 {
namespace {

using namespace testing_support;

// n counts the draws after the seed: 1..100 land in X and 101..200 in Y,
// as in one replication; beyond 200 only the state is known. A zero state
// or bit pattern means "not given".
struct Point {
  int32_t n;
  int32_t state;
  uint32_t bits;
};
struct StreamCase {
  int32_t seed;
  std::vector<Point> points;
};

TEST(Generator, SeededStreamsGiveTheCheckValues) {
  const StreamCase cases[] = {
      {12346,
       {{1, 207499222, 0x3DC5E2FD},
        {2, 2073465073, 0x3F772D21},
        {3, 1510342042, 0x3F340BFA},
        {100, 991974008, 0x3EEC8149},
        {101, 1191600795, 0x3F0E0CC5},
        {102, 0, 0x3F6867A4},
        {200, 1533170485, 0x3F36C4A6}}},
      {13345, {{1, 0, 0x3DD5E628}, {2, 0, 0x3EBE5A4F}, {3, 0, 0x3F0D9306}}},
      // The published check of the minimal standard generator.
      {1, {{1, 16807, 0}, {2, 282475249, 0}, {3, 1622650073, 0}, {10000, 1043618065, 0}}},
      {2147483646, {{1, 2147466840, 0x3F7FFF7C}}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    Generator g(c.seed);
    EXPECT_EQ(g.state(), c.seed);
    std::vector<float> x(100), y(100);
    g.fill(x);
    const int32_t after_x = g.state();
    g.fill(y);
    const int32_t after_y = g.state();

    // Walk the recurrence alone beside the fills: the fills must be exactly
    // the deviates of the successive states, every one strictly inside (0, 1).
    const int32_t last = std::max(200, c.points.back().n);
    size_t next = 0;
    int32_t s = c.seed;
    for (int32_t n = 1; n <= last; ++n) {
      s = Generator::step(s);
      float drawn = 0.0f;
      if (n <= 200) {
        drawn = n <= 100 ? x[size_t(n - 1)] : y[size_t(n - 101)];
        ASSERT_EQ(bits(drawn), bits(Generator::deviate(s))) << "draw " << n;
        ASSERT_TRUE(drawn > 0.0f && drawn < 1.0f) << "draw " << n;
      }
      if (n == 100) {
        EXPECT_EQ(after_x, s);
      }
      if (n == 200) {
        EXPECT_EQ(after_y, s);
      }
      if (next < c.points.size() && c.points[next].n == n) {
        const Point& p = c.points[next++];
        if (p.state != 0) {
          EXPECT_EQ(s, p.state) << "state of draw " << n;
        }
        if (p.bits != 0) {
          ASSERT_LE(n, 200);
          EXPECT_EQ(bits(drawn), p.bits) << "deviate of draw " << n;
        }
      }
    }
    EXPECT_EQ(next, c.points.size()) << "points must be listed in ascending order";
  }
}

TEST(Generator, SchrageAgreesWithA64BitReference) {
  const auto reference = [](int32_t s) {
    return static_cast<int32_t>((int64_t{16807} * s) % int64_t{2147483647});
  };
  // Around the quotient, where lo wraps and t changes sign, and the ends.
  std::vector<int32_t> states = {1,          2,          127772,     127773,     127774,
                                 255546,     255547,     2147480810, 2147480811, 2147480812,
                                 2147483645, 2147483646, 1043618065, 16807,      282475249};
  for (int64_t s = 1; s < 2147483647; s += 10007) states.push_back(static_cast<int32_t>(s));
  for (int32_t s : states) {
    const int32_t t = Generator::step(s);
    ASSERT_EQ(t, reference(s)) << "state " << s;
    ASSERT_TRUE(t >= 1 && t <= 2147483646) << "state " << s;
  }
}

TEST(Generator, ScaleIsJustBelowTwoToTheMinus31AndNoStateReachesOne) {
  // The scale is 2^-31 shrunk by one relative step of single precision:
  // the first float whose product with the largest state stays below 1.
  float scale = 0x1p-31f;
  do scale = fl(double(scale) * (1.0 - double(0x1p-24f)));
  while (!(double(scale) * 0x1p31 < 1.0));
  EXPECT_EQ(bits(Generator::SCALE), bits(scale));
  EXPECT_EQ(bits(Generator::SCALE), 0x2FFFFFFFu);
  struct Case {
    int32_t state;
    uint32_t bits;
  };
  const Case cases[] = {
      {1, 0x2FFFFFFF},
      {2147483646, 0x3F7FFFFF},  // a plain 2^-31 would give 1.0 here
      {1073741824, 0x3EFFFFFF},  // 2^30: exactly 0.5 * (1 - 2^-24)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(Generator::deviate(c.state)), c.bits) << "state " << c.state;
  }
}

TEST(Generator, FillsContinueTheStreamAndCopiesFork) {
  Generator whole(12346);
  std::vector<float> z(200);
  whole.fill(z);

  Generator g(12346);
  std::vector<float> a(1), b(99), c(100);
  g.fill(a);
  Generator fork = g;  // a copy continues from the same point, on its own
  g.fill(b);
  g.fill(c);
  EXPECT_EQ(g.state(), whole.state());
  EXPECT_EQ(bits(a[0]), bits(z[0]));
  for (size_t i = 0; i < 99; ++i) ASSERT_EQ(bits(b[i]), bits(z[1 + i])) << i;
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(bits(c[i]), bits(z[100 + i])) << i;
  EXPECT_EQ(bits(fork.uniform()), bits(z[1]));
  std::vector<float> none;
  g.fill(none);  // an empty fill draws nothing
  EXPECT_EQ(g.state(), whole.state());
}

}  // namespace
}  // namespace velm4
