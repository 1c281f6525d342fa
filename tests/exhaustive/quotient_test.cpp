// The kernel chains' quotient by the reciprocal against the division, for
// every float significand (which covers every float: see
// numeric/quotient.h) and the block lengths 1-1024 and the largest ones
// whose LBSQ fits 32 bits.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "numeric/quotient.h"
#include "stat/kernel.h"

namespace velm4 {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// How many of the 2^23 significands in [1, 2) give a quotient other than
// the division's, for LBSQ = b^2.
__attribute__((target("avx2,fma"))) int64_t mismatches(int32_t b) {
  const double d = double(b) * double(b);
  const __m256d divisor = _mm256_set1_pd(d), reciprocal = _mm256_set1_pd(1.0 / d);
  int64_t bad = 0;
  for (uint32_t m = 0; m < (1u << 23); m += 4) {
    const __m128i bits = _mm_add_epi32(_mm_set1_epi32(int32_t(0x3f800000u | m)), _mm_setr_epi32(0, 1, 2, 3));
    const __m256d x = _mm256_cvtps_pd(_mm_castsi128_ps(bits));
    const __m256d same = _mm256_cmp_pd(detail::quotient4(x, divisor, reciprocal), _mm256_div_pd(x, divisor), _CMP_EQ_OQ);
    bad += 4 - __builtin_popcount(unsigned(_mm256_movemask_pd(same)));
  }
  return bad;
}

TEST(Quotient, ReciprocalAndOneCorrectionGiveTheDivisionForEveryFloat) {
  if (!detail::have_avx2()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  std::vector<int32_t> blocks;
  for (int32_t b = 1; b <= 1024; ++b) blocks.push_back(b);
  for (int32_t b = 46340 - 31; b <= 46340; ++b) blocks.push_back(b);  // 46 340^2 < 2^31 - 1
  std::vector<int64_t> bad(blocks.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < blocks.size();) bad[i] = mismatches(blocks[i]);
    });
  }
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(bad[i], 0) << "block length " << blocks[i];
}
#endif

}  // namespace
}  // namespace velm4
