// Block kernel averages: one block pair of coinciding vectors, the number
// of pairs of each type, which elements of X, Y and PHI are reached, and the
// equality of the within-series sums for equal series.
#include <gtest/gtest.h>

#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

constexpr uint32_t kCoincide = 0x3F7FFFF5;  // HBLK of a pair whose vectors all coincide

// n copies of v summed the way BLOCKSUMS sums, rounding after every term.
float chain(float v, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = fl(double(s) + double(v));
  return s;
}
float squarechain(float v, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = fl(double(v) * double(v) + double(s));
  return s;
}

// BLOCKSUMS on raw (not standardised) series with the fixed parameters.
void blocksums() {
  SETPARAMS();
  ST.NOBS1 = 100;
  ST.NOBS2 = 100;
  BLOCKSUMS();
}

TEST(BlockPair, CoincidingVectorsSum100TermsOfOneHundredth) {
  FILLALL(0.0f);
  blocksums();  // sets NB1, HKERN and LBSQ for the single pairs below
  const float values[] = {0.0f, 0.3f, -1.75f};
  struct Pair {
    int32_t I, J;
  };
  const Pair pairs[] = {{1, 0}, {8, 7}, {9, 0}, {17, 8}, {10, 9}, {17, 16}};
  for (float v : values) {
    for (int32_t i = 1; i <= 100; ++i) {
      ST.X(i) = v;
      ST.Y(i) = v;
    }
    for (const Pair& p : pairs) {
      ST.HBLK = 123.0f;  // the chain starts from zero for every pair
      BLOCKPAIR(p.I, p.J);
      EXPECT_EQ(bits(ST.HBLK), kCoincide) << v << " pair " << p.I << "," << p.J;
      EXPECT_EQ(ST.KVAL, 1.0f);
    }
  }
}

TEST(BlockSums, PairCountsAndTheElementsReached) {
  // X(1..92) and Y(1..92) zero, so every vector that is used coincides with
  // every other; all later elements, and all of PHI, hold a sentinel that
  // puts any vector touching it far away (its kernel value would be 0).
  constexpr float kSentinel = 100.0f;
  FILLALL(kSentinel);
  for (int32_t i = 1; i <= 92; ++i) {
    ST.X(i) = 0.0f;
    ST.Y(i) = 0.0f;
  }
  blocksums();

  EXPECT_EQ(ST.NOBS1, 9);  // NB1
  EXPECT_EQ(ST.NOBS2, 9);  // NB2
  EXPECT_EQ(ST.NBT, 18);
  EXPECT_EQ(ST.LBSQ, 100);
  EXPECT_EQ(ST.HKERN, 1.0f);
  const float h = std::bit_cast<float>(kCoincide);
  EXPECT_EQ(bits(ST.HBLK), kCoincide);
  // 36 X-X, 81 Y-X and 36 Y-Y pairs, 153 in all; each block in 17.
  EXPECT_EQ(ST.QXX, chain(h, 36));
  EXPECT_EQ(ST.QXY, chain(h, 81));
  EXPECT_EQ(ST.QYY, chain(h, 36));
  EXPECT_EQ(ST.HSUM, chain(h, 153));
  EXPECT_EQ(ST.HSQSUM, squarechain(h, 153));
  for (int32_t b = 1; b <= 18; ++b) EXPECT_EQ(ST.PHI(b), chain(h, 17)) << b;
  for (int32_t b = 19; b <= 1000; ++b) ASSERT_EQ(ST.PHI(b), kSentinel) << b;
  // Neither series is changed.
  for (int32_t i = 1; i <= 500; ++i) {
    const float expected = i <= 92 ? 0.0f : kSentinel;
    ASSERT_EQ(ST.X(i), expected) << i;
    ASSERT_EQ(ST.Y(i), expected) << i;
  }
}

TEST(BlockSums, ElementNinetyTwoIsTheLastOneUsed) {
  // Moving element 92 of a series moves that series' sums (and QXY);
  // moving element 93 changes nothing at all.
  struct Case {
    const char* name;
    ARRAY<float, 500>* series;
    int32_t index;
    bool moves;
  };
  const Case cases[] = {
      {"X(92)", &ST.X, 92, true},
      {"X(93)", &ST.X, 93, false},
      {"Y(92)", &ST.Y, 92, true},
      {"Y(93)", &ST.Y, 93, false},
      {"X(1)", &ST.X, 1, true},
      {"Y(1)", &ST.Y, 1, true},
  };
  FILLALL(0.0f);
  blocksums();
  const float qxx = ST.QXX, qyy = ST.QYY, qxy = ST.QXY, hsum = ST.HSUM;
  for (const Case& c : cases) {
    FILLALL(0.0f);
    (*c.series)(c.index) = 0.5f;
    blocksums();
    const bool inX = c.series == &ST.X;
    EXPECT_EQ(ST.QXX != qxx, c.moves && inX) << c.name;
    EXPECT_EQ(ST.QYY != qyy, c.moves && !inX) << c.name;
    EXPECT_EQ(ST.QXY != qxy, c.moves) << c.name;
    EXPECT_EQ(ST.HSUM != hsum, c.moves) << c.name;
  }
}

TEST(BlockSums, EqualSeriesGiveEqualWithinSums) {
  FILLALL(0.0f);
  HALFSTEP();
  ST.NOBS1 = 100;
  ST.NOBS2 = 100;
  STANDARDIZE();
  blocksums();
  EXPECT_EQ(bits(ST.QXX), bits(ST.QYY));
  EXPECT_NE(bits(ST.QXX), bits(ST.QXY));
}

}  // namespace
