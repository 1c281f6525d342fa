// The kernel's batch exponential, over every argument the kernel can give it:
// its vector path must return fl(correctly rounded double exp(x)) for every
// float x in [-104, 0], and the very bits of the portable fl(EXP(x)). The
// first is checked by QUALIFY against MPFR, the second directly; together
// with the platform exp's own qualification they are the proof that the
// fast path changes no value of the report. Every vector unit the processor
// runs is checked; the others are named as skipped.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/kexp.h"
#include "tests/units.h"
#include "tests/exhaustive/exp_qualify.h"

namespace {

uint32_t fbits(float v) { return std::bit_cast<uint32_t>(v); }

// A block pair's worth: 12 groups of 8 and a tail of 4.
constexpr int32_t kBatch = 100;

// What the batches of the candidate saw, added up over all threads.
struct Tally {
  std::atomic<uint64_t> computed{0};  // values computed by KEXPBATCH
  std::atomic<uint64_t> differ{0};    // batch result != KEXP1, bit for bit
  std::atomic<uint32_t> first_differ{UINT32_MAX};
};

// A QUALIFY candidate that runs the kernel's batch form. QUALIFY asks for the
// arguments of a chunk one after the other in increasing bit-pattern order;
// the candidate computes the next kBatch of them (never past the end of their
// range) with one KEXPBATCH call, then answers from that batch, and compares
// every value of the batch with the portable KEXP1. QUALIFY copies the
// candidate for every chunk, so the buffer is never shared between threads;
// the last batch of a chunk may run into the next chunk, whose first
// arguments are then computed (and compared) twice.
class BatchCandidate {
 public:
  BatchCandidate(std::span<const ArgRange> ranges, Tally* tally, int64_t unit)
      : ranges_(ranges), tally_(tally), unit_(unit) {}

  float operator()(float x) {
    const uint32_t b = fbits(x);
    if (have_ == 0 || b < first_ || b - first_ >= static_cast<uint32_t>(have_)) refill(b);
    return kval_[b - first_];
  }

 private:
  void refill(uint32_t b) {
    uint32_t last = b;
    for (const ArgRange& r : ranges_) {
      if (b >= r.first && b <= r.last) last = r.last;
    }
    have_ = static_cast<int32_t>(std::min<uint32_t>(last - b, kBatch - 1) + 1);
    first_ = b;
    for (int32_t i = 0; i < have_; ++i)
      karg_[i] = std::bit_cast<float>(b + static_cast<uint32_t>(i));
    (void)velm4::kexp_batch(karg_, kval_, have_, unit_);
    uint64_t differ = 0;
    for (int32_t i = 0; i < have_; ++i) {
      if (fbits(kval_[i]) == fbits(velm4::kexp1(karg_[i]))) continue;
      ++differ;
      const uint32_t a = fbits(karg_[i]);
      uint32_t seen = tally_->first_differ.load();
      while (a < seen && !tally_->first_differ.compare_exchange_weak(seen, a)) {
      }
    }
    tally_->computed += static_cast<uint64_t>(have_);
    tally_->differ += differ;
  }

  std::span<const ArgRange> ranges_;
  Tally* tally_;
  int64_t unit_;
  uint32_t first_ = 0;
  int32_t have_ = 0;
  float karg_[kBatch];
  float kval_[kBatch];
};

// How many arguments of the kernel domain the vector path leaves to the
// portable exp, in batches of kBatch as the kernel calls it, each argument
// exactly once: every range is cut into one slice per thread.
struct FallbackCount {
  uint64_t arguments = 0;
  uint64_t portable = 0;
  unsigned threads = 0;
  double seconds = 0.0;
};

FallbackCount count_fallbacks(int64_t unit) {
  FallbackCount c;
  c.threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<FallbackCount> part(c.threads);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < c.threads; ++t) {
      pool.emplace_back([&, t] {
        float karg[kBatch];
        float kval[kBatch];
        for (const ArgRange& r : kKernelDomain) {
          const uint64_t size = uint64_t{r.last} - r.first + 1;
          const uint64_t end = r.first + size * (t + 1) / c.threads;
          for (uint64_t b = r.first + size * t / c.threads; b < end;) {
            int32_t n = 0;
            for (; n < kBatch && b < end; ++n, ++b)
              karg[n] = std::bit_cast<float>(static_cast<uint32_t>(b));
            int64_t portable = 0;
            (void)velm4::kexp_batch_count(karg, kval, n, portable, unit);
            part[t].portable += static_cast<uint64_t>(portable);
            part[t].arguments += static_cast<uint64_t>(n);
          }
        }
      });
    }
  }
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const FallbackCount& p : part) {
    c.arguments += p.arguments;
    c.portable += p.portable;
  }
  return c;
}

