// The statistic on random Fourier features: its closed forms against the
// feature kernel evaluated pair by pair in long double, its relabelled Q
// against the pair-table machinery of the exact kernel, the same bytes for
// any thread count, the Gaussian kernel as the features' limit, and the
// design rules that decide and refuse it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "stat/features.h"
#include "stat/steps.h"
#include "tests/stat/double_reference.h"
#include "velm4/design_rules.h"
#include "velm4/generator.h"
#include "velm4/statistic.h"

namespace velm4 {
namespace {

using L = long double;

// First-order autoregression started at 0: each value is phi times the one before plus a uniform
// draw shifted by 0.5. The chained assignment stores the value and keeps it in a for the next
// step. With phi = 0 the draws are independent; a seed fixes the whole series.
std::vector<double> ar1(int32_t seed, size_t n, double phi) {
  Generator g(seed);
  std::vector<double> v(n);
  double a = 0;
  for (double& x : v) x = a = phi * a + (double(g.uniform()) - 0.5);
  return v;
}

// Sets the double arithmetic along with the features rule, since the classic arithmetic is refused
// with that rule. The seed and the number of permutations keep their Design defaults.
Design feature_design(int32_t delay, int32_t dim, int32_t block, int32_t gap, double bandwidth, int32_t features) {
  Design d;
  d.delay = delay;
  d.dim = dim;
  d.block = block;
  d.gap = gap;
  d.bandwidth = bandwidth;
  d.arithmetic = Arithmetic::double_precision;
  d.kernel = KernelRule::features;
  d.features = features;
  return d;
}

// The feature kernel (1/R) sum_r cos(w_r . (u - v)) with the design's
// frequencies, in long double.
struct FeatureKernel {
  std::vector<L> w;  // R x dim
  size_t dim;
  // Depends on u - v alone, equals 1 when u = v, and can turn negative, which the Gaussian kernel
  // cannot.
  L operator()(const std::vector<L>& u, const std::vector<L>& v) const {
    // The number of frequencies follows from the flat row-by-row table: 24 entries with dim 3 are
    // 8 frequencies.
    const size_t r = w.size() / dim;
    L k = 0;
    for (size_t f = 0; f < r; ++f) {
      L t = 0;
      for (size_t m = 0; m < dim; ++m) t += w[f * dim + m] * (u[m] - v[m]);
      k += cosl(t);
    }
    return k / L(r);
  }
};
FeatureKernel feature_kernel(const Design& d) {
  // One frequency serves two features, so 16 features ask for 8. The design's own seed is passed
  // because the comparison holds only if the reference uses the same frequencies as the statistic.
  const std::vector<double> base = detail::base_frequencies(d.dim, d.features / 2, uint64_t(d.seed));
  // The table starts empty and is filled by scaling the base draws. HKERN is twice the bandwidth,
  // so bandwidth 0.4 gives the factor sqrt(2) / 0.8, about 1.77.
  FeatureKernel k{{}, size_t(d.dim)};
  // w ~ N(0, 2 / HKERN^2): its mean cosine is exp(-|u - v|^2 / HKERN^2).
  for (const double b : base) k.w.push_back(L(b) * sqrtl(2.0L) / (2 * L(d.bandwidth)));
  return k;
}

struct Case {
  const char* name;
  Design d;
  std::vector<double> x, y;
};
// The lengths leave observations over and give unequal block counts. In the first case the delay
// vectors span 2, so X has (90 - 2) / 6 = 14 blocks and Y (80 - 2) / 6 = 13. In the second a block
// and its gap take 7, giving 17 and 10.
std::vector<Case> cases() {
  return {
      {"embedding 3, delay 1", feature_design(1, 3, 6, 0, 0.4, 16), ar1(3, 90, 0.5), ar1(4, 80, 0.5)},
      {"delay 2 with a gap, unequal lengths", feature_design(2, 2, 5, 2, 0.2, 10), ar1(5, 120, 0.2), ar1(6, 70, 0.7)},
      {"one dimension, blocks of one", feature_design(1, 1, 1, 0, 0.7, 8), ar1(7, 40, 0.0), ar1(8, 45, 0.9)},
  };
}

TEST(Features, ClosedFormsAgreeWithTheFeatureKernelPairByPair) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const testing_support::Reference want = testing_support::reference_statistic(c.x, c.y, c.d, feature_kernel(c.d));
    Workspace ws(c.d);
    const Result<Statistic> got = two_sample(std::span<const double>(c.x), std::span<const double>(c.y), c.d, ws);
    ASSERT_TRUE(got) << got.error().message;
    // The kernel averages lie within [-1, 1], so an absolute bound suits them. Q is a difference
    // that may nearly cancel, where a relative bound would ask too much.
    EXPECT_NEAR(got->qxx, double(want.qxx), 1e-14);
    EXPECT_NEAR(got->qyy, double(want.qyy), 1e-14);
    EXPECT_NEAR(got->qxy, double(want.qxy), 1e-14);
    EXPECT_NEAR(got->q, double(want.q), 1e-14);
    EXPECT_NEAR(got->sigma, double(want.sigma), 1e-12 * double(want.sigma));
    // S divides Q by sigma and carries the errors of both, hence the looser bound.
    EXPECT_NEAR(got->s, double(want.s), 1e-11 * std::fabs(double(want.s)));
  }
}

