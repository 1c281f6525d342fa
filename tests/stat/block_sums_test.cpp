// Block kernel averages: one block pair of coinciding vectors, the number
// of pairs of each type, which elements of the series and of PHI are
// reached, and the equality of the within-series sums for equal series.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "stat/steps.h"
#include "velm4/study.h"
#include "tests/support.h"

namespace velm4 {
namespace {

using namespace testing_support;

constexpr uint32_t kCoincide = 0x3F7FFFF5;  // HBLK of a pair whose vectors all coincide

// n copies of v summed the way BLOCKSUMS sums, rounding after every term.
float chain(float v, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = fl(double(s) + double(v));
  return s;
}
float square_chain(float v, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = fl(double(v) * double(v) + double(s));
  return s;
}

// BLOCKSUMS on the given (not standardised) series of 100 with the classic
// design; PHI holds a sentinel beyond the blocks.
struct SumsRun {
  Design d;
  Workspace ws{d};
  Result<detail::Sums<ClassicArithmetic>> sums{detail::Sums<ClassicArithmetic>{}};
  SumsRun(const std::vector<float>& x, const std::vector<float>& y, float phi_sentinel = 0.0f,
      KernelPath path = KernelPath::batched) {
    ws.path = path;
    ws.buffers().x = x;
    ws.buffers().y = y;
    ws.buffers().phi.assign(1000, phi_sentinel);
    sums = detail::block_sums<ClassicArithmetic>(100, 100, d, ws);
  }
};

TEST(BlockSums, CoincidingVectorsSum100TermsOfOneHundredth) {
  for (const float v : {0.0f, 0.3f, -1.75f}) {
    for (KernelPath path : {KernelPath::batched, KernelPath::portable, KernelPath::pairwise}) {
      SumsRun run(std::vector<float>(100, v), std::vector<float>(100, v), 0.0f, path);
      ASSERT_TRUE(run.sums.ok());
      // Every pair's average: 100 kernel values of 1, each divided by 100.
      EXPECT_EQ(run.sums->hsum, chain(std::bit_cast<float>(kCoincide), 153)) << v;
    }
  }
}

TEST(BlockSums, PairCountsAndTheElementsReached) {
  // X(1..92) and Y(1..92) zero, so every vector that is used coincides with
  // every other; all later elements, and PHI beyond the blocks, hold a
  // sentinel that puts any vector touching it far away.
  constexpr float kSentinel = 100.0f;
  std::vector<float> x(100, kSentinel);
  for (size_t i = 0; i < 92; ++i) x[i] = 0.0f;
  SumsRun run(x, x, kSentinel);
  ASSERT_TRUE(run.sums.ok());
  const detail::Sums<ClassicArithmetic>& s = *run.sums;
  EXPECT_EQ(s.nb1, 9);
  EXPECT_EQ(s.nb2, 9);
  EXPECT_EQ(s.hkern, 1.0f);
  const float h = std::bit_cast<float>(kCoincide);
  // 36 X-X, 81 Y-X and 36 Y-Y pairs, 153 in all; each block in 17.
  EXPECT_EQ(s.qxx, chain(h, 36));
  EXPECT_EQ(s.qxy, chain(h, 81));
  EXPECT_EQ(s.qyy, chain(h, 36));
  EXPECT_EQ(s.hsum, chain(h, 153));
  EXPECT_EQ(s.hsqsum, square_chain(h, 153));
  for (size_t b = 0; b < 18; ++b) EXPECT_EQ(run.ws.buffers().phi[b], chain(h, 17)) << b;
  for (size_t b = 18; b < 1000; ++b) ASSERT_EQ(run.ws.buffers().phi[b], kSentinel) << b;
}

TEST(BlockSums, ElementNinetyTwoIsTheLastOneUsed) {
  // Moving element 92 of a series moves that series' sums (and QXY);
  // moving element 93 changes nothing at all.
  struct Case {
    const char* name;
    bool in_x;
    size_t index;  // 1-based
    bool moves;
  };
  const Case cases[] = {
      {"X(92)", true, 92, true}, {"X(93)", true, 93, false}, {"Y(92)", false, 92, true},
      {"Y(93)", false, 93, false}, {"X(1)", true, 1, true},  {"Y(1)", false, 1, true},
  };
  const std::vector<float> zero(100, 0.0f);
  SumsRun base(zero, zero);
  ASSERT_TRUE(base.sums.ok());
  for (const Case& c : cases) {
    std::vector<float> x = zero, y = zero;
    (c.in_x ? x : y)[c.index - 1] = 0.5f;
    SumsRun run(x, y);
    ASSERT_TRUE(run.sums.ok());
    EXPECT_EQ(run.sums->qxx != base.sums->qxx, c.moves && c.in_x) << c.name;
    EXPECT_EQ(run.sums->qyy != base.sums->qyy, c.moves && !c.in_x) << c.name;
    EXPECT_EQ(run.sums->qxy != base.sums->qxy, c.moves) << c.name;
    EXPECT_EQ(run.sums->hsum != base.sums->hsum, c.moves) << c.name;
  }
}

TEST(BlockSums, EqualSeriesGiveEqualWithinSums) {
  const std::vector<float> x = half_step();
  std::vector<float> xs(100), ys(100);
  ASSERT_TRUE((detail::standardize<ClassicArithmetic, float>(x, x, xs, ys).ok()));
  SumsRun run(xs, ys);
  ASSERT_TRUE(run.sums.ok());
  EXPECT_EQ(bits(run.sums->qxx), bits(run.sums->qyy));
  EXPECT_NE(bits(run.sums->qxx), bits(run.sums->qxy));
}

// A kernel argument that is not a number, in the first, a middle or the last
// tile of a long design, on one thread and on several: the same domain error
// every time, with the helper threads stopped (nothing hangs), and the sums
// of the same series without it the same bits on any thread count.
TEST(BlockSums, ARefusedExponentialInAnyTileIsReportedOnAnyThreadCount) {
  Design d;
  d.nobs1 = d.nobs2 = 2000;  // 796 blocks, 316 410 pairs, some 2 000 tiles
  std::vector<float> x(2000), y(2000);
  ASSERT_TRUE(draw(d, 5, x, y).ok());
  std::vector<uint32_t> clean;
  for (const int threads : {1, 2, 7}) {
    Workspace ws(d);
    ws.threads = threads;
    ws.buffers().x = x;
    ws.buffers().y = y;
    const Result<detail::Sums<ClassicArithmetic>> r = detail::block_sums<ClassicArithmetic>(2000, 2000, d, ws);
    ASSERT_TRUE(r.ok());
    const std::vector<uint32_t> got = {bits(r->qxx), bits(r->qxy), bits(r->qyy), bits(r->hsqsum)};
    if (clean.empty()) clean = got;
    EXPECT_EQ(got, clean) << threads << " threads";
    for (const size_t at : {size_t{3}, size_t{1000}, size_t{1990}}) {
      ws.buffers().x = x;
      ws.buffers().y = y;
      ws.buffers().y[at] = std::numeric_limits<float>::quiet_NaN();
      const Result<detail::Sums<ClassicArithmetic>> bad = detail::block_sums<ClassicArithmetic>(2000, 2000, d, ws);
      ASSERT_FALSE(bad.ok()) << threads << " threads, NaN at " << at;
      EXPECT_EQ(bad.error().kind, ErrorKind::exp_domain) << threads << " threads, NaN at " << at;
    }
  }
}

}  // namespace
}  // namespace velm4
