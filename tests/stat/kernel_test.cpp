// The batched kernel in every vector unit against the pairwise reference:
// the same bits for every replication of the classic study and for a table
// of other designs, in both arithmetics.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "numeric/simd.h"
#include "stat/block_pairs.h"
#include "stat/kernel.h"
#include "stat/steps.h"
#include "stat/vector_kernels.h"
#include "tests/units.h"
#include "tests/support.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

// Every bit of the double each value is reported as (a classic float widened).
struct Bits {
  uint64_t qxx, qyy, qxy, q, sigma, s;
  bool operator==(const Bits&) const = default;
};
uint64_t bits64(double v) { return std::bit_cast<uint64_t>(v); }
Bits bits_of(const Statistic& r) {
  return {bits64(r.qxx), bits64(r.qyy), bits64(r.qxy), bits64(r.q), bits64(r.sigma), bits64(r.s)};
}

// The statistic by the batched kernel in a unit, or (unit < 0) the pairwise one.
Bits statistic(const Design& d, int64_t k, int64_t unit) {
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  EXPECT_TRUE(draw(d, k, x, y).ok());
  Workspace ws(d);
  ws.path = unit < 0 ? KernelPath::pairwise : KernelPath::batched;
  ws.simd_unit = unit < 0 ? simd::PORTABLE : unit;
  const Result<Statistic> r = two_sample(x, y, d, ws);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? bits_of(*r) : Bits{};
}

constexpr int64_t PAIRWISE = -1;

class Kernel : public testing::TestWithParam<int64_t> {};

TEST_P(Kernel, SameBitsAsPairwiseForEveryClassicReplication) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  const Design d;
  Workspace batched(d), pairwise(d);
  batched.simd_unit = GetParam();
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

// Unequal lengths, delays 1-4, dimensions 1-9, block lengths 1-25 (odd and
// even, with rows and tiles ending in every lane of a vector), bandwidths
// 0.2-2 (HKERN^2 a power of two, a float of few bits that the double
// arithmetic divides through its reciprocal, or data-driven values of 53),
// lengths up to a few thousand, and one past 1 025 blocks, where
// 2 (NBT - 1)^2 (NBT - 2) no longer fits 32 bits; both arithmetics.
TEST_P(Kernel, SameBitsAsPairwiseForATableOfDesigns) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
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
      {4, 2, 11, 0.375, 300, 260}, {4, 7, 3, 0.6180339887, 150, 170}, {3, 5, 1, 1.3, 40, 45},
      {2, 4, 15, 0.8125, 300, 300}, {1, 1, 17, 0.333, 400, 390},  {2, 3, 19, 0.4, 420, 400},
  };
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) for (const Shape& s : shapes) {
    if (a == Arithmetic::double_precision && s.nobs1 > 1000) continue;  // the long ones once
    Design d;
    d.arithmetic = a;
    d.delay = s.delay;
    d.dim = s.dim;
    d.block = s.block;
    d.bandwidth = s.bandwidth;
    d.nobs1 = s.nobs1;
    d.nobs2 = s.nobs2;
    SCOPED_TRACE(testing::Message() << (a == Arithmetic::classic ? "classic " : "double ") << s.delay << "/"
                                    << s.dim << "/" << s.block << "/" << s.bandwidth << "/" << s.nobs1 << "/"
                                    << s.nobs2);
    EXPECT_EQ(statistic(d, 7, GetParam()), statistic(d, 7, PAIRWISE));
  }
}

// Every delay 1-3, dimension 1-9 and block length 1-13, and a long block
// (31: 961 terms a pair), in both arithmetics, with a power-of-two HKERN^2
// (0.5) and one the quotient divides (0.3) in turn: unequal lengths whose
// block pairs end in every lane of a vector, so that groups across rows,
// the tile's last group and its repeated lanes are all taken somewhere.
TEST_P(Kernel, SameBitsAsPairwiseForEveryDelayDimensionAndBlockLength) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  int64_t tails = 0;
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) {
    int case_index = 0;
    for (int32_t delay = 1; delay <= 3; ++delay) {
      for (int32_t dim = 1; dim <= 9; ++dim) {
        for (const int32_t block : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 31}) {
          Design d;
          d.arithmetic = a;
          d.delay = delay;
          d.dim = dim;
          d.block = block;
          d.bandwidth = case_index++ % 2 == 0 ? 0.5 : 0.3;
          // About 10 blocks a series for short blocks, 4 for the long one.
          d.nobs1 = block == 31 ? 140 : 10 * block + (dim - 1) * delay + 3 + case_index % 5;
          d.nobs2 = block == 31 ? 170 : 9 * block + (dim - 1) * delay + 1 + case_index % 7;
          const int64_t nbt = blocks_of(d, d.nobs1) + blocks_of(d, d.nobs2);
          if (nbt * (nbt - 1) / 2 % 8 != 0) ++tails;
          SCOPED_TRACE(testing::Message() << (a == Arithmetic::classic ? "classic" : "double") << " delay " << delay
                                          << ", dim " << dim << ", block " << block << ", bandwidth "
                                          << d.bandwidth);
          ASSERT_EQ(statistic(d, 11, GetParam()), statistic(d, 11, PAIRWISE));
        }
      }
    }
  }
  EXPECT_GT(tails, 100);  // most tiles end within a vector of eight pairs
}

