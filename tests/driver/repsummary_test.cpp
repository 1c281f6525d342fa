#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "common/fl.h"
#include "driver/velm4.h"

namespace {

// Fills every record with value(k) for k = 1..1000, runs the summary and
// checks one quantity: the summary treats the six records alike.
struct SummaryCase {
  const char* what;
  std::function<float(int32_t)> value;
  float mean;
  float var;
  float sd;
};

void fillrecords(const std::function<float(int32_t)>& value) {
  for (int32_t k = 1; k <= NREP; ++k) {
    const float v = value(k);
    DR.QREP(k) = v;
    DR.QXXREP(k) = v;
    DR.QYYREP(k) = v;
    DR.QXYREP(k) = v;
    DR.SREP(k) = v;
    DR.SIGREP(k) = v;
  }
}

TEST(RepSummary, RunningSumsRoundedAtEveryStep) {
  const SummaryCase cases[] = {
      {"1000 x 1.0", [](int32_t) { return 1.0f; }, 1.0f, 0.0f, 0.0f},
      // The running sum of fl(0.1) ends at 99.99905, not 100, so a constant
      // quantity shows a nonzero spread.
      {"1000 x fl(0.1)", [](int32_t) { return fl(0.1); }, 0.099999048f, 9.104051e-13f,
       9.5415146e-07f},
      // The sum of squares is rounded at every step: 83417.21875, not the
      // exact 83416.75.
      {"1.0 .. 1000.0", [](int32_t k) { return float(k); }, 500.5f, 83417.21875f, 288.8204f},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    fillrecords(c.value);
    REPSUMMARY();
    const float means[] = {SUM.QMEAN, SUM.QXXMEAN, SUM.QYYMEAN, SUM.QXYMEAN, SUM.SMEAN, SUM.SIGMEAN};
    const float vars[] = {SUM.QVAR, SUM.QXXVAR, SUM.QYYVAR, SUM.QXYVAR, SUM.SVAR, SUM.SIGVAR};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(std::bit_cast<uint32_t>(means[i]), std::bit_cast<uint32_t>(c.mean)) << i;
      EXPECT_EQ(std::bit_cast<uint32_t>(vars[i]), std::bit_cast<uint32_t>(c.var)) << i;
      EXPECT_EQ(fl(std::sqrt(double(vars[i]))), c.sd) << i;
    }
  }
}

TEST(RepSummary, FirstPassSumOfFl01) {
  // The sum itself, before the division, as a cross-check of the order.
  float sum = 0.0f;
  for (int32_t k = 1; k <= NREP; ++k) sum = fl(double(sum) + double(fl(0.1)));
  EXPECT_EQ(sum, 99.99905f);
}

TEST(RepSummary, EachQuantityReadsItsOwnRecord) {
  fillrecords([](int32_t) { return 0.0f; });
  for (int32_t k = 1; k <= NREP; ++k) {
    DR.QREP(k) = 1.0f;
    DR.QXXREP(k) = 2.0f;
    DR.QYYREP(k) = 3.0f;
    DR.QXYREP(k) = 4.0f;
    DR.SREP(k) = 5.0f;
    DR.SIGREP(k) = 6.0f;
  }
  DR.SREP(1000) = NAN;  // a NaN record poisons its own quantity only
  REPSUMMARY();
  EXPECT_EQ(SUM.QMEAN, 1.0f);
  EXPECT_EQ(SUM.QXXMEAN, 2.0f);
  EXPECT_EQ(SUM.QYYMEAN, 3.0f);
  EXPECT_EQ(SUM.QXYMEAN, 4.0f);
  EXPECT_TRUE(std::isnan(SUM.SMEAN));
  EXPECT_TRUE(std::isnan(SUM.SVAR));
  EXPECT_EQ(SUM.SIGMEAN, 6.0f);
  EXPECT_EQ(SUM.SIGVAR, 0.0f);
}

}  // namespace
