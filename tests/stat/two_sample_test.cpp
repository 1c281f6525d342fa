// The whole statistic of two series: the half-step series, the classic
// replications drawn from the real generator, the series on which the
// arithmetic model refuses a root or an exponential, and the series that
// are too short.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"
#include "velm4/generator.h"
#include "stat/workspace_buffers.h"
#include "velm4/statistic.h"

namespace velm4 {
namespace {

using namespace testing_support;

TEST(TwoSample, HalfStepSeries) {
  const std::vector<float> x = half_step();
  const Design d;
  Workspace ws(d);
  const Result<Statistic> r = two_sample(x, x, d, ws);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nb1, 9);
  EXPECT_EQ(r->nb2, 9);
  EXPECT_EQ(bits(r->qxx), bits(r->qyy));
  const Known cases[] = {
      {"QXX", float(r->qxx), 0x3F3247FB, "0.69641"}, {"QYY", float(r->qyy), 0x3F3247FB, "0.69641"},
      {"QXY", float(r->qxy), 0x3F3AC6A4, "0.72959"}, {"Q", float(r->q), 0xBD87EA90, "-0.06637"},
      {"SIGMA", float(r->sigma), 0x3D97E363, "0.07416"}, {"S", float(r->s), 0xBF65147E, "-0.895"},
  };
  expect_known(cases);
}

TEST(TwoSample, ReplicationsFromTheGenerator) {
  // Replication k draws both series from seed 12345 + k. The known values
  // are printed with 7 digits, which leave up to four floats to choose from
  // here (0.6320359 names 0x3F21CD1A and 0x3F21CD1B): the exact bits are
  // asserted, and each is checked to print as the known value.
  struct Value {
    const char* name;
    uint32_t expected;
    const char* printed;
  };
  struct Case {
    int32_t seed;
    std::vector<Value> values;
  };
  const Case cases[] = {
      {12346,
       {{"QXX", 0x3F205167, "0.6262421"},
        {"QYY", 0x3F24025A, "0.6406609"},
        {"QXY", 0x3F21CD1A, "0.6320359"},
        {"Q", 0x3B398D00, "0.00283128"},
        {"SIGMA", 0x3BF1612D, "0.007366321"},
        {"S", 0x3EC4CA25, "0.3843547"}}},
      {12347, {{"S", 0xBF6E8A00, "-0.9317932"}}},
      {13345, {{"S", 0xBEEFA630, "-0.4680648"}}},
      // Again after other replications, in the same workspace: nothing
      // carries over.
      {12346, {{"S", 0x3EC4CA25, "0.3843547"}}},
  };
  const Design d;
  Workspace ws(d);
  for (const Case& c : cases) {
    Generator g(c.seed);
    std::vector<float> x(100), y(100);
    g.fill(x);
    g.fill(y);
    const Result<Statistic> r = two_sample(x, y, d, ws);
    ASSERT_TRUE(r.ok()) << c.seed;
    const std::map<std::string, double> got = {{"QXX", r->qxx}, {"QYY", r->qyy}, {"QXY", r->qxy},
                                               {"Q", r->q},     {"SIGMA", r->sigma}, {"S", r->s}};
    for (const Value& v : c.values) {
      EXPECT_EQ(bits(got.at(v.name)), v.expected) << c.seed << " " << v.name;
      EXPECT_TRUE(prints_as(got.at(v.name), v.printed)) << c.seed << " " << v.name;
    }
  }
}

TEST(TwoSample, RefusalsOfTheArithmeticModelCarryTheirTrail) {
  std::vector<float> alternating(100), half(100, 0.5f), quarter(100, 0.25f), nan(100, 0.75f);
  // Alternating 0.3 and 0.6: with a period that divides the block length,
  // every block holds the same vectors in the same order, so every HBLK is
  // the same value, the exact variance estimate is 0, and the rounded
  // difference comes out negative.
  for (size_t i = 0; i < 100; ++i) alternating[i] = i % 2 == 0 ? 0.3f : 0.6f;
  // 200 equal values: W = 0, a pooled series without spread; the statistic
  // is undefined, which is said as such (rather than through the NaN that
  // 0/0 would give the kernel).
  // A NaN deviate makes the pooled sums NaN, and W with them.
  nan[36] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    const std::vector<float>& x;
    const std::vector<float>& y;
    ErrorKind kind;
    std::vector<std::string> trail;
    int status;
  };
  const Case cases[] = {
      {"negative VARQ", alternating, alternating, ErrorKind::sqrt_domain, {"QSTAT", "TWOSAMPLE"}, 3},
      {"200 values 0.5", half, half, ErrorKind::degenerate, {"STANDARDIZE", "TWOSAMPLE"}, 1},
      {"NaN deviate", quarter, nan, ErrorKind::sqrt_domain, {"STANDARDIZE", "TWOSAMPLE"}, 3},
  };
  const Design d;
  for (KernelPath path : {KernelPath::batched, KernelPath::portable, KernelPath::pairwise}) {
    Workspace ws(d);
    ws.path = path;
    for (const Case& c : cases) {
      const Result<Statistic> r = two_sample(c.x, c.y, d, ws);
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      EXPECT_EQ(r.error().trail, c.trail) << c.name;
      EXPECT_EQ(exit_status(r.error()), c.status) << c.name;
    }
  }
}