// One tile straight through tile_hblk: the exponents and averages of each
// unit against the portable loops, in both arithmetics, for every way a row
// of a block ends within a vector (block lengths 1-17), dimensions 1-9, and
// HKERN^2 on both sides of the bounds where the classic exponent is scaled
// in float (2^-126 and 2^126) or divided (2^-128, 2^128), with few
// significant bits (the quotient by the reciprocal in both arithmetics:
// 0.5625, 3) or many (0.09, the division in the double one), with
// components spread over many binades so that squares and sums round. In
// the double arithmetic also components over 49 binades and HKERN^2 =
// 1.5 2^957, whose reciprocal's range of dividends starts at 0.1875: the
// groups with a smaller nonzero DIST2 (quotients down to subnormal ones) are
// divided, the others not.
template <class A>
void tile_matches_portable(int64_t unit) {
  using real = typename A::real;
  constexpr bool DOUBLE = sizeof(real) == sizeof(double);
  const std::vector<double> hk2s = DOUBLE ? std::vector<double>{0x1p-128, 0x1p-126, 0.09, 0.25, 0.5625, 1.0, 3.0,
                                                                 0x1p126, 0x1p128, 0x1.8p957}
                                          : std::vector<double>{0x1p-128, 0x1p-126, 0.09, 0.25, 0.5625, 1.0, 3.0,
                                                                 0x1p126, 0x1p128};
  for (const uint32_t binades : DOUBLE ? std::vector<uint32_t>{7, 49} : std::vector<uint32_t>{7})
  for (int32_t block = 1; block <= 17; ++block) {
    for (const int32_t dim : {1, 2, 3, 8, 9}) {
      const int64_t nbt = 6, stride = nbt * block + detail::LANEPAD;
      std::vector<real> comp(size_t(detail::pooled_size(nbt, block, dim)));
      uint32_t state = 12345u + uint32_t(block * 31 + dim);
      for (int64_t c = 0; c < dim * stride; ++c) {
        state = state * 1664525u + 1013904223u;
        comp[size_t(c)] = real(std::ldexp(float(state >> 8) / float(1 << 24) - 0.5f, int(state % binades) - 3 -
                                                                                         int(binades - 7)));
      }
      detail::lay_out_lanes(comp.data(), nbt, block, dim);
      const int64_t n = nbt * (nbt - 1) / 2, lbsq = int64_t{block} * block;
      const size_t terms = size_t((n + detail::CHAINGROUP) * lbsq + detail::LANEPAD);
      for (const double hk2 : hk2s) {
        std::vector<real> karg[2], kval[2], hblk[2];
        ExpCheck check[2];
        for (int v = 0; v < 2; ++v) {
          karg[v].assign(terms, real(0));
          kval[v].assign(terms, real(0));
          hblk[v].assign(size_t(n + detail::CHAINGROUP), real(0));
          check[v] = detail::tile_hblk<A>(v == 0 ? KernelPath::batched : KernelPath::portable, unit, comp.data(),
                                          {karg[v].data(), kval[v].data(), hblk[v].data()}, stride, 1, 0, n, block,
                                          dim, hk2);
        }
        SCOPED_TRACE(testing::Message() << binades << " binades, block " << block << ", dim " << dim << ", hk2 "
                                        << hk2);
        // Each path's own layout of the tile's terms.
        const int64_t lanes[2] = {detail::tile_lanes(KernelPath::batched, unit),
                                  detail::tile_lanes(KernelPath::portable, unit)};
        for (int64_t p = 0; p < n; ++p) {
          for (int64_t s = 0; s < lbsq; ++s) {
            const size_t t0 = size_t(detail::tile_term(lanes[0], p, s, lbsq));
            const size_t t1 = size_t(detail::tile_term(lanes[1], p, s, lbsq));
            ASSERT_EQ(bits64(double(karg[0][t0])), bits64(double(karg[1][t1]))) << "pair " << p << " term " << s;
            ASSERT_EQ(bits64(double(kval[0][t0])), bits64(double(kval[1][t1]))) << "pair " << p << " term " << s;
          }
        }
        ASSERT_EQ(check[0].index, check[1].index);
        if (check[0].ok()) {
          for (size_t p = 0; p < size_t(n); ++p) {
            ASSERT_EQ(bits64(double(hblk[0][p])), bits64(double(hblk[1][p]))) << "pair " << p;
          }
        }
      }
    }
  }
}

