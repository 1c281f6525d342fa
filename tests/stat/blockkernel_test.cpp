// The batched kernel against the pairwise reference, for every replication
// of the study: the same HBLK for every block pair and the same results.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "random/rn.h"
#include "stat/blockkernel.h"
#include "stat/twosample.h"
#include "tests/stat/stat_support.h"

namespace {

struct RESULTS {
  uint32_t QXX, QYY, QXY, Q, SIGMA;
  bool operator==(const RESULTS&) const = default;
};

RESULTS results() {
  return {bits(ST.QXX), bits(ST.QYY), bits(ST.QXY), bits(ST.Q), bits(ST.SIGMA)};
}

// The two series of replication k (seed 12345 + k), as the driver draws them.
void draw(int32_t k) {
  RNSEED(12345 + k);
  RNFILL(100, ST.X);
  RNFILL(100, ST.Y);
}

class BlockKernel : public testing::TestWithParam<KERNELPATH> {
 protected:
  void TearDown() override { KERNEL.PATH = KERNELPATH::BATCHED; }
};

TEST_P(BlockKernel, SameBitsAsPairwiseForEveryReplication) {
  SETPARAMS();
  for (int32_t k = 1; k <= 1000; ++k) {
    SCOPED_TRACE(k);
    draw(k);
    KERNEL.PATH = KERNELPATH::PAIRWISE;
    TWOSAMPLE();
    const RESULTS pairwise = results();

    draw(k);
    KERNEL.PATH = GetParam();
    TWOSAMPLE();
    ASSERT_EQ(results(), pairwise);

    // Every pair's HBLK, recomputed pairwise on the standardised series
    // that TWOSAMPLE left.
    int32_t p = 0;
    for (int32_t I = 1; I <= ST.NBT - 1; ++I) {
      for (int32_t J = 0; J <= I - 1; ++J) {
        BLOCKPAIR(I, J);
        ASSERT_EQ(bits(BATCHEDHBLK(p)), bits(ST.HBLK)) << "pair " << I << "," << J;
        ++p;
      }
    }
    ASSERT_EQ(p, 153);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockKernel,
                         testing::Values(KERNELPATH::BATCHED, KERNELPATH::BATCHEDPORTABLE),
                         [](const testing::TestParamInfo<KERNELPATH>& param) {
                           return param.param == KERNELPATH::BATCHED ? "Vector" : "Portable";
                         });

// Parameters other than the study's: block lengths that leave partial
// lanes, more components, a bandwidth whose HKERN^2 is no power of two.
TEST(BlockKernelShapes, SameBitsAsPairwise) {
  struct Shape {
    int32_t NTAU, NDIM, LBLOCK;
    float BANDW;
  };
  const Shape shapes[] = {{1, 3, 10, 0.5f}, {2, 2, 7, 0.3f}, {1, 5, 4, 1.0f},
                          {3, 1, 9, 0.25f}, {1, 4, 13, 0.7f}};
  for (const Shape& shape : shapes) {
    for (KERNELPATH path : {KERNELPATH::BATCHED, KERNELPATH::BATCHEDPORTABLE}) {
      SCOPED_TRACE(testing::Message() << shape.NTAU << "/" << shape.NDIM << "/" << shape.LBLOCK
                                      << "/" << shape.BANDW);
      ST.NTAU = shape.NTAU;
      ST.NDIM = shape.NDIM;
      ST.LBLOCK = shape.LBLOCK;
      ST.BANDW = shape.BANDW;
      draw(7);
      KERNEL.PATH = KERNELPATH::PAIRWISE;
      TWOSAMPLE();
      const RESULTS pairwise = results();
      draw(7);
      KERNEL.PATH = path;
      TWOSAMPLE();
      EXPECT_EQ(results(), pairwise);
    }
  }
  KERNEL.PATH = KERNELPATH::BATCHED;
}

}  // namespace
