// The kernel's batch exponential, in every vector unit: the vector path
// must give the bits of the portable fl(EXP(double(x))) for every argument,
// at the edges of the float format and for every batch length (the tail of
// a batch, shorter than a group, goes through the same vector code), and anything outside
// [-104, 0] must give the portable bits, NaNs and positive arguments by the
// portable path with its diagnostics.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <span>

#include "numeric/kexp.h"
#include "stat/vector_kernels.h"
#include "tests/units.h"

namespace velm4 {
namespace {

uint32_t fbits(float v) { return std::bit_cast<uint32_t>(v); }
float fval(uint32_t b) { return std::bit_cast<float>(b); }

class KExp : public testing::TestWithParam<int64_t> {};

constexpr float kInf = std::numeric_limits<float>::infinity();

int64_t count(const float* x, float* v, int64_t n, int64_t unit) {
  int64_t portable = 0;
  EXPECT_TRUE(kexp_batch_count(x, v, n, portable, unit).ok());
  return portable;
}

// fl(exp(x)) as a correctly rounded double exp gives it, from an independent
// high-precision evaluation.
struct Case {
  uint32_t arg;
  uint32_t kval;
};
constexpr Case kEdges[] = {
    {0x80000000u, 0x3F800000u},  // -0 -> 1
    {0x00000000u, 0x3F800000u},  // +0 -> 1
    {0xB2FFFFFFu, 0x3F800000u},  // above -2^-25: 1 - 2^-25 is halfway below 1.0f
    {0xB3000000u, 0x3F800000u},  // -2^-25: exp is 2^-51 above that halfway point
    {0xB3000001u, 0x3F7FFFFFu},  // ... the next float down is below it
    {0xB3C00000u, 0x3F7FFFFFu},  // either side of ln(1 - 1.5 * 2^-24)
    {0xB3C00001u, 0x3F7FFFFEu},
    {0xBF000000u, 0x3F1B4598u},  // -0.5
    {0xBF800000u, 0x3EBC5AB2u},  // -1
    {0xC1200000u, 0x383E6BCEu},  // -10
    {0xC2480000u, 0x1B692BEBu},  // -50
    {0xC2AE0000u, 0x00B33687u},  // -87: the last argument of the quick test ...
    {0xC2AE0001u, 0x00B3362Du},  // ... below it the general one
    {0xC2AEAC4Fu, 0x00800026u},  // just above -126 ln 2: still normal
    {0xC2AEAC50u, 0x007FFFE6u},  // just below: subnormal
    {0xC2C80000u, 0x0000001Bu},  // -100
    {0xC2CDBF36u, 0x00000002u},  // either side of ln(1.5 * 2^-149)
    {0xC2CDBF37u, 0x00000001u},
    {0xC2CFF1B4u, 0x00000001u},  // either side of -150 ln 2: smallest subnormal ...
    {0xC2CFF1B5u, 0x00000000u},  // ... or zero
    {0xC2D00000u, 0x00000000u},  // -104
};

// Arguments the vector path does not take: positive (from the smallest
// subnormal on) and +Inf. The portable exp gives each its value without a
// diagnostic; exp(89) overflows float, not double, and gives +Inf.
constexpr float kOutside[] = {0x1p-149f, 1.0f, 88.0f, 89.0f, kInf};
// Arguments below the table (from the next float below -104 on, -Inf
// included): the vector path gives them +0 itself, as the portable exp does.
constexpr float kBelow[] = {-104.00001f, -150.0f, -1000.0f, -kInf};

TEST_P(KExp, EdgeArgumentsGiveTheCorrectlyRoundedFloat) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  for (const Case& c : kEdges) {
    const float x = fval(c.arg);
    EXPECT_EQ(fbits(kexp1(x)), c.kval) << std::hex << c.arg;
    float v = -1.0f;
    kexp_batch(&x, &v, 1, GetParam());
    EXPECT_EQ(fbits(v), c.kval) << std::hex << c.arg;
  }
  // The same values in full groups of 8 and in place.
  std::vector<float> a;
  for (const Case& c : kEdges) a.push_back(fval(c.arg));
  while (a.size() % 8 != 0) a.push_back(-0.0f);
  kexp_batch(a.data(), a.data(), static_cast<int64_t>(a.size()), GetParam());
  for (size_t i = 0; i < std::size(kEdges); ++i) {
    EXPECT_EQ(fbits(a[i]), kEdges[i].kval) << std::hex << kEdges[i].arg;
  }
}

// Every batch length that ends a group differently, each value against the
// portable reference; the arguments are random floats of [-104, 0] with the
// edge arguments mixed in, and the output beyond n must stay untouched.
TEST_P(KExp, EveryBatchLengthMatchesThePortablePath) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  std::mt19937 gen(20240611u);
  std::uniform_int_distribution<uint32_t> argbits(0x80000000u, 0xC2D00000u);
  constexpr float kUntouched = -7.0f;
  for (const int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 1000}) {
    std::vector<float> x(static_cast<size_t>(n) + 8);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = i % 3 == 0 ? fval(kEdges[(i / 3) % std::size(kEdges)].arg) : fval(argbits(gen));
    }
    std::vector<float> v(x.size(), kUntouched);
    kexp_batch(x.data(), v.data(), n, GetParam());
    for (int32_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      ASSERT_EQ(fbits(v[k]), fbits(kexp1(x[k]))) << "n " << n << " i " << i << " x " << x[k];
    }
    for (size_t k = static_cast<size_t>(n); k < v.size(); ++k) ASSERT_EQ(v[k], kUntouched) << n;
  }
}

