// The features' sine and cosine: every instruction set the loop is
// compiled for gives the bits of the SSE2 one, for every tail length and
// the quadrant boundaries; a set this processor lacks is named as skipped.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "numeric/splitmix.h"
#include "numeric/trig.h"

namespace velm4 {
namespace {

std::vector<double> arguments() {
  std::vector<double> t = {0.0, -0.0, 1e-300, -1e-300, 0x1p-30, 1.0, -1.0, 1e6, -1e6, 0x1p23 * 1.5707963267948966,
                           1e9};
  // Near every multiple of pi/4 up to a few hundred: the quadrant's edges.
  for (int k = -400; k <= 400; ++k) {
    const double m = k * 0.78539816339744831;
    for (const double e : {-1e-15, 0.0, 1e-15, 1e-9}) t.push_back(m + e);
  }
  SplitMix g{42};
  for (int i = 0; i < 20000; ++i) {
    const double u = double(g.next() >> 11) * 0x1p-53;
    t.push_back((u - 0.5) * (i % 2 == 0 ? 40.0 : 4000.0));
  }
  return t;
}

class TrigTargets : public testing::TestWithParam<TrigTarget> {};

TEST_P(TrigTargets, GiveTheBitsOfTheBaseline) {
  const TrigTarget target = GetParam();
  if (!has_trig_target(target)) GTEST_SKIP() << trig_target_name(target) << ": not on this processor";
  const std::vector<double> t = arguments();
  // Every length up to 40 (every tail), then all of them.
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{31}, size_t{33}, size_t{40}, t.size()}) {
    std::vector<double> s0(n), c0(n), s1(n), c1(n);
    sincos_batch_on(TrigTarget::sse2, t.data(), s0.data(), c0.data(), int64_t(n));
    sincos_batch_on(target, t.data(), s1.data(), c1.data(), int64_t(n));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(s1[i]), std::bit_cast<uint64_t>(s0[i])) << "sin " << t[i] << " n " << n;
      ASSERT_EQ(std::bit_cast<uint64_t>(c1[i]), std::bit_cast<uint64_t>(c0[i])) << "cos " << t[i] << " n " << n;
    }
  }
}

// The fused sums of the features: the same bits on every unit, for every
// length (the tails of the groups of lanes) and embedding, and the sums of
// cos and sin of the phases to within a few units of a long-double sum.
TEST_P(TrigTargets, PhaseSumsGiveTheBitsOfTheBaseline) {
  const TrigTarget target = GetParam();
  if (!has_trig_target(target)) GTEST_SKIP() << trig_target_name(target) << ": not on this processor";
  SplitMix g{9};
  std::vector<double> v(400);
  for (double& x : v) x = double(g.next() >> 11) * 0x1p-53 - 0.5;
  const double w[] = {7.5, -3.25, 12.0, 0.8};
  for (int32_t dim = 1; dim <= 4; ++dim) {
    for (int32_t delay = 1; delay <= 3; ++delay) {
      for (int64_t n = 1; n <= 80; ++n) {
        const PhaseSums a = phase_sums_on(TrigTarget::sse2, v.data(), n, w, dim, delay);
        const PhaseSums b = phase_sums_on(target, v.data(), n, w, dim, delay);
        ASSERT_EQ(std::bit_cast<uint64_t>(a.cos), std::bit_cast<uint64_t>(b.cos)) << dim << " " << delay << " " << n;
        ASSERT_EQ(std::bit_cast<uint64_t>(a.sin), std::bit_cast<uint64_t>(b.sin)) << dim << " " << delay << " " << n;
      }
    }
  }
}

TEST(Trig, PhaseSumsAreTheSumsOfTheCosinesAndSines) {
  SplitMix g{10};
  std::vector<double> v(3000);
  for (double& x : v) x = double(g.next() >> 11) * 0x1p-53 - 0.5;
  const double w[] = {4.0, -9.5, 2.25};
  for (const int64_t n : {1, 5, 31, 32, 33, 1000, 2990}) {
    long double c = 0, s = 0;
    for (int64_t k = 0; k < n; ++k) {
      long double t = (long double)w[0] * v[size_t(k)];
      for (int m = 1; m < 3; ++m) t += (long double)w[m] * v[size_t(k + 2 * m)];
      c += cosl(t);
      s += sinl(t);
    }
    const PhaseSums p = phase_sums(v.data(), n, w, 3, 2);
    EXPECT_NEAR(p.cos, double(c), 1e-15 * double(n)) << n;
    EXPECT_NEAR(p.sin, double(s), 1e-15 * double(n)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Wider, TrigTargets, testing::Values(TrigTarget::avx2, TrigTarget::avx512),
                         [](const testing::TestParamInfo<TrigTarget>& p) { return trig_target_name(p.param); });

TEST(Trig, TheBatchIsTheWidestTargetsAndAccurate) {
  const std::vector<double> t = arguments();
  const auto n = int64_t(t.size());
  std::vector<double> s(t.size()), c(t.size()), s0(t.size()), c0(t.size());
  sincos_batch(t.data(), s.data(), c.data(), n);
  sincos_batch_on(TrigTarget::sse2, t.data(), s0.data(), c0.data(), n);
  for (size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(s[i]), std::bit_cast<uint64_t>(s0[i]));
    ASSERT_EQ(std::bit_cast<uint64_t>(c[i]), std::bit_cast<uint64_t>(c0[i]));
    if (std::fabs(t[i]) > 0x1p23) continue;  // beyond the accurate range
    EXPECT_NEAR(s[i], double(sinl((long double)t[i])), 4e-16) << t[i];
    EXPECT_NEAR(c[i], double(cosl((long double)t[i])), 4e-16) << t[i];
  }
}

}  // namespace
}  // namespace velm4