TEST_P(Kernel, TileExponentsValuesAndChainsMatchThePortableLoopsBitForBit) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  tile_matches_portable<ClassicArithmetic>(GetParam());
  tile_matches_portable<DoubleArithmetic>(GetParam());
}

// The double HBLK chains straight from kernel values: values below the
// quotient's range (subnormal) in one pair of some runs of groups and not
// others, so that a
// run is done again by the division while its neighbours are not, zeros
// and ordinary values, for several block lengths and pair counts ending
// within a group.
TEST_P(Kernel, DoubleChainsGiveTheWrittenSumsWhereverTinyValuesFall) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit has no vector chains";
  const detail::VectorKernels& k = detail::vector_kernels(GetParam());
  static constexpr double TINY[] = {0x0.284fceaf53bf6p-1022, 0x0.000264bba0af6p-1022, 0x0.0447646eba19ep-1022};
  const int64_t lanes = k.lanes;
  for (const int64_t lbsq : {1, 4, 100, 169}) {
    for (const int64_t npair : {int64_t{1}, lanes * 8 + 3, lanes * 23 + 1}) {
      const int64_t groups = (npair + lanes - 1) / lanes;
      std::vector<double> kval(size_t(groups * lanes * lbsq + detail::LANEPAD), 0.0);
      uint32_t state = 99u + uint32_t(lbsq + npair);
      for (int64_t p = 0; p < groups * lanes; ++p) {
        for (int64_t s = 0; s < lbsq; ++s) {
          state = state * 1664525u + 1013904223u;
          double v = double(state >> 8) / double(1 << 24);
          // Below the range, where the reciprocal and its correction miss
          // the division's quotient by 100 (in a pair of such values only,
          // so that the sum shows it): that run is divided.
          if (p % 29 == 5) v = TINY[size_t(s) % std::size(TINY)];
          if (p % 13 == 7 && s % 2 == 0) v = 0.0;
          kval[size_t(detail::tile_term(lanes, p, s, lbsq))] = v;
        }
      }
      std::vector<double> hblk(size_t(groups * lanes + detail::LANEPAD), -1.0);
      k.chains_double(kval.data(), hblk.data(), npair, lbsq);
      for (int64_t p = 0; p < npair; ++p) {
        double h = 0;
        for (int64_t s = 0; s < lbsq; ++s) h = kval[size_t(detail::tile_term(lanes, p, s, lbsq))] / double(lbsq) + h;
        ASSERT_EQ(bits64(hblk[size_t(p)]), bits64(h)) << "LBSQ " << lbsq << ", pairs " << npair << ", pair " << p;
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

// The pairs' order as each part of the statistic walks it: all pairs in a
// row, one at a time, a tile's worth at a time, and from an index (a
// process's first pair) are the same sequence.
TEST(BlockPairs, EveryWalkTakesThePairsInOneOrder) {
  for (const int64_t nbt : {2, 3, 7, 40}) {
    std::vector<std::pair<int64_t, int64_t>> order;
    detail::for_each_pair(nbt, [&](int64_t i, int64_t j) { order.emplace_back(i, j); });
    ASSERT_EQ(int64_t(order.size()), nbt * (nbt - 1) / 2);
    int64_t i = 1, j = 0;
    for (size_t p = 0; p < order.size(); ++p) {
      ASSERT_EQ(std::pair(i, j), order[p]) << nbt << " " << p;
      int64_t ai = 0, aj = 0;
      detail::pair_at(int64_t(p), ai, aj);
      ASSERT_EQ(std::pair(ai, aj), order[p]) << nbt << " " << p;
      for (const int64_t n : {1, 5, 32}) {
        if (p + size_t(n) >= order.size()) continue;
        int64_t ni = i, nj = j;
        detail::advance_pairs(ni, nj, n);
        ASSERT_EQ(std::pair(ni, nj), order[p + size_t(n)]) << nbt << " " << p << " + " << n;
      }
      detail::advance_pairs(i, j);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Kernel, testing::ValuesIn(testing_support::all_units()), testing_support::unit_name);

}  // namespace
}  // namespace velm4
