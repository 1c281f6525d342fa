// The permutation p-value: exact enumeration when there are few
// labellings, reproducible from the seed whatever the thread count, tiny
// for clearly different series; and the gap between blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/arithmetic.h"
#include "stat/label_sums.h"
#include "tests/support.h"
#include "tests/units.h"
#include "velm4/generator.h"
#include "velm4/statistic.h"

namespace velm4 {
namespace {

std::vector<double> uniform(int32_t seed, size_t n, double scale = 1.0) {
  Generator g(seed);
  std::vector<double> v(n);
  for (double& x : v) x = scale * double(g.uniform());
  return v;
}

Statistic tested(const Design& d, const std::vector<double>& x, const std::vector<double>& y, int threads = 1) {
  Workspace ws(d);
  ws.threads = threads;
  const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : Statistic{};
}

TEST(Permutation, FewBlocksAreEnumeratedExactly) {
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) {
    Design d;
    d.arithmetic = a;
    d.permutations = 999;
    // 58 vectors: 5 blocks per series, C(10, 5) = 252 labellings.
    const Statistic s = tested(d, uniform(3, 60), uniform(4, 60));
    EXPECT_TRUE(s.exact);
    EXPECT_EQ(s.permutations, 252);
    const double k = s.p_permutation * 252.0;
    EXPECT_NEAR(k, std::round(k), 1e-9);
    EXPECT_GE(k, 2.0);  // the observed labelling and its mirror
    EXPECT_DOUBLE_EQ(s.p_min, 2.0 / 252.0);
    // The observed statistic itself is unchanged by the test.
    Design plain = d;
    plain.permutations = 0;
    EXPECT_EQ(tested(plain, uniform(3, 60), uniform(4, 60)).q, s.q);
  }
}

TEST(Permutation, ReproducibleFromTheSeedWhateverTheThreads) {
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.permutations = 499;
  const std::vector<double> x = uniform(5, 300), y = uniform(6, 280);
  const Statistic one = tested(d, x, y, 1);
  EXPECT_FALSE(one.exact);
  EXPECT_DOUBLE_EQ(one.p_min, 1.0 / 500.0);
  for (const int threads : {2, 7, 16}) EXPECT_EQ(tested(d, x, y, threads).p_permutation, one.p_permutation) << threads;
  int differ = 0;
  for (const int64_t seed : {1, 2, 3}) {
    Design other = d;
    other.seed = seed;
    differ += tested(other, x, y).p_permutation != one.p_permutation;
  }
  EXPECT_GE(differ, 2);
}

TEST(Permutation, ClearlyDifferentSeriesGetTheSmallestP) {
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.permutations = 199;
  d.gap = auto_gap(d);
  const Statistic s = tested(d, uniform(7, 400), uniform(8, 400, 0.3));
  EXPECT_DOUBLE_EQ(s.p_permutation, 1.0 / 200.0);
  EXPECT_GT(s.s, 5.0);
}

TEST(Gap, BlocksSkipTheGapAndItsValuesAreNotUsed) {
  Design d;
  d.gap = 4;
  // 98 vectors: floor((98 + 4) / 14) = 7 blocks; block b holds vectors
  // 14 b .. 14 b + 9, so block 0 uses values 1 .. 12 (1-based), block 1
  // starts at value 15, and values 13 and 14 enter no block.
  EXPECT_EQ(blocks_of(d, 100), 7);
  EXPECT_EQ(min_length(d), 26);
  d.arithmetic = Arithmetic::double_precision;
  std::vector<double> x = uniform(9, 100), y = uniform(10, 100);
  const Statistic base = tested(d, x, y);
  // Swapping two values keeps the pooled mean and scale (up to the order
  // of the sums): values in the gap leave the kernel averages as they were,
  // values in a block move them.
  std::vector<double> moved = x;
  std::swap(moved[12], moved[13]);
  EXPECT_NEAR(tested(d, moved, y).qxx, base.qxx, 1e-13);
  moved = x;
  std::swap(moved[10], moved[11]);
  EXPECT_GT(std::fabs(tested(d, moved, y).qxx - base.qxx), 1e-6);
  // No gap: the classic blocks, the same as before gaps existed.
  Design classic;
  EXPECT_EQ(blocks_of(classic, 100), 9);
}

// The relabellings' sums, several labellings a pass in each vector unit,
// against each labelling's own sums added one pair at a time in pair order
// by the arithmetic's Sum: 1 to 16 labellings (a pass's lanes and groups
// full or not), 1 to 3 kernels (in pairs and alone), 2 to 40 blocks, pair
// averages of both signs over 40 binades and some zeros, so that Neumaier's
// step takes both of its orders and the classic sums round.
template <class A>
void label_sums_match(int64_t unit) {
  using real = typename A::real;
  const detail::LabelKernels& lk = detail::label_kernels(unit);
  uint32_t state = 2024u;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (const int64_t nbt : {2, 3, 9, 40}) {
    const int64_t npair = nbt * (nbt - 1) / 2;
    for (const int count : {1, 7, 16}) {
      for (const size_t k : {size_t{1}, size_t{2}, size_t{3}}) {
        std::vector<std::vector<real>> h(k, std::vector<real>(size_t(npair)));
        for (auto& row : h) {
          for (real& v : row) {
            const uint32_t r = next();
            v = r % 11 == 0 ? real(0) : real(std::ldexp(double(r >> 8) / double(1 << 24) - 0.3, int(r % 41) - 20));
          }
        }
        std::vector<uint16_t> bits(static_cast<size_t>(nbt));
        for (uint16_t& b : bits) b = uint16_t(next() >> 16);
        std::vector<const real*> hp;
        for (const auto& row : h) hp.push_back(row.data());
        std::vector<real> sums(3 * k * detail::LABEL_LANES);
        if constexpr (A::TWO_PASS) {
          lk.double_precision(hp.data(), k, bits.data(), nbt, count, sums.data());
        } else {
          lk.classic(hp.data(), k, bits.data(), nbt, count, sums.data());
        }
        for (int b = 0; b < count; ++b) {
          for (size_t kk = 0; kk < k; ++kk) {
            typename A::Sum part[3];  // QXX, QYY, QXY
            size_t p = 0;
            for (int64_t i = 1; i < nbt; ++i) {
              for (int64_t j = 0; j < i; ++j, ++p) {
                const bool xi = ((unsigned{bits[size_t(i)]} >> unsigned(b)) & 1u) != 0;
                const bool xj = ((unsigned{bits[size_t(j)]} >> unsigned(b)) & 1u) != 0;
                part[xi && xj ? 0 : xi || xj ? 2 : 1].add(double(h[kk][p]));
              }
            }
            for (size_t q = 0; q < 3; ++q) {
              ASSERT_EQ(std::bit_cast<uint64_t>(double(part[q].value())),
                        std::bit_cast<uint64_t>(double(sums[(3 * kk + q) * detail::LABEL_LANES + size_t(b)])))
                  << nbt << " blocks, " << count << " labellings, labelling " << b << ", kernel " << kk << " of "
                  << k << ", sum " << q;
            }
          }
        }
      }
    }
  }
}

class LabelSums : public testing::TestWithParam<int64_t> {};

TEST_P(LabelSums, EveryLaneIsItsLabellingsSumsInPairOrder) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit adds one labelling at a time";
  label_sums_match<ClassicArithmetic>(GetParam());
  label_sums_match<DoubleArithmetic>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Units, LabelSums, testing::ValuesIn(testing_support::all_units()),
                         testing_support::unit_name);

}  // namespace
}  // namespace velm4