TEST(Features, RelabelledQAgreesWithThePairTableOfTheFeatureKernel) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Design d = c.d;
    d.permutations = 60;
    std::vector<L> pairs;
    // Called only to fill pairs; the returned statistic is dropped. Pairs come with i rising and j
    // < i within it, the order the table below relies on: 27 blocks give 351 entries.
    testing_support::reference_statistic(c.x, c.y, d, feature_kernel(d), &pairs);
    Workspace ws(d);
    ws.keep_permuted = true;
    const Result<Statistic> got = two_sample(std::span<const double>(c.x), std::span<const double>(c.y), d, ws);
    ASSERT_TRUE(got) << got.error().message;
    // The same relabellings through the table of block pairs.
    const std::vector<double> table(pairs.begin(), pairs.end());
    std::vector<double> want;
    const detail::Permutation p = detail::permutation_test<DoubleArithmetic>(
        table, got->nb1, got->nb2, d.permutations, uint64_t(d.seed), 1, &want);
    // Must stop the test on a mismatch, because the loop indexes both vectors by want's size.
    ASSERT_EQ(ws.permuted_q.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(ws.permuted_q[i], want[i], 1e-14) << "relabelling " << i;
    // Compared exactly: rounding differences in the relabelled Q must not change the p-value.
    EXPECT_EQ(got->p_permutation, p.p);
    EXPECT_EQ(got->permutations, p.count);
  }
}

TEST(Features, SameBytesForAnyNumberOfThreads) {
  const std::vector<double> x = ar1(11, 5000, 0.6), y = ar1(12, 4000, 0.6);
  Design d = feature_design(1, 3, 20, 2, 0.3, 64);
  d.permutations = 99;
  const std::vector<double> bandwidths = {0.1, 0.3};
  // Flattens the outputs of a plain and an aggregated run into one vector, so that a single loop
  // can compare them. The relabelled Q are copied out before the second call uses the same
  // workspace.
  auto run = [&](int threads) {
    Workspace ws(d);
    ws.threads = threads;
    ws.keep_permuted = true;
    const Result<Statistic> one = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
    EXPECT_TRUE(one);
    std::vector<double> out = {one->q, one->qxx, one->qyy, one->qxy, one->sigma, one->s, one->p_permutation};
    out.insert(out.end(), ws.permuted_q.begin(), ws.permuted_q.end());
    std::vector<double> t;
    const Result<detail::Aggregated> a = detail::two_sample_aggregated<double>(x, y, d, bandwidths, ws, &t);
    EXPECT_TRUE(a);
    for (const Statistic& e : a->each) out.insert(out.end(), {e.q, e.sigma, e.s, e.p_permutation});
    out.push_back(a->permutation.p);
    out.insert(out.end(), t.begin(), t.end());
    return out;
  };
  const std::vector<double> one = run(1);
  for (const int threads : {2, 7}) {
    const std::vector<double> many = run(threads);
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
      // Comparing bits is stricter than ==, which takes 0 and -0 as equal, and it also lets
      // identical NaNs match.
      EXPECT_EQ(std::bit_cast<uint64_t>(many[i]), std::bit_cast<uint64_t>(one[i])) << threads << " threads, value " << i;
    }
  }
}

// Many features approach the Gaussian kernel: the feature statistic then
// lies close to the exact one (a wrong frequency scale would not).
TEST(Features, ManyFeaturesApproachTheExactKernel) {
  const std::vector<double> x = ar1(21, 1500, 0.5), y = ar1(22, 1500, 0.8);
  Design d = feature_design(1, 2, 15, 1, 0.25, 2048);
  // Copied from d so that the two designs differ in the kernel rule alone.
  Design exact = d;
  exact.kernel = KernelRule::exact;
  Workspace ws(d);
  const Result<Statistic> f = two_sample(std::span<const double>(x), std::span<const double>(y), d, ws);
  Workspace we(exact);
  const Result<Statistic> e = two_sample(std::span<const double>(x), std::span<const double>(y), exact, we);
  ASSERT_TRUE(f && e);
  // (Frequencies sqrt(2) too large or small move QXY by a third.)
  EXPECT_NEAR(f->qxy, e->qxy, 0.03 * e->qxy) << f->qxy << " " << e->qxy;
  // 2048 features are 1024 frequencies, and a mean of that many cosines has a standard error of at
  // most 1/32, about 0.03. The bounds are therefore wide, unlike the rounding-level ones above.
  EXPECT_NEAR(f->sigma, e->sigma, 0.1 * e->sigma) << f->sigma << " " << e->sigma;
  EXPECT_NEAR(f->s, e->s, 0.15 * std::fabs(e->s)) << f->s << " " << e->s;
  EXPECT_GT(e->s, 3.0);  // the two processes differ: S is far from 0
}

