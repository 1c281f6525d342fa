// Validation: every rule has a case with its message, several broken rules
// are all reported, and nothing is computed for an invalid design.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velm4/design.h"
#include "velm4/design_rules.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

struct Case {
  const char* name;
  void (*change)(Design&);
  const char* message;  // a part of the one message expected
};

TEST(Validate, EachRuleHasItsMessage) {
  const Case cases[] = {
      {"delay 0", [](Design& d) { d.delay = 0; }, "delay must be at least 1 (it is 0)"},
      {"dim 0", [](Design& d) { d.dim = 0; }, "dim must be at least 1 (it is 0)"},
      {"block -3", [](Design& d) { d.block = -3; }, "block must be at least 1 (it is -3)"},
      {"bandwidth 0", [](Design& d) { d.bandwidth = 0.0; }, "bandwidth must be a positive finite number (it is 0)"},
      {"bandwidth -1", [](Design& d) { d.bandwidth = -1.0; }, "bandwidth must be a positive finite number"},
      {"bandwidth NaN", [](Design& d) { d.bandwidth = std::nan(""); }, "bandwidth must be a positive finite number"},
      {"bandwidth Inf", [](Design& d) { d.bandwidth = INFINITY; }, "bandwidth must be a positive finite number"},
      {"bandwidth 1e39", [](Design& d) { d.bandwidth = 1e39; }, "bandwidth must be a positive finite number"},  // infinite as a float
      {"bandwidth 1e-50", [](Design& d) { d.bandwidth = 1e-50; }, "bandwidth must be a positive finite number"},  // zero as a float
      {"nobs1 21", [](Design& d) { d.nobs1 = 21; },
       "nobs1 = 21 is too short for two blocks: it must be at least 2 x block + (dim - 1) x delay = 22"},
      {"nobs2 with delay 3", [](Design& d) { d.delay = 3; d.nobs2 = 25; },
       "nobs2 = 25 is too short for two blocks: it must be at least 2 x block + (dim - 1) x delay = 26"},
      {"reps 1", [](Design& d) { d.reps = 1; }, "reps must be between 2 and 16777216 (it is 1)"},
      {"reps 2^24 + 1", [](Design& d) { d.reps = (1 << 24) + 1; }, "reps must be between 2 and 16777216"},
      {"seed -1", [](Design& d) { d.seed = -1; }, "the seeds seed + 1 ... seed + reps must lie in 1 ... 2147483646"},
      {"seeds past the limit", [](Design& d) { d.seed = 2147483646 - 999; },
       "(seed is 2147482647, reps 1000)"},
      {"too much memory", [](Design& d) { d.block = 40000; d.nobs1 = d.nobs2 = 80002; },
       "bytes of working storage, more than this machine's"},
  };
  for (const Case& c : cases) {
    Design d;
    c.change(d);
    const std::vector<std::string> bad = validate(d);
    ASSERT_EQ(bad.size(), 1u) << c.name << ": " << (bad.empty() ? "" : bad[0]);
    EXPECT_NE(bad[0].find(c.message), std::string::npos) << c.name << ": " << bad[0];
  }
}

TEST(Validate, EdgesThatAreValid) {
  Design d;
  d.nobs1 = 22;  // exactly two blocks
  d.reps = 2;
  d.seed = 0;    // seeds 1 and 2
  EXPECT_TRUE(validate(d).empty());
  d.seed = 2147483646 - 2;  // seeds up to the limit itself
  EXPECT_TRUE(validate(d).empty());
  d.reps = 1;  // a single statistic has no replication rules
  EXPECT_TRUE(validate(d, false).empty());
}

TEST(Validate, ExtremeValuesAreRulesBrokenNotOverflows) {
  // Values a grid line or an option can hold before any rule is checked:
  // the rules' own arithmetic must not overflow on them (the sanitizers
  // stop on a signed overflow).
  const Case cases[] = {
      {"the smallest nobs1 with diff", [](Design& d) { d.nobs1 = INT32_MIN; d.diff = true; }, "nobs1 = "},
      {"a window past 32 bits with block auto", [](Design& d) { d.dim = 100000; d.delay = 100000; d.block_auto = true; },
       "too short for two blocks"},
  };
  for (const Case& c : cases) {
    Design d;
    c.change(d);
    const std::vector<std::string> bad = validate(d);
    ASSERT_FALSE(bad.empty()) << c.name;
    EXPECT_NE(join_rules(bad).find(c.message), std::string::npos) << c.name << ": " << join_rules(bad);
  }
  Design wide;
  wide.dim = 100000;
  wide.delay = 100000;
  EXPECT_EQ(auto_gap(wide), INT32_MAX);
  EXPECT_EQ(min_auto_block(wide), INT32_MAX);
}