TEST(TwoSample, SeriesTooShortForTwoBlocksAreRefusedBeforeAnyWork) {
  const Design d;  // needs 2 x 10 + 2 x 1 = 22 values per series
  Workspace ws(d);
  const std::vector<float> ok(22, 0.5f), short_(21, 0.5f);
  const Result<Statistic> r = two_sample(ok, short_, d, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_design);
  EXPECT_NE(r.error().message.find("nobs2 = 21"), std::string::npos) << r.error().message;
  EXPECT_EQ(exit_status(r.error()), 2);
  std::vector<float> x(22), y(22);
  Generator g(5);
  g.fill(x);
  g.fill(y);
  EXPECT_TRUE(two_sample(x, y, d, ws).ok());  // the shortest valid pair
}

TEST(TwoSample, APermutationTestTooLargeToKeepIsRefusedBeforeAnyWork) {
  // 2 x 30 000 blocks of one vector: 1 799 970 000 block pairs to keep.
  Design d;
  d.block = 1;
  d.dim = 1;
  d.permutations = 99;
  d.arithmetic = Arithmetic::double_precision;
  Workspace ws(d);
  const std::vector<double> x(30000, 0.5), y(30000, 0.25);
  const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::too_large);
  EXPECT_EQ(r.error().message,
            "the permutation test keeps the averages of all 1 799 970 000 block pairs, more than 268 435 456 (2 GiB); "
            "use the features kernel (--kernel features), longer blocks (--block) or no permutations "
            "(--permutations 0)");
}

TEST(TwoSample, AStatisticTooLargeForTheMachineIsRefusedBeforeItsStorage) {
  // Blocks of 40 000 vectors: a tile's kernel values alone take terabytes.
  Design d;
  d.block = 40000;
  d.gap = 0;
  d.permutations = 0;
  d.nobs1 = d.nobs2 = 81000;
  const std::vector<float> x(81000, 0.5f), y(81000, 0.25f);
  for (const int threads : {1, 8}) {
    Workspace ws(d);
    ws.threads = threads;
    const Result<Statistic> r = two_sample(x, y, d, ws);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::too_large);
    EXPECT_EQ(exit_status(r.error()), 1);
    EXPECT_NE(r.error().message.find("use shorter blocks (--block)"), std::string::npos) << r.error().message;
    EXPECT_TRUE(ws.buffers().karg.empty() && ws.buffers().kval.empty() && ws.buffers().x.empty());
  }
}

// The estimate a design's storage rules count (workspace_bytes) is what a
// workspace reserves for it, buffer by buffer, in each arithmetic and for
// blocks whose tile is cut short by the pairs there are.
TEST(TwoSample, TheStorageEstimateIsWhatTheWorkspaceReserves) {
  struct Case {
    int32_t nobs, block, dim, delay, gap;
    Arithmetic arithmetic;
  };
  for (const Case& c : {Case{100, 10, 2, 1, 0, Arithmetic::classic}, Case{1600, 20, 2, 1, 0, Arithmetic::double_precision},
                        Case{5000, 7, 3, 2, 4, Arithmetic::classic}, Case{300, 150, 1, 1, 0, Arithmetic::double_precision}}) {
    Design d;
    d.nobs1 = d.nobs2 = c.nobs;
    d.block = c.block;
    d.dim = c.dim;
    d.delay = c.delay;
    d.gap = c.gap;
    d.arithmetic = c.arithmetic;
    d.kernel = KernelRule::exact;
    Workspace ws(d);
    const detail::WorkspaceBuffers& b = ws.buffers();
    auto size_of = [](const auto& v) { return v.size() * sizeof(v[0]); };
    auto all = [&](const auto& w) {
      return size_of(w.x) + size_of(w.y) + size_of(w.phi) + size_of(w.comp) + size_of(w.karg) + size_of(w.kval) +
             size_of(w.hblk);
    };
    const size_t reserved = c.arithmetic == Arithmetic::classic ? all(b) : all(b.wide);
    EXPECT_EQ(int64_t(reserved), workspace_bytes(d)) << c.nobs << " " << c.block;
    EXPECT_EQ(ws.tile_pairs, detail::buffer_lengths(d, d.nobs1, d.nobs2).tile_pairs);
  }
}

}  // namespace
}  // namespace velm4
