// The program's exponential, qualified over every argument the kernel can
// give it: fl(EXP(x)) must be fl(correctly rounded double exp(x)) for every
// float x in [-104, 0], which is what makes the report the same as with a
// correctly rounded exp.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "numeric/fl.h"
#include <cmath>
#include "tests/exhaustive/exp_qualify.h"

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::uint64_t count_of(std::span<const ArgRange> ranges) {
  std::uint64_t n = 0;
  for (const ArgRange& r : ranges) n += std::uint64_t{r.last} - r.first + 1;
  return n;
}

void report(const QualifyCounts& n) {
  std::printf("%s\n", qualify_summary(n).c_str());
  std::fflush(stdout);
  testing::Test::RecordProperty("arguments", std::to_string(n.arguments));
  testing::Test::RecordProperty("to_mpfr", std::to_string(n.to_mpfr));
  testing::Test::RecordProperty("mismatches", std::to_string(n.mismatches));
  testing::Test::RecordProperty("sampled", std::to_string(n.sampled));
  testing::Test::RecordProperty("sample_max_ulps", std::to_string(n.sample_max_ulps));
  testing::Test::RecordProperty("double_roundings", std::to_string(n.double_roundings));
  testing::Test::RecordProperty("seconds", std::to_string(n.seconds));
}

// What every qualification run of a correct exponential must show.
void expect_qualified(const QualifyCounts& n, std::uint64_t arguments) {
  EXPECT_EQ(n.arguments, arguments);
  EXPECT_EQ(n.mismatches, 0u) << qualify_summary(n);
  EXPECT_EQ(n.reference_conflicts, 0u) << "MPFR's double and direct float roundings disagree";
  EXPECT_EQ(n.sample_beyond_1ulp, 0u)
      << "the platform exp is off by more than 1 ulp: the filter's K-ulp assumption is in doubt";
}

// The platform exp the program uses (its refusals are checked apart).
const auto kProgramExp = [](double v) { return std::exp(v); };

// Values from an independent high-precision evaluation: fl of exp rounded to
// double, around the places where the float format changes character.
TEST(ExpQualify, ReferenceAndProgramExpAtKnownPoints) {
  struct Case {
    std::uint32_t arg;
    std::uint32_t kval;
  };
  const Case cases[] = {
      {0x00000000u, 0x3F800000u},  // +0 -> 1
      {0x80000000u, 0x3F800000u},  // -0 -> 1
      {0xBF000000u, 0x3F1B4598u},  // -0.5
      {0xBF800000u, 0x3EBC5AB2u},  // -1
      {0xC0000000u, 0x3E0A9555u},  // -2
      {0xC1200000u, 0x383E6BCEu},  // -10
      {0xC2480000u, 0x1B692BEBu},  // -50
      {0xC2AEAC4Fu, 0x00800026u},  // just above -126 ln 2: still normal
      {0xC2AEAC50u, 0x007FFFE6u},  // just below: subnormal
      {0xC2C80000u, 0x0000001Bu},  // -100
      {0xC2CDBF36u, 0x00000002u},  // either side of ln(1.5 * 2^-149)
      {0xC2CDBF37u, 0x00000001u},
      {0xC2CFF1B4u, 0x00000001u},  // either side of -150 ln 2: smallest subnormal ...
      {0xC2CFF1B5u, 0x00000000u},  // ... or zero
      {0xC2D00000u, 0x00000000u},  // -104: exp(-104) = 6.8e-46 < 2^-150
  };
  for (const Case& c : cases) {
    const float x = std::bit_cast<float>(c.arg);
    QualifyCounts n;
    EXPECT_EQ(bits(exp_qualify_detail::mpfr_reference(x, n)), c.kval) << std::hex << c.arg;
    EXPECT_EQ(n.reference_conflicts, 0u) << std::hex << c.arg;
    EXPECT_EQ(bits(fl(std::exp(static_cast<double>(x)))), c.kval) << std::hex << c.arg;
  }
}

// The driver itself: it must count exactly the arguments a candidate gets
// wrong, through the filter and through MPFR alike, for both kinds of
// candidate.
TEST(ExpQualify, DriverCountsExactlyTheWrongArguments) {
  const ArgRange range[] = {{0xBF800000u, 0xBF800000u + 100000u}};  // from -1 downward
  const auto wrong = [](std::uint32_t b) { return b % 1000u == 7u; };
  std::uint64_t expected = 0;
  std::uint32_t first_wrong = 0;
  for (std::uint32_t b = range[0].last; b >= range[0].first; --b) {
    if (wrong(b)) {
      ++expected;
      first_wrong = b;
    }
  }

  // One float ulp off at the chosen arguments, right elsewhere.
  const auto off_by_one = [&](float x) {
    const float r = fl(std::exp(static_cast<double>(x)));
    return wrong(bits(x)) ? std::nextafter(r, 2.0f) : r;
  };
  QualifyOptions opt;
  opt.threads = 3;
  for (const bool all_to_mpfr : {false, true}) {
    opt.all_to_mpfr = all_to_mpfr;
    const QualifyCounts n = QUALIFY("off by one", off_by_one, range, opt);
    EXPECT_EQ(n.arguments, count_of(range));
    EXPECT_EQ(n.mismatches, expected) << all_to_mpfr;
    ASSERT_FALSE(n.mismatch_args.empty());
    EXPECT_EQ(n.mismatch_args.size(), 16u);
    EXPECT_EQ(n.mismatch_args.front(), first_wrong);
    if (all_to_mpfr) {
      EXPECT_EQ(n.to_mpfr, n.arguments);
    } else {
      EXPECT_LT(n.to_mpfr, n.arguments / 1000);
    }
    EXPECT_EQ(n.sampled, (n.arguments + 4095) / 4096);
  }

  // A double candidate is rounded with fl() by the driver: the platform exp
  // itself qualifies, and a result that is 2^-20 too large everywhere does not.
  opt.all_to_mpfr = false;
  EXPECT_EQ(QUALIFY("std::exp", [](double v) { return std::exp(v); }, range, opt).mismatches, 0u);
  const QualifyCounts biased =
      QUALIFY("biased", [](double v) { return std::exp(v) * (1.0 + 0x1p-20); }, range, opt);
  EXPECT_GT(biased.mismatches, biased.arguments / 100);
}

// The underflow end, every argument checked against MPFR with no filter and
// the platform exp sampled at each one: subnormal results, the boundary
// between the smallest subnormal and zero, and zero down to -104.
TEST(ExpQualify, UnderflowTailEveryArgumentAgainstMpfr) {
  QualifyOptions opt;
  opt.all_to_mpfr = true;
  opt.sample_stride = 1;
  const QualifyCounts n = QUALIFY("EXP underflow tail", kProgramExp, kUnderflowTail, opt);
  report(n);
  expect_qualified(n, count_of(kUnderflowTail));
  EXPECT_EQ(n.to_mpfr, n.arguments);
  EXPECT_EQ(n.sampled, n.arguments);
}

// Every argument of the kernel: +0 and all floats from -0 to -104.
TEST(ExpQualify, ProgramExpMatchesCorrectRoundingOverKernelDomain) {
  const QualifyCounts n = QUALIFY("EXP", kProgramExp);
  report(n);
  expect_qualified(n, 1'120'927'746u);
  EXPECT_EQ(n.sampled, (n.arguments + 4095) / 4096);
}

}  // namespace
