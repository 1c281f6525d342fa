// The stream itself: check values of seeded streams, the recurrence against
// a 64-bit reference, the conversion of states, and how fills, reseeding,
// out-of-range seeds and clock seeds continue or restart it. These run in
// one process on purpose: each test fixes the state with a valid seed
// first, as the driver does, so none depends on what ran before.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/array.h"
#include "random/rn.h"

namespace {

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

ARRAY<float, 500> X("X");
ARRAY<float, 500> Y("Y");
ARRAY<float, 500> Z("Z");

bool sameRN(const RNSTATEBLOCK& a, const RNSTATEBLOCK& b) {
  return a.RNSTATE == b.RNSTATE && bits(a.RNSCALE) == bits(b.RNSCALE) && a.RNREADY == b.RNREADY &&
         a.RNSEEDED == b.RNSEEDED && a.RNFILLED == b.RNFILLED;
}

// n counts the draws after the seed: 1..100 land in X(1..100) and 101..200
// in Y(1..100), as in one replication; beyond 200 only the state is known.
// A zero state or bit pattern means "not given".
struct Point {
  int32_t n;
  int32_t state;
  uint32_t bits;
};
struct StreamCase {
  int32_t seed;
  std::vector<Point> points;
};

TEST(RnStream, SeededStreamsGiveTheCheckValues) {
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
    RNSEED(c.seed);
    EXPECT_EQ(RN.RNSTATE, c.seed);
    RNFILL(100, X);
    const int32_t afterX = RN.RNSTATE;
    RNFILL(100, Y);
    const int32_t afterY = RN.RNSTATE;

    // Walk the recurrence alone beside the fills: the fills must be exactly
    // RNDEV of the successive states, every deviate strictly inside (0, 1).
    const int32_t last = std::max(200, c.points.back().n);
    size_t next = 0;
    int32_t s = c.seed;
    for (int32_t n = 1; n <= last; ++n) {
      s = RNSTEP(s);
      std::optional<float> drawn;
      if (n <= 200) {
        drawn = n <= 100 ? X(n) : Y(n - 100);
        ASSERT_EQ(bits(*drawn), bits(RNDEV(s))) << "draw " << n;
        ASSERT_TRUE(*drawn > 0.0f && *drawn < 1.0f) << "draw " << n;
      }
      if (n == 100) {
        EXPECT_EQ(afterX, s);
      }
      if (n == 200) {
        EXPECT_EQ(afterY, s);
      }
      if (next < c.points.size() && c.points[next].n == n) {
        const Point& p = c.points[next++];
        if (p.state != 0) {
          EXPECT_EQ(s, p.state) << "state of draw " << n;
        }
        if (p.bits != 0) {
          ASSERT_TRUE(drawn.has_value());
          EXPECT_EQ(bits(*drawn), p.bits) << "deviate of draw " << n;
        }
      }
    }
    EXPECT_EQ(next, c.points.size()) << "points must be listed in ascending order";
  }
}

TEST(RnStep, SchrageAgreesWithA64BitReference) {
  const auto reference = [](int32_t s) {
    return static_cast<int32_t>((int64_t{16807} * s) % int64_t{2147483647});
  };
  // Around the quotient, where lo wraps and t changes sign, and the ends.
  std::vector<int32_t> states = {1,          2,          127772,     127773,     127774,
                                 255546,     255547,     2147480810, 2147480811, 2147480812,
                                 2147483645, 2147483646, 1043618065, 16807,      282475249};
  for (int64_t s = 1; s < 2147483647; s += 10007) states.push_back(static_cast<int32_t>(s));
  for (int32_t s : states) {
    const int32_t t = RNSTEP(s);
    ASSERT_EQ(t, reference(s)) << "state " << s;
    ASSERT_TRUE(t >= 1 && t <= 2147483646) << "state " << s;
  }
}

TEST(RnDev, ScaleIsJustBelowTwoToTheMinus31AndNoStateReachesOne) {
  RNINIT();
  EXPECT_TRUE(RN.RNREADY);
  EXPECT_EQ(bits(RN.RNSCALE), 0x2FFFFFFFu);
  struct Case {
    int32_t state;
    uint32_t bits;
  };
  const Case cases[] = {
      {1, 0x2FFFFFFF},
      {2147483646, 0x3F7FFFFF},  // a plain 2^-31 would give 1.0 here
      {1073741824, 0x3EFFFFFF},  // 2^30: exactly 0.5 * (1 - 2^-24)
  };
  for (const Case& c : cases) EXPECT_EQ(bits(RNDEV(c.state)), c.bits) << "state " << c.state;
}