// Positive arguments send their whole group (a vector's worth) to the
// portable exp, and nothing else; arguments below -104 are taken by the vector path. The
// results are the portable ones either way, +Inf and 0 included.
TEST_P(KExp, ArgumentsOutsideTheKernelRangeGiveThePortableBits) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit has no vector path";
  const int64_t lanes = detail::vector_kernels(GetParam()).lanes, whole = 19 / lanes * lanes;
  struct Kind {
    std::span<const float> args;
    bool portable;
  };
  for (const Kind& kind : {Kind{kOutside, true}, Kind{kBelow, false}}) {
    for (const float odd : kind.args) {
      for (const int32_t at : {0, 5, 7, 8, 13, 16}) {
        // 19 values: whole groups and a tail, -0.5 everywhere else.
        float x[19];
        for (float& e : x) e = -0.5f;
        x[at] = odd;
        float v[19];
        const int64_t portable = count(x, v, 19, GetParam());
        EXPECT_EQ(portable, kind.portable ? (at < whole ? lanes : 19 - whole) : 0) << odd << " at " << at;
        for (int32_t i = 0; i < 19; ++i) {
          ASSERT_EQ(fbits(v[i]), fbits(kexp1(x[i]))) << odd << " at " << at << " i " << i;
        }
      }
    }
  }
  EXPECT_EQ(kexp1(89.0f), kInf);
  EXPECT_EQ(kexp1(-kInf), 0.0f);
}

// Results too close to a point halfway between two floats for the vector
// approximation to decide: exp(-2^-25) lies 2^-51 above 1 - 2^-25. These
// lanes alone are recomputed by the portable exp.
TEST_P(KExp, UndecidedLanesFallBackToThePortableExp) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit has no vector path";
  const float x[10] = {
      -0.5f, fval(0xB3000000u), -1.0f, -2.0f, fval(0xB3000001u), -3.0f, -4.0f, -5.0f,
      -6.0f, fval(0xB3000000u)};
  float v[10];
  EXPECT_EQ(count(x, v, 10, GetParam()), 3);
  EXPECT_EQ(fbits(v[1]), 0x3F800000u);
  EXPECT_EQ(fbits(v[4]), 0x3F7FFFFFu);
  EXPECT_EQ(fbits(v[9]), 0x3F800000u);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(fbits(v[i]), fbits(kexp1(x[i]))) << i;
  const float easy[8] = {-0.5f, -1.0f, -2.0f, -3.0f, -50.0f, -100.0f, -0.0f, 0.0f};
  EXPECT_EQ(count(easy, v, 8, GetParam()), 0);
}

// A NaN anywhere in a batch is refused (domain), and so is a finite argument
// whose exp overflows double (overflow); the first refusal in index order
// is the one reported, whatever path computed its group.
TEST_P(KExp, RefusedArgumentsAreReportedFirstInIndexOrder) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  struct FaultCase {
    int64_t n;
    int64_t at;
    uint32_t arg;
    ExpFault fault;
  };
  const FaultCase cases[] = {
      {1, 0, 0x7FC00000u, ExpFault::domain},     // a tail of one
      {8, 5, 0xFFC00000u, ExpFault::domain},     // a full group, negative quiet NaN
      {100, 99, 0x7F800001u, ExpFault::domain},  // the tail of a block pair's batch, signalling NaN
      {100, 40, 0xFFFFFFFFu, ExpFault::domain},
      {20, 13, 0x44800000u, ExpFault::overflow},  // exp(1024)
  };
  for (const FaultCase& c : cases) {
    std::vector<float> x(static_cast<size_t>(c.n), -0.25f);
    x[static_cast<size_t>(c.at)] = fval(c.arg);
    if (c.at + 1 < c.n) x[static_cast<size_t>(c.n - 1)] = fval(0x7FC00000u);  // a later one
    std::vector<float> v(x.size());
    const ExpCheck check = kexp_batch(x.data(), v.data(), c.n, GetParam());
    EXPECT_EQ(check.index, c.at) << "n " << c.n;
    EXPECT_EQ(check.fault, c.fault) << "n " << c.n;
  }
  // exp(+Inf) is exact, exp(-Inf) is 0: neither is refused.
  const float inf[2] = {kInf, -kInf};
  float v[2];
  EXPECT_TRUE(kexp_batch(inf, v, 2, GetParam()).ok());
  EXPECT_EQ(exp_fault(710.0, std::exp(710.0)), ExpFault::overflow);
  EXPECT_EQ(exp_fault(-746.0, std::exp(-746.0)), ExpFault::none);  // underflow to 0 is no fault
}

INSTANTIATE_TEST_SUITE_P(Units, KExp, testing::ValuesIn(testing_support::all_units()), testing_support::unit_name);

}  // namespace
}  // namespace velm4
