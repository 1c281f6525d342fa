// The kernel's quotient by the reciprocal (numeric/quotient-inl.h) against
// the division, in every vector unit: for every float significand (which
// covers every float: scaling x by a power of two scales both exactly) and
// the block lengths 1-1024 and the largest ones whose LBSQ fits 32 bits;
// then a table of doubles, the double chains' kernel values among them,
// over block lengths and the squares of float bandwidths.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "stat/vector_kernels.h"
#include "tests/units.h"

namespace velm4 {
namespace {

class Quotient : public testing::TestWithParam<int64_t> {};

// How many of the 2^23 significands in [1, 2) give a quotient other than the
// division's, for LBSQ = b^2.
int64_t mismatches(const detail::VectorKernels& k, int32_t b) {
  const double d = double(b) * double(b);
  constexpr uint32_t CHUNK = 1u << 14;
  std::vector<double> x(CHUNK), q(CHUNK);
  int64_t bad = 0;
  for (uint32_t m0 = 0; m0 < (1u << 23); m0 += CHUNK) {
    for (uint32_t i = 0; i < CHUNK; ++i) x[i] = double(std::bit_cast<float>(0x3f800000u | (m0 + i)));
    k.quotients(x.data(), q.data(), CHUNK, d);
    for (uint32_t i = 0; i < CHUNK; ++i) bad += std::bit_cast<uint64_t>(q[i]) != std::bit_cast<uint64_t>(x[i] / d);
  }
  return bad;
}

TEST_P(Quotient, ReciprocalAndOneCorrectionGiveTheDivisionForEveryFloat) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit divides";
  const detail::VectorKernels& k = detail::vector_kernels(GetParam());
  std::vector<int32_t> blocks;
  for (int32_t b = 1; b <= 1024; ++b) blocks.push_back(b);
  for (int32_t b = 46340 - 31; b <= 46340; ++b) blocks.push_back(b);  // 46 340^2 < 2^31 - 1
  std::vector<int64_t> bad(blocks.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < blocks.size();) bad[i] = mismatches(k, blocks[i]);
    });
  }
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(bad[i], 0) << "block length " << blocks[i];
}

// Doubles of every binade the kernel reaches (the double chains' kernel
// values down to exp(-700), the exponents' squared distances), with the
// next doubles above and below powers of two, zero, and values below the
// proof's range, which the quotient divides: against every LBSQ up to 1024
// and the largest, and the squares of floats (the classic HKERN^2) and
// doubles of few significant bits.
TEST_P(Quotient, ATableOfDoublesGivesTheDivision) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == simd::PORTABLE) GTEST_SKIP() << "the portable unit divides";
  const detail::VectorKernels& k = detail::vector_kernels(GetParam());
  std::mt19937_64 gen(20240601);
  std::vector<double> x;
  for (int e = -1010; e <= 130; e += 3) {
    const double p = std::ldexp(1.0, e);
    x.insert(x.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
    for (int r = 0; r < 6; ++r) x.push_back(std::ldexp(1.0 + double(gen() >> 12) * 0x1p-52, e));
  }
  x.insert(x.end(), {0.0, 1.0, 0x1p-1074, 0x1p-1022, std::exp(-700.0), 0.5, 0.75});
  while (x.size() % 64 != 0) x.push_back(double(gen() >> 11) * 0x1p-53);
  std::vector<double> divisors;
  for (int32_t b = 1; b <= 1024; ++b) divisors.push_back(double(b) * double(b));
  for (int32_t b = 46340 - 7; b <= 46340; ++b) divisors.push_back(double(b) * double(b));
  std::uniform_real_distribution<float> bandwidth(0.01f, 20.0f);
  for (int i = 0; i < 2000; ++i) {
    const double h = double(bandwidth(gen)) * 2.0;
    divisors.push_back(h * h);
  }
  divisors.insert(divisors.end(), {0x1p-298, 0x1p256, 0.5625, 3.0, 0.09, 1.0 / 3.0});
  std::vector<double> q(x.size());
  int64_t bad = 0;
  for (const double d : divisors) {
    k.quotients(x.data(), q.data(), int64_t(x.size()), d);
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::bit_cast<uint64_t>(q[i]) != std::bit_cast<uint64_t>(x[i] / d)) {
        if (++bad < 10) ADD_FAILURE() << x[i] << " / " << d;
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Units, Quotient, testing::ValuesIn(testing_support::all_units()), testing_support::unit_name);

}  // namespace
}  // namespace velm4