TEST(Validate, EveryBrokenRuleIsListed) {
  Design d;
  d.delay = 0;
  d.bandwidth = -2.0;
  d.reps = 0;
  d.seed = -5;
  EXPECT_EQ(validate(d).size(), 4u);
}

TEST(Validate, NothingIsComputedForAnInvalidDesign) {
  Design d;
  d.nobs2 = 5;
  int calls = 0;
  StudySink sink;
  sink.begin = [&calls](int64_t) { ++calls; return Status{}; };
  const Result<Summary> r = run_study(d, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_design);
  EXPECT_NE(r.error().message.find("nobs2 = 5"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

TEST(Design, SizesFollowTheDesign) {
  const Design d;
  EXPECT_EQ(vectors_of(d, 100), 98);
  EXPECT_EQ(blocks_of(d, 100), 9);
  EXPECT_EQ(min_length(d), 22);
  Design longer = d;
  longer.nobs1 = longer.nobs2 = 10000;
  // Tiles keep the kernel's storage fixed: the series and blocks grow it.
  EXPECT_GT(workspace_bytes(longer), workspace_bytes(d));
  EXPECT_LT(workspace_bytes(longer), 10 * workspace_bytes(d));
  EXPECT_EQ(study_bytes(d), 1000 * int64_t(sizeof(Statistic)));
}

TEST(Design, AStatisticsStorageCountsItsArithmeticItsThreadsAndItsPairs) {
  // Blocks of 1000 vectors in two series of 81 000: 160 blocks, 12 720
  // pairs in tiles of 32 (a tile's scratch: 2 x 64 x 10^6 values).
  Design d;
  d.nobs1 = d.nobs2 = 81000;
  d.block = 1000;
  d.gap = 0;
  d.permutations = 0;
  d.arithmetic = Arithmetic::classic;
  const double classic = statistic_bytes(d, 1);
  EXPECT_GT(classic, 4.0 * 2 * 64e6);
  EXPECT_LT(classic, 4.0 * 2 * 64e6 * 1.01);
  EXPECT_EQ(double(workspace_bytes(d)), classic);
  d.arithmetic = Arithmetic::double_precision;
  EXPECT_EQ(statistic_bytes(d, 1), 2 * classic);  // doubles take 8 bytes, not 4
  EXPECT_EQ(double(workspace_bytes(d)), 2 * classic);
  // Each helper thread has a tile of its own (there are enough tiles to
  // share: 398).
  EXPECT_NEAR(statistic_bytes(d, 5) - statistic_bytes(d, 1), 4 * 8.0 * 2 * 64e6, 1e6);
  // A permutation test keeps every pair's average, an aggregated one a
  // copy for each bandwidth too, and each relabelling's Q.
  d.permutations = 999;
  EXPECT_EQ(statistic_bytes(d, 1) - 2 * classic, 12720 * 8.0 + 999 * 8.0);
  EXPECT_EQ(statistic_bytes(d, 1, 3) - 2 * classic, 4 * 12720 * 8.0 + 3 * 999 * 8.0);
  // Few tiles are not shared: one thread computes them.
  Design few = d;
  few.block = 40000;
  EXPECT_EQ(statistic_bytes(few, 16), statistic_bytes(few, 1));
  EXPECT_EQ(statistic_memory_rule(d, 1), "");
  const std::string bad = statistic_memory_rule(few, 16);
  EXPECT_EQ(bad.rfind("each statistic of this design needs 1638.4 GB of working storage (a tile of block pairs of "
                      "1 600 000 000 kernel values each), more than this machine's ", 0), 0u) << bad;
  EXPECT_TRUE(bad.ends_with(" GB; use shorter blocks (--block); the features kernel (--kernel features) needs none "
                            "of it; the classic arithmetic takes half"))
      << bad;
}

}  // namespace
}  // namespace velm4