class KExpUnit : public testing::TestWithParam<int64_t> {};

TEST_P(KExpUnit, BatchPathIsCorrectlyRoundedAndPortableBitsOverKernelDomain) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == velm4::simd::PORTABLE) GTEST_SKIP() << "the portable unit's KEXPBATCH is EXP, qualified on its own";
  Tally tally;
  const QualifyCounts n = QUALIFY("KEXPBATCH", BatchCandidate(kKernelDomain, &tally, GetParam()));
  const FallbackCount fb = count_fallbacks(GetParam());
  std::printf("%s\n", qualify_summary(n).c_str());
  std::printf(
      "[KEXPBATCH] %llu values in batches of %d, %llu differing from KEXP1; "
      "%llu of %llu arguments left to the portable exp (%.2g); "
      "the domain again in %.2f s on %u threads\n",
      static_cast<unsigned long long>(tally.computed.load()), kBatch,
      static_cast<unsigned long long>(tally.differ.load()),
      static_cast<unsigned long long>(fb.portable), static_cast<unsigned long long>(fb.arguments),
      static_cast<double>(fb.portable) / static_cast<double>(fb.arguments), fb.seconds, fb.threads);
  std::fflush(stdout);
  testing::Test::RecordProperty("fallbacks", std::to_string(fb.portable));
  testing::Test::RecordProperty("seconds", std::to_string(n.seconds));

  EXPECT_EQ(n.arguments, 1'120'927'746u);
  EXPECT_EQ(n.mismatches, 0u) << qualify_summary(n);
  EXPECT_EQ(n.reference_conflicts, 0u) << "MPFR's double and direct float roundings disagree";
  EXPECT_EQ(n.sample_beyond_1ulp, 0u)
      << "the platform exp is off by more than 1 ulp: the filter's K-ulp assumption is in doubt";
  // Every argument went through a batch, and gave the portable path's bits.
  EXPECT_GE(tally.computed.load(), n.arguments);
  EXPECT_EQ(tally.differ.load(), 0u)
      << "first at argument 0x" << std::hex << tally.first_differ.load();
  // The vector path decides nearly everything (about one argument in a
  // hundred thousand is left to the portable exp); many more would make it
  // slow, not wrong.
  EXPECT_EQ(fb.arguments, n.arguments);
  EXPECT_LT(fb.portable, fb.arguments / 20000);
}

// Below the table, down to -Inf: every float gives +0 from the batch, as
// from the portable exp, and none is left to the portable exp.
TEST_P(KExpUnit, EveryFloatBelowMinus104GivesThePortableZero) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  if (GetParam() == velm4::simd::PORTABLE) GTEST_SKIP() << "the portable unit has no vector path";
  const int64_t unit = GetParam();
  const uint32_t first = fbits(-104.0f) + 1, last = fbits(-INFINITY);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> differ{0}, left{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const uint64_t size = uint64_t{last} - first + 1;
      const uint64_t end = first + size * (t + 1) / threads;
      float karg[kBatch], kval[kBatch];
      uint64_t bad = 0, portable_total = 0;
      for (uint64_t b = first + size * t / threads; b < end;) {
        int32_t n = 0;
        for (; n < kBatch && b < end; ++n, ++b) karg[n] = std::bit_cast<float>(static_cast<uint32_t>(b));
        int64_t portable = 0;
        (void)velm4::kexp_batch_count(karg, kval, n, portable, unit);
        portable_total += uint64_t(portable);
        for (int32_t i = 0; i < n; ++i) bad += fbits(kval[i]) != 0 || fbits(velm4::kexp1(karg[i])) != 0;
      }
      differ += bad;
      left += portable_total;
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(differ.load(), 0u);
  EXPECT_EQ(left.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Units, KExpUnit, testing::ValuesIn(velm4::testing_support::all_units()),
                         velm4::testing_support::unit_name);

}  // namespace
