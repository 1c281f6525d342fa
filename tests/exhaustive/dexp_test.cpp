// The double arithmetic's exponential against MPFR: within 2 units in the
// last place over [-700, 0] (16 million arguments spread over the range,
// and the edges), the AVX2 batch the same bits as the scalar form; and a
// statistic of two series of 10 000 against the long-double computation of
// its formulas.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "numeric/dexp.h"
#include "tests/units.h"
#include "tests/stat/double_reference.h"
#include "velm4/generator.h"
#include "velm4/statistic.h"

namespace velm4 {
namespace {

// |got - exp(x)| in units in the last place of the correctly rounded value.
double ulps(double x, double got) {
  mpfr_t a, e;
  mpfr_init2(a, 53);
  mpfr_init2(e, 200);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_exp(e, a, MPFR_RNDN);
  const double want = mpfr_get_d(e, MPFR_RNDN);
  mpfr_sub_d(e, e, got, MPFR_RNDN);
  const double diff = std::fabs(mpfr_get_d(e, MPFR_RNDN));
  mpfr_clear(a);
  mpfr_clear(e);
  return diff / (std::nextafter(want, INFINITY) - want);
}

class DExpUnit : public testing::TestWithParam<int64_t> {};

// In every vector unit the processor runs (the others are named as skipped).
TEST_P(DExpUnit, WithinTwoUlpsOfMpfrAndTheBatchEqualsTheScalarForm) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  const int64_t unit = GetParam();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr int64_t PER_THREAD_CHUNK = 1 << 20;
  const int64_t total = int64_t{1} << 24;
  std::vector<double> worst(threads, 0.0);
  std::vector<int64_t> differ(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t, unit] {
      std::mt19937_64 gen(1234 + t);
      std::uniform_real_distribution<double> arg(-700.0, 0.0);
      std::vector<double> x(PER_THREAD_CHUNK), y(PER_THREAD_CHUNK);
      for (int64_t done = int64_t(t) * PER_THREAD_CHUNK; done < total; done += int64_t(threads) * PER_THREAD_CHUNK) {
        for (double& v : x) v = arg(gen);
        if (done == 0) {
          const double edges[] = {0.0, -0.0, -1e-300, -0x1p-1074, -1e-17, -0.5, -0.34657359027997264,
                                  -0.34657359027997270, -1.0, -708.0 + 8.0, -700.0, -699.9999999999999};
          for (size_t i = 0; i < std::size(edges); ++i) x[i] = edges[i];
        }
        EXPECT_TRUE(dexp_batch(x.data(), y.data(), int64_t(x.size()), unit).ok());
        for (size_t i = 0; i < x.size(); ++i) {
          if (std::bit_cast<uint64_t>(y[i]) != std::bit_cast<uint64_t>(dexp1(x[i]))) ++differ[t];
          worst[t] = std::max(worst[t], ulps(x[i], y[i]));
        }
      }
      // MPFR keeps constants (log 2 for exp) per thread: freed before the
      // thread goes, or LeakSanitizer reports them.
      mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    });
  }
  for (std::thread& th : pool) th.join();
  double w = 0;
  int64_t d = 0;
  for (unsigned t = 0; t < threads; ++t) {
    w = std::max(w, worst[t]);
    d += differ[t];
  }
  EXPECT_LE(w, 2.0);
  EXPECT_EQ(d, 0);
  RecordProperty("worst_ulps", std::to_string(w));
  std::printf("[dexp] worst error %.3f ulp over %lld arguments\n", w, static_cast<long long>(total));
  // Below the floor the kernel value is 0; refusals are reported.
  EXPECT_EQ(dexp1(-700.5), 0.0);
  double nan = std::nan(""), out = 0;
  EXPECT_EQ(dexp_batch(&nan, &out, 1, unit).fault, ExpFault::domain);
  std::vector<double> refused(37, -1.0), out37(37);
  refused[21] = 701.0;
  EXPECT_EQ(dexp_batch(refused.data(), out37.data(), 37, unit).index, 21);
}

TEST(DoubleArithmeticLong, TwoSeriesOfTenThousandAgreeWithLongDouble) {
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  Generator g(31337);
  std::vector<double> x(10000), y(10000);
  for (double& v : x) v = g.uniform();
  for (double& v : y) v = g.uniform();
  Workspace ws(d);
  const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
  ASSERT_TRUE(r.ok());
  const testing_support::Reference want = testing_support::reference_statistic(x, y, d);
  EXPECT_LE(std::fabs(r->s - double(want.s)), 1e-9 * std::fabs(double(want.s)));
  EXPECT_LE(std::fabs(r->q - double(want.q)), 1e-9 * double(want.qxx));
}

INSTANTIATE_TEST_SUITE_P(Units, DExpUnit, testing::ValuesIn(testing_support::all_units()), testing_support::unit_name);

}  // namespace
}  // namespace velm4
