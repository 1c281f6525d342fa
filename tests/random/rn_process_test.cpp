// What needs a process of its own: the start state and the first fill's
// seeding (the generator state is process-wide and other tests move it),
// and the fatal stops of RNFILL.
//
// The start-state cases use the "threadsafe" death-test style, which runs
// the child as a fresh execution of this binary, so the child sees the
// generator exactly as the program starts. The child does its own checks,
// reports every failed one on standard error and exits with 1; the parent
// expects exit 0 and an empty standard error, so a failure shows the
// child's own account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/array.h"
#include "common/stop.h"
#include "random/rn.h"

namespace {

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

ARRAY<float, 10> F("F");

class Verdict {
 public:
  void check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  [[noreturn]] void finish() {
    ERRTEXT(text_);
    ::_exit(text_.empty() ? 0 : 1);
  }

 private:
  std::string text_;
};

std::string show(const RNSTATEBLOCK& r) {
  return "RNSTATE " + std::to_string(r.RNSTATE) + ", RNSCALE bits " +
         std::to_string(bits(r.RNSCALE)) + ", RNREADY " + std::to_string(r.RNREADY) +
         ", RNSEEDED " + std::to_string(r.RNSEEDED) + ", RNFILLED " + std::to_string(r.RNFILLED);
}

constexpr int32_t CLOCK = -1;  // "some clock value" in the table below

// Where the first fill's stream starts.
enum class Origin { SEED, SEEDCLOCK, FILLCLOCK };

struct FreshCase {
  const char* what;
  std::vector<int32_t> seeds;  // RNSEED calls before the first fill
  bool ready, seeded;          // flags after them
  int32_t state;               // RNSTATE after them (CLOCK: a clock reading)
  Origin origin;
};

// The clock is moved by twelve hours between the seeds and the first fill
// (two fixed time zones), so a clock seed taken by RNSEED and one taken by
// the fill always differ and the test can tell which one the stream uses.
void freshchild(const FreshCase& c) {
  Verdict v;
  const RNSTATEBLOCK start = RN;
  v.check(start.RNSTATE == 0 && bits(start.RNSCALE) == 0 && !start.RNREADY && !start.RNSEEDED &&
              !start.RNFILLED,
          "start state is not all zero: " + show(start));

  setenv("TZ", "VLA0", 1);
  const int32_t c1a = RNCLOCK();
  for (int32_t s : c.seeds) RNSEED(s);
  const int32_t c1b = RNCLOCK();
  const RNSTATEBLOCK seeded = RN;
  v.check(seeded.RNREADY == c.ready && seeded.RNSEEDED == c.seeded && !seeded.RNFILLED,
          "flags after the seeds: " + show(seeded));
  if (c.state == CLOCK) {
    v.check(seeded.RNSTATE == c1a || seeded.RNSTATE == c1b,
            "state after the seeds is no clock reading: " + show(seeded) + ", clock " +
                std::to_string(c1a) + "/" + std::to_string(c1b));
  } else {
    v.check(seeded.RNSTATE == c.state, "state after the seeds: " + show(seeded));
  }

  setenv("TZ", "VLB-12", 1);
  const int32_t c2a = RNCLOCK();
  v.check(c2a != c1a && c2a != c1b, "the two time zones give the same clock value");
  F(4) = -1.0f;
  RNFILL(3, F);
  const int32_t c2b = RNCLOCK();

  std::vector<int32_t> origins;
  if (c.origin == Origin::FILLCLOCK) origins = {c2a, c2b};
  else origins = {seeded.RNSTATE};
  bool found = false;
  for (int32_t o : origins) {
    const int32_t s1 = RNSTEP(o), s2 = RNSTEP(s1), s3 = RNSTEP(s2);
    found = found || (RN.RNSTATE == s3 && bits(F(1)) == bits(RNDEV(s1)) &&
                      bits(F(2)) == bits(RNDEV(s2)) && bits(F(3)) == bits(RNDEV(s3)));
  }
  v.check(found, "the fill does not continue from the expected start: " + show(RN));
  v.check(bits(F(4)) == bits(-1.0f), "the fill wrote past NR");
  v.check(RN.RNREADY && RN.RNSEEDED && RN.RNFILLED && bits(RN.RNSCALE) == 0x2FFFFFFFu,
          "state after the first fill: " + show(RN));
  v.finish();
}

TEST(RnFreshDeathTest, FirstFillSeedsFromTheClockUnlessASeedWasFixed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FreshCase cases[] = {
      {"nothing seeded: the fill seeds from the clock", {}, false, false, 0, Origin::FILLCLOCK},
      {"RNSEED(0) alone: the fill replaces its clock seed",
       {0}, false, false, CLOCK, Origin::FILLCLOCK},
      {"RNSEED(-5) first: it seeds from the clock, the fill keeps that",
       {-5}, true, true, CLOCK, Origin::SEEDCLOCK},
      {"RNSEED(2147483647) first: likewise",
       {2147483647}, true, true, CLOCK, Origin::SEEDCLOCK},
      {"valid seed: the fill starts from it", {12346}, true, true, 12346, Origin::SEED},
      {"valid seed, then RNSEED(0): the fill keeps the clock seed",
       {12346, 0}, true, true, CLOCK, Origin::SEEDCLOCK},
      {"valid seed, then an out-of-range one: the seed stays",
       {12346, -5}, true, true, 12346, Origin::SEED},
  };
  for (const FreshCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(freshchild(c), testing::ExitedWithCode(0), testing::StrEq(""));
  }
}

// For the fatal fill: a closer registered with the stop runs after the
// diagnostic, just before the exit, and still sees the generator and the
// array. It turns "something changed" into exit status 99 and a line of its
// own, so the parent's exact status and text checks also say "nothing was
// written, no state or flag moved".
RNSTATEBLOCK SNAP;
void unchanged() {
  bool same = RN.RNSTATE == SNAP.RNSTATE && bits(RN.RNSCALE) == bits(SNAP.RNSCALE) &&
              RN.RNREADY == SNAP.RNREADY && RN.RNSEEDED == SNAP.RNSEEDED &&
              RN.RNFILLED == SNAP.RNFILLED;
  for (int32_t i = 1; i <= 10; ++i) same = same && bits(F(i)) == bits(-1.0f);
  if (!same) {
    ERRTEXT("the failed fill changed the array or the generator\n");
    ::_exit(99);
  }
}

void badfill(int32_t nr, bool seededfirst) {
  if (seededfirst) {
    RNSEED(12346);
    RNFILL(3, F);
  }
  for (int32_t i = 1; i <= 10; ++i) F(i) = -1.0f;
  SNAP = RN;
  ONSTOP(unchanged);
  RNFILL(nr, F);
}

TEST(RnFillDeathTest, CountBelowOneStopsWithStatus5AndChangesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int32_t nr;
    bool seededfirst;  // else the generator is as the program starts
    const char* count;
  };
  const Case cases[] = {
      {0, false, "0"},
      {-3, false, "-3"},
      {0, true, "0"},
      {-3, true, "-3"},
      {-2147483647 - 1, true, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("NR ") + c.count + (c.seededfirst ? ", seeded" : ", fresh"));
    const std::string expected = std::string("velm4: RNFILL: NR = ") + c.count +
                                 ".  NR must be greater than or equal to 1.\n"
                                 "Traceback of active routines, innermost first:\n"
                                 "  RNFILL\n";
    EXPECT_EXIT(badfill(c.nr, c.seededfirst), testing::ExitedWithCode(STATUS_FILLCOUNT),
                testing::StrEq(expected));
  }
}

TEST(RnFillDeathTest, FillLongerThanTheArrayStopsAtItsBound) {
  EXPECT_EXIT(
      {
        RNSEED(12346);
        RNFILL(11, F);
      },
      testing::ExitedWithCode(STATUS_BOUNDS),
      testing::StrEq("velm4: array bounds exceeded: index 11 of F is outside its bounds 1 to 10\n"
                     "Traceback of active routines, innermost first:\n"
                     "  RNFILL\n"));
}

}  // namespace
