// The batched kernel against the pairwise reference: the same bits for
// every replication of the classic study and for a table of other designs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stat/kernel.h"
#include "stat/steps.h"
#include "tests/support.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

struct Bits {
  uint32_t qxx, qyy, qxy, q, sigma, s;
  bool operator==(const Bits&) const = default;
};
Bits bits_of(const Statistic& r) {
  return {bits(r.qxx), bits(r.qyy), bits(r.qxy), bits(r.q), bits(r.sigma), bits(r.s)};
}

Bits statistic(const Design& d, int64_t k, KernelPath path) {
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  EXPECT_TRUE(draw(d, k, x, y).ok());
  Workspace ws(d);
  ws.path = path;
  const Result<Statistic> r = two_sample(x, y, d, ws);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? bits_of(*r) : Bits{};
}

class Kernel : public testing::TestWithParam<KernelPath> {};

TEST_P(Kernel, SameBitsAsPairwiseForEveryClassicReplication) {
  const Design d;
  Workspace batched(d), pairwise(d);
  batched.path = GetParam();
  pairwise.path = KernelPath::pairwise;
  std::vector<float> x(100), y(100);
  for (int64_t k = 1; k <= 1000; ++k) {
    EXPECT_TRUE(draw(d, k, x, y).ok());
    const Result<Statistic> a = two_sample(x, y, d, batched);
    const Result<Statistic> b = two_sample(x, y, d, pairwise);
    ASSERT_TRUE(a.ok() && b.ok()) << k;
    ASSERT_EQ(bits_of(*a), bits_of(*b)) << "replication " << k;
  }
}

// Unequal lengths, delays 1-3, dimensions 1-9, block lengths 5-25 (with
// partial lanes and tiles), bandwidths 0.2-2 (HKERN^2 a power of two or
// not), lengths up to a few thousand, and one past 1 025 blocks, where
// 2 (NBT - 1)^2 (NBT - 2) no longer fits 32 bits.
TEST_P(Kernel, SameBitsAsPairwiseForATableOfDesigns) {
  struct Shape {
    int32_t delay, dim, block;
    double bandwidth;
    int32_t nobs1, nobs2;
  };
  const Shape shapes[] = {
      {1, 3, 10, 0.5, 100, 100}, {2, 2, 7, 0.3, 150, 90},   {1, 5, 5, 1.0, 60, 200},
      {3, 1, 9, 0.25, 400, 300}, {1, 4, 13, 0.7, 130, 131}, {2, 6, 25, 2.0, 320, 500},
      {1, 8, 6, 0.9, 200, 180},  {1, 9, 6, 0.8, 200, 180},  // the last fixed dimension, then any
      {1, 3, 12, 0.2, 3000, 2500}, {1, 2, 5, 0.5, 2600, 2560},  // 519 + 511 = 1 030 blocks
  };
  for (const Shape& s : shapes) {
    Design d;
    d.delay = s.delay;
    d.dim = s.dim;
    d.block = s.block;
    d.bandwidth = s.bandwidth;
    d.nobs1 = s.nobs1;
    d.nobs2 = s.nobs2;
    SCOPED_TRACE(testing::Message() << s.delay << "/" << s.dim << "/" << s.block << "/"
                                    << s.bandwidth << "/" << s.nobs1 << "/" << s.nobs2);
    EXPECT_EQ(statistic(d, 7, GetParam()), statistic(d, 7, KernelPath::pairwise));
  }
}

// One tile straight through tile_hblk: the exponents and averages of the
// vector path against the portable one, for every way a row of a block
// splits into chunks of four (block lengths 1-13), dimensions 1-9, and
// HKERN^2 on both sides of the bounds where the exponent is scaled in float
// (2^-126 and 2^126) or divided in double (2^-128, 2^128, 0.09), with
// components spread over many binades so that squares and sums round.
TEST(KernelTile, VectorExponentsAndChainsMatchThePortableLoopsBitForBit) {
  if (!detail::have_avx2()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  const double hk2s[] = {0x1p-128, 0x1p-126, 0.09, 0.25, 1.0, 3.0, 0x1p126, 0x1p128};
  for (const int32_t block : {1, 2, 3, 4, 5, 6, 7, 9, 10, 13}) {
    for (const int32_t dim : {1, 2, 3, 8, 9}) {
      const int64_t nbt = 6, stride = nbt * block + detail::LANEPAD;
      std::vector<float> comp(size_t(dim * stride));
      uint32_t state = 12345u + uint32_t(block * 31 + dim);
      for (float& c : comp) {
        state = state * 1664525u + 1013904223u;
        c = std::ldexp(float(state >> 8) / float(1 << 24) - 0.5f, int(state % 7) - 3);
      }
      const int64_t n = nbt * (nbt - 1) / 2, lbsq = int64_t{block} * block;
      const size_t terms = size_t((n + detail::CHAINGROUP) * lbsq + detail::LANEPAD);
      for (const double hk2 : hk2s) {
        std::vector<float> karg[2], kval[2], hblk[2];
        ExpCheck check[2];
        for (int v = 0; v < 2; ++v) {
          karg[v].assign(terms, 0.0f);
          kval[v].assign(terms, 0.0f);
          hblk[v].assign(size_t(n + detail::CHAINGROUP), 0.0f);
          check[v] = detail::tile_hblk<ClassicArithmetic>(
              v == 0 ? KernelPath::batched : KernelPath::portable, comp.data(),
              {karg[v].data(), kval[v].data(), hblk[v].data()}, stride, 1, 0, n, block, dim, hk2);
        }
        SCOPED_TRACE(testing::Message() << "block " << block << ", dim " << dim << ", hk2 " << hk2);
        for (size_t t = 0; t < size_t(n * lbsq); ++t) ASSERT_EQ(bits(karg[0][t]), bits(karg[1][t])) << "term " << t;
        ASSERT_EQ(check[0].index, check[1].index);
        if (check[0].ok()) {
          for (size_t p = 0; p < size_t(n); ++p) ASSERT_EQ(bits(hblk[0][p]), bits(hblk[1][p])) << "pair " << p;
        }
      }
    }
  }
}

// A long design in tiles of different sizes on different thread counts: the
// same bits, in both arithmetics, with a permutation test on top.
TEST(Tiles, AnyTileSizeAndThreadCountGivesTheSameBits) {
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) {
    Design d;
    d.arithmetic = a;
    d.nobs1 = 2200;
    d.nobs2 = 1900;
    d.permutations = 20;
    std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
    EXPECT_TRUE(draw(d, 3, x, y).ok());
    std::vector<uint32_t> reference;
    for (const int64_t terms : {1600, 16384, 250000}) {
      for (const int threads : {1, 2, 7}) {
        Workspace ws(d);
        ws.tile_terms = terms;
        ws.threads = threads;
        const Result<Statistic> r = two_sample(x, y, d, ws);
        ASSERT_TRUE(r.ok());
        const std::vector<uint32_t> got = {bits(r->q), bits(r->qxx), bits(r->sigma), bits(r->s),
                                           uint32_t(r->p_permutation * 1e6)};
        if (reference.empty()) reference = got;
        EXPECT_EQ(got, reference) << terms << " terms, " << threads << " threads";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Kernel, testing::Values(KernelPath::batched, KernelPath::portable),
                         [](const testing::TestParamInfo<KernelPath>& param) {
                           return param.param == KernelPath::batched ? "Vector" : "Portable";
                         });

}  // namespace
}  // namespace velm4