TEST(Features, TheAutomaticKernelSwitchesAtItsBoundAndSaysWhy) {
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.kernel = KernelRule::automatic;
  d.dim = 1;
  d.block = 10;
  // nbt blocks: nbt (nbt - 1) / 2 x 100 kernel values; 6325 blocks give
  // just under 2e9, 6326 just over.
  auto with_blocks = [&](int32_t nbt) {
    // An odd count puts the extra block in the second series: 6325 becomes 3162 and 3163 blocks.
    // With dim 1 a delay vector is a single observation, so a block takes exactly 10.
    Design b = d;
    b.nobs1 = nbt / 2 * 10;
    b.nobs2 = (nbt - nbt / 2) * 10;
    return b;
  };
  const KernelChoice below = choose_kernel(with_blocks(6325));
  EXPECT_EQ(below.kernel, KernelRule::exact);
  EXPECT_LE(below.kernel_values, EXACT_KERNEL_VALUES);
  // The exact count is 1 999 965 000, and 2 000 597 500 for 6326 blocks. Both print as 2e+09, so
  // the two messages show the same figure on either side of the bound.
  EXPECT_EQ(below.reason, "2e+09 kernel values, at most 2e+09");
  const KernelChoice above = choose_kernel(with_blocks(6326));
  EXPECT_EQ(above.kernel, KernelRule::features);
  EXPECT_EQ(above.reason, "the exact kernel would take 2e+09 kernel values, more than 2e+09");
  // Three bandwidths triple the work.
  EXPECT_EQ(choose_kernel(with_blocks(4000), 3).kernel, KernelRule::features);
  // 4000 blocks need 799 800 000 kernel values, within the bound once but 2 399 400 000 for three
  // bandwidths.
  EXPECT_EQ(choose_kernel(with_blocks(4000), 1).kernel, KernelRule::exact);
  // About 5e11 kernel values, far over the bound, yet the arithmetic decides first. The count also
  // exceeds 32 bits.
  Design classic = with_blocks(100000);
  classic.arithmetic = Arithmetic::classic;
  EXPECT_EQ(choose_kernel(classic).kernel, KernelRule::exact);
  EXPECT_EQ(choose_kernel(classic).reason, "the classic arithmetic computes the exact kernel only");
  Design asked = with_blocks(100000);
  asked.kernel = KernelRule::exact;
  EXPECT_EQ(choose_kernel(asked).kernel, KernelRule::exact);
  EXPECT_EQ(choose_kernel(asked).reason, "as asked");
}

TEST(Features, DesignsTheFeaturesCannotServeAreRefused) {
  struct Bad {
    const char* name;
    Arithmetic arithmetic;
    int32_t features;
    const char* message;
  };
  const Bad bad[] = {
      {"classic", Arithmetic::classic, 256,
       "the features kernel needs the double arithmetic (the classic one computes the exact kernel only)"},
      {"odd", Arithmetic::double_precision, 7, "features must be an even number from 2 to 8192 (it is 7)"},
      {"none", Arithmetic::double_precision, 0, "features must be an even number from 2 to 8192 (it is 0)"},
      {"too many", Arithmetic::double_precision, 8194, "features must be an even number from 2 to 8192 (it is 8194)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Design d = feature_design(1, 3, 10, 0, 0.5, b.features);
    d.arithmetic = b.arithmetic;
    // Equality with one message also checks that no second rule is reported for the design.
    EXPECT_EQ(join_rules(validate(d)), b.message);
    const std::vector<double> x = ar1(1, 200, 0.5);
    // The workspace is built from the refused design too; the refusal is expected as an error from
    // two_sample.
    Workspace ws(d);
    const Result<Statistic> r = two_sample(std::span<const double>(x), std::span<const double>(x), d, ws);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_design);
  }
  // Blocks too many for the feature means' storage: refused before any
  // computing, naming the ways out.
  const std::vector<double> huge(3000000, 0.0);
  // With dim 1, blocks of one and no gap, every observation is a block, so two series of 3 000 000
  // give 6 000 000.
  Design d = feature_design(1, 1, 1, 0, 0.5, 256);
  Workspace ws(feature_design(1, 1, 1, 0, 0.5, 256));
  const Result<Statistic> r = two_sample(std::span<const double>(huge), std::span<const double>(huge), d, ws);
  ASSERT_FALSE(r);
  // The series are constant and have no variance, so this kind also shows that the size is checked
  // before the data are standardised.
  EXPECT_EQ(r.error().kind, ErrorKind::too_large);
  // The total comes to 2064 bytes a block: 2048 for 256 doubles and 16 more.
  EXPECT_EQ(r.error().message,
            "the features keep 256 means of each of 6 000 000 blocks, 12 384 000 000 bytes in all, more than 2 GiB; "
            "use longer blocks (--block) or fewer features (--kernel features:D)");
}

}  // namespace
}  // namespace velm4
