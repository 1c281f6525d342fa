// The double arithmetic: the same formulas as a long-double computation of
// their definitions, to 1e-9, for the generator's draws, unequal lengths,
// long series and a large offset (where the classic one-pass variance
// fails and says so); and the same bits on every kernel path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/stat/double_reference.h"
#include "tests/support.h"
#include "velm4/generator.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

Design double_design(int32_t delay, int32_t dim, int32_t block, double bandwidth) {
  Design d;
  d.delay = delay;
  d.dim = dim;
  d.block = block;
  d.bandwidth = bandwidth;
  d.arithmetic = Arithmetic::double_precision;
  return d;
}

std::vector<double> draws(int32_t seed, size_t n, double offset = 0, double spread = 1) {
  Generator g(seed);
  std::vector<double> v(n);
  for (double& x : v) x = offset + spread * double(g.uniform());
  return v;
}

void expect_accurate(const Statistic& got, const Reference& want) {
  EXPECT_LE(std::fabs(got.s - double(want.s)), 1e-9 * std::fabs(double(want.s))) << got.s << " vs " << double(want.s);
  EXPECT_LE(std::fabs(got.q - double(want.q)), 1e-9 * double(want.qxx)) << got.q << " vs " << double(want.q);
  EXPECT_LE(std::fabs(got.sigma - double(want.sigma)), 1e-9 * double(want.sigma));
}

TEST(DoubleArithmetic, AgreesWithALongDoubleComputationOfTheFormulas) {
  struct Case {
    const char* name;
    Design d;
    std::vector<double> x, y;
  };
  const Case cases[] = {
      {"classic draws", double_design(1, 3, 10, 0.5), draws(12346, 100), draws(99, 100)},
      {"unequal lengths", double_design(2, 4, 7, 0.3), draws(5, 300), draws(6, 170)},
      {"one dimension, wide kernel", double_design(1, 1, 25, 2.0), draws(7, 400), draws(8, 450)},
      {"a large offset", double_design(1, 3, 10, 0.5), draws(9, 200, 1e4, 3.0), draws(10, 200, 1e4, 3.0)},
      {"long series", double_design(1, 3, 10, 0.5), draws(11, 3000), draws(12, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws(c.d);
    const Result<Statistic> r = two_sample(std::span<const double>(c.x), std::span<const double>(c.y), c.d, ws);
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect_accurate(*r, reference_statistic(c.x, c.y, c.d));
  }
}

TEST(DoubleArithmetic, TheOffsetSeriesDefeatsTheOnePassVarianceInSinglePrecision) {
  // Values near 10 000 with a spread of a few units: the float mean square
  // and squared mean agree to all their digits, so W cancels to nothing.
  const std::vector<double> x = draws(9, 200, 1e4, 3.0), y = draws(10, 200, 1e4, 3.0);
  Design classic;
  Workspace ws(classic);
  const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(y), classic, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::degenerate);
  EXPECT_NE(r.error().message.find("double arithmetic"), std::string::npos) << r.error().message;
}

TEST(DoubleArithmetic, EveryKernelPathGivesTheSameBits) {
  const Design designs[] = {double_design(1, 3, 10, 0.5), double_design(2, 5, 7, 0.3),
                            double_design(1, 9, 6, 0.2), double_design(3, 1, 13, 1.0)};
  for (const Design& d : designs) {
    const std::vector<double> x = draws(21, 260), y = draws(22, 240);
    std::vector<uint64_t> bits_of_path;
    for (KernelPath path : {KernelPath::batched, KernelPath::portable, KernelPath::pairwise}) {
      Workspace ws(d);
      ws.path = path;
      const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
      ASSERT_TRUE(r.ok());
      bits_of_path.push_back(std::bit_cast<uint64_t>(r->s) ^ std::bit_cast<uint64_t>(r->q) * 3 ^
                             std::bit_cast<uint64_t>(r->sigma) * 7);
    }
    EXPECT_EQ(bits_of_path[0], bits_of_path[1]);
    EXPECT_EQ(bits_of_path[0], bits_of_path[2]);
  }
}

TEST(DoubleArithmetic, AStudyAgreesWithTheClassicOneOnShortSeries) {
  // At 100 observations single precision is accurate: the two studies'
  // mean S agree closely, and the draws are the same numbers.
  Design classic;
  classic.reps = 50;
  Design wide = classic;
  wide.arithmetic = Arithmetic::double_precision;
  const Result<Summary> a = run_study(classic), b = run_study(wide);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NEAR(a->s.mean, b->s.mean, 1e-4);
  EXPECT_EQ(a->nexceed, b->nexceed);
}


TEST(DoubleArithmetic, TheResultDoesNotDependOnTheScaleOfTheData) {
  // A power of two gives the same bits; any factor that keeps the spread a
  // normal double gives the same S to 1e-12. The squares of the tiny and
  // huge series leave the double range unless the input is rescaled.
  Design d = double_design(1, 3, 10, 0.5);
  d.gap = 2;
  const std::vector<double> x = draws(31, 150), y = draws(32, 130, 0.1, 0.9);
  Workspace ws(d);
  const Result<Statistic> plain = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
  ASSERT_TRUE(plain.ok());
  const struct {
    double factor;
    bool exact;
  } cases[] = {{0x1p-1000, true}, {0x1p-900, true}, {0x1p900, true}, {0x1p1000, true},
               {1e-300, false},   {1e-160, false},  {1e160, false},  {1e300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    std::vector<double> xs = x, ys = y;
    for (double& v : xs) v *= c.factor;
    for (double& v : ys) v *= c.factor;
    const Result<Statistic> r = two_sample(std::span<const double>(xs), std::span<const double>(ys), d, ws);
    ASSERT_TRUE(r.ok()) << r.error().message;
    if (c.exact) {
      EXPECT_EQ(r->s, plain->s);
      EXPECT_EQ(r->q, plain->q);
      EXPECT_EQ(r->sigma, plain->sigma);
    } else {
      EXPECT_NEAR(r->s, plain->s, 1e-12 * std::fabs(plain->s));
    }
  }
}

TEST(ClassicArithmetic, ValuesSinglePrecisionCannotSquareAreRefusedAtTheirPlace) {
  // The sum of squares overflows at the first huge value, or every square
  // falls below the normal floats: an error naming the value, not a
  // silently wrong S.
  Design d;
  std::vector<double> x = draws(41, 100), y = draws(42, 100);
  Workspace ws(d);
  std::vector<double> big = y;
  big[7] = 1e25;
  Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(big), d, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::out_of_range);
  EXPECT_EQ(r.error().at, 107);
  std::vector<double> tiny = x, tiny_y = y;
  for (double& v : tiny) v *= 1e-25;
  for (double& v : tiny_y) v *= 1e-25;
  tiny_y[3] = 2e-25;
  r = two_sample(std::span<const double>(tiny), std::span<const double>(tiny_y), d, ws);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::out_of_range);
  EXPECT_EQ(r.error().at, 103);
}

}  // namespace
}  // namespace velm4