TEST(RnFill, ChunksContinueAndReseedingRepeats) {
  RNSEED(12346);
  RNFILL(200, Z);
  const int32_t after200 = RN.RNSTATE;

  RNSEED(12346);
  RNFILL(100, X);
  RNFILL(100, Y);
  EXPECT_EQ(RN.RNSTATE, after200);
  for (int32_t i = 1; i <= 100; ++i) {
    ASSERT_EQ(bits(X(i)), bits(Z(i))) << "X(" << i << ")";
    ASSERT_EQ(bits(Y(i)), bits(Z(100 + i))) << "Y(" << i << ")";
  }

  // Short fills give the first values and write nothing past NR.
  for (int32_t nr = 1; nr <= 4; ++nr) {
    for (int32_t i = 1; i <= 6; ++i) X(i) = -1.0f;
    RNSEED(12346);
    RNFILL(nr, X);
    for (int32_t i = 1; i <= 6; ++i) {
      const uint32_t expected = i <= nr ? bits(Z(i)) : bits(-1.0f);
      EXPECT_EQ(bits(X(i)), expected) << "NR " << nr << ", X(" << i << ")";
    }
  }
}

TEST(RnSeed, OutOfRangeSeedLeavesTheStreamGoing) {
  RNSEED(12346);
  RNFILL(4, Z);
  for (int32_t bad : {2147483647, -5, -1, -2147483647 - 1}) {
    SCOPED_TRACE("seed " + std::to_string(bad));
    RNSEED(12346);
    RNFILL(3, X);
    const RNSTATEBLOCK before = RN;
    RNSEED(bad);
    EXPECT_TRUE(sameRN(RN, before));
    RNFILL(1, X);
    EXPECT_EQ(bits(X(1)), bits(Z(4)));
  }
}

TEST(RnSeed, ZeroTakesTheClockAndTheStreamFollowsIt) {
  RNSEED(12346);
  RNFILL(1, X);
  const RNSTATEBLOCK before = RN;
  // The clock may tick between the readings; RNSEED reads it in between.
  const int32_t c1 = RNCLOCK();
  RNSEED(0);
  const int32_t c2 = RNCLOCK();
  const int32_t s = RN.RNSTATE;
  EXPECT_TRUE(s == c1 || s == c2) << s << " is neither " << c1 << " nor " << c2;
  EXPECT_TRUE((s >= 2 && s <= 235960) || s == 123457) << s;
  EXPECT_EQ(RN.RNSEEDED, before.RNSEEDED);
  EXPECT_EQ(RN.RNREADY, before.RNREADY);
  EXPECT_EQ(RN.RNFILLED, before.RNFILLED);
  RNFILL(2, X);
  EXPECT_EQ(bits(X(1)), bits(RNDEV(RNSTEP(s))));
  EXPECT_EQ(bits(X(2)), bits(RNDEV(RNSTEP(RNSTEP(s)))));
}

// Restores TZ (or its absence) on leaving.
class TzGuard {
 public:
  TzGuard() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TzGuard() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(RnClock, ValueOfTheLocalTimeOfDay) {
  // A time zone whose offset is the current UTC time of day minus the wanted
  // local time puts the local clock exactly there, for this second.
  struct Case {
    int32_t hour, minute, second;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 123457},  // v = 1 falls back
      {0, 0, 1, 2},       {23, 59, 59, 235960}, {12, 34, 56, 123457},
      {7, 5, 9, 70510},   {13, 0, 0, 130001},
  };
  TzGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                 std::to_string(c.second));
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
      const std::time_t t0 = std::time(nullptr);
      const long utc = static_cast<long>(t0 % 86400);
      // POSIX offsets count west of Greenwich: local = UTC - offset.
      const long offset = utc - (3600L * c.hour + 60L * c.minute + c.second);
      const long a = offset < 0 ? -offset : offset;
      char tz[32];
      std::snprintf(tz, sizeof tz, "VLM%c%02ld:%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600,
                    a / 60 % 60, a % 60);
      setenv("TZ", tz, 1);
      const int32_t v = RNCLOCK();
      if (std::time(nullptr) != t0) continue;  // the second turned; again
      measured = true;
      EXPECT_EQ(v, c.expected) << "TZ=" << tz;
    }
    EXPECT_TRUE(measured) << "the clock kept turning during the measurement";
  }
}

}  // namespace
