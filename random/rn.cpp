#include "random/rn.h"

#include <charconv>
#include <ctime>
#include <string_view>

#include "common/fl.h"
#include "common/stop.h"
#include "common/trail.h"

RNSTATEBLOCK RN;

namespace {
constexpr int32_t RNMOD = 2147483647;  // 2^31 - 1
constexpr int32_t RNMULT = 16807;
constexpr int32_t RNQUO = 127773;  // RNMOD div RNMULT
constexpr int32_t RNREM = 2836;    // RNMOD mod RNMULT
constexpr float RNEPS = 0x1p-24f;  // relative spacing of single precision
constexpr int32_t RNCLOCKFALLBACK = 123457;
}  // namespace

void RNINIT() {
  if (RN.RNREADY) return;
  // Shrink 2^-31 by one relative step until the largest state no longer
  // reaches 1.0 after scaling. One pass already gives the float just below
  // 2^-31; the loop states the intent rather than the constant.
  RN.RNSCALE = 0x1p-31f;
  do {
    RN.RNSCALE = fl(double(RN.RNSCALE) * (1.0 - double(RNEPS)));
  } while (!(double(RN.RNSCALE) * 0x1p31 < 1.0));
  RN.RNREADY = true;
}

int32_t RNSTEP(int32_t s) {
  // Schrage: with RNMOD = RNMULT * RNQUO + RNREM and RNREM < RNQUO, both
  // products stay below 2^31, so 32-bit arithmetic suffices.
  const int32_t hi = s / RNQUO;
  const int32_t lo = s - hi * RNQUO;
  int32_t t = RNMULT * lo - RNREM * hi;
  if (t < 0) t = t + RNMOD;
  return t;
}

// The product of a 31-bit state and a 24-bit factor is exact in double, so
// the one rounding is the store to float.
float RNDEV(int32_t s) { return fl(double(s) * double(RN.RNSCALE)); }

int32_t RNCLOCK() {
  // tzset first: localtime_r need not look at TZ again by itself.
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return RNCLOCKFALLBACK;
  // A leap second (tm_sec 60) counts as 59, so clock seeds stay in 2..235960.
  const int32_t second = local.tm_sec < 59 ? local.tm_sec : 59;
  const int32_t v = 10000 * local.tm_hour + 100 * local.tm_min + second + 1;
  return v > 1 ? v : RNCLOCKFALLBACK;
}

void RNSEED(int32_t seed) {
  ROUTINE routine("RNSEED");
  if (seed >= 1 && seed <= RNMOD - 1) {
    RNINIT();
    RN.RNSEEDED = true;
    RN.RNSTATE = seed;
  } else if (seed == 0) {
    RN.RNSTATE = RNCLOCK();
  } else {
    // Not an error: the stream goes on, or starts from the clock.
    RNINIT();
    if (!RN.RNSEEDED) {
      RN.RNSTATE = RNCLOCK();
      RN.RNSEEDED = true;
    }
  }
}

void RNFILL(int32_t NR, ARRAYREF<float> array) {
  ROUTINE routine("RNFILL");
  if (NR < 1) {
    // Checked before anything else: no element, state or flag changes.
    char line[96];
    char* p = line;
    auto put = [&p](std::string_view s) {
      for (char c : s) *p++ = c;
    };
    put("velm4: RNFILL: NR = ");
    p = std::to_chars(p, p + 12, NR).ptr;
    put(".  NR must be greater than or equal to 1.\n");
    ERRTEXT(std::string_view(line, static_cast<size_t>(p - line)));
    FATALSTOP(STATUS_FILLCOUNT);
  }
  if (!RN.RNFILLED) {
    RNINIT();
    if (!RN.RNSEEDED) {
      RN.RNSTATE = RNCLOCK();
      RN.RNSEEDED = true;
    }
    RN.RNFILLED = true;
  }
  // The seed itself is never converted: the first deviate is that of the
  // state after it. Each store is bound-checked by the view.
  for (int32_t i = 1; i <= NR; ++i) {
    RN.RNSTATE = RNSTEP(RN.RNSTATE);
    array(i) = RNDEV(RN.RNSTATE);
  }
}
