// A statistic its caller asks to stop: asked between tiles, blocks of
// features and relabellings on the calling thread only; a false answer
// changes no bit, a true one ends it at once with ErrorKind::stopped, and
// the workspace serves the next statistic as before.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "velm4/generator.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

struct Case {
  const char* name;
  Arithmetic arithmetic;
  KernelRule kernel;
  int threads;
  int32_t permutations;
  BandwidthRule bandwidth;
  const char* last_stage;  // where the last question comes from
};

const Case CASES[] = {
    {"exact kernel", Arithmetic::classic, KernelRule::exact, 1, 0, BandwidthRule::fixed, "kernel"},
    {"exact kernel on helper threads", Arithmetic::double_precision, KernelRule::exact, 3, 0, BandwidthRule::fixed,
     "kernel"},
    {"relabellings", Arithmetic::double_precision, KernelRule::exact, 1, 199, BandwidthRule::fixed, "relabellings"},
    {"relabellings on threads", Arithmetic::classic, KernelRule::exact, 3, 199, BandwidthRule::fixed,
     "relabellings"},
    {"features", Arithmetic::double_precision, KernelRule::features, 1, 0, BandwidthRule::fixed, "features"},
    {"features on threads, relabelled", Arithmetic::double_precision, KernelRule::features, 3, 99,
     BandwidthRule::fixed, "relabellings"},
    {"aggregated bandwidths", Arithmetic::double_precision, KernelRule::exact, 2, 99, BandwidthRule::aggregated,
     "relabellings"},
};

Design design_of(const Case& c) {
  Design d;
  d.arithmetic = c.arithmetic;
  d.kernel = c.kernel;
  d.permutations = c.permutations;
  d.bandwidth_rule = c.bandwidth;
  d.block = 10;
  d.gap = 2;
  return d;
}

std::vector<double> series(int32_t seed, size_t n) {
  Generator g(seed);
  std::vector<double> v(n);
  double a = 0;
  for (double& x : v) x = a = 0.5 * a + (double(g.uniform()) - 0.5);
  return v;
}

// Every number of a result, as bits.
std::vector<uint64_t> numbers_of(const TestResult& r) {
  std::vector<uint64_t> out;
  for (const double v : {r.stat.q, r.stat.qxx, r.stat.qyy, r.stat.qxy, r.stat.sigma, r.stat.s, r.stat.p_permutation,
                         r.p_asymptotic}) {
    out.push_back(std::bit_cast<uint64_t>(v));
  }
  for (const BandwidthResult& b : r.bandwidths) out.push_back(std::bit_cast<uint64_t>(b.p_permutation));
  for (const double s : r.permuted_s) out.push_back(std::bit_cast<uint64_t>(s));
  return out;
}

class Stop : public testing::TestWithParam<Case> {};

TEST_P(Stop, AFalseAnswerChangesNothingAndATrueOneEndsTheStatisticAtOnce) {
  const Case& c = GetParam();
  const Design d = design_of(c);
  const std::vector<double> x = series(3, 3000), y = series(4, 2600);
  Workspace ws(d);
  ws.threads = c.threads;
  ws.keep_permuted = c.permutations > 0;
  const Result<TestResult> reference = run_test(x, y, d, ws);
  ASSERT_TRUE(reference.ok()) << reference.error().message;
  const std::vector<uint64_t> expected = numbers_of(*reference);

  // Asked, never stopping: the same bits, every question from this thread.
  const std::thread::id caller = std::this_thread::get_id();
  int64_t asked = 0;
  bool elsewhere = false;
  std::string stage;
  ws.on_progress = [&](const std::string& s, double) { stage = s; };
  ws.stop_requested = [&] {
    ++asked;
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    return false;
  };
  const Result<TestResult> asked_only = run_test(x, y, d, ws);
  ASSERT_TRUE(asked_only.ok());
  EXPECT_EQ(numbers_of(*asked_only), expected);
  EXPECT_FALSE(elsewhere);
  EXPECT_GT(asked, 20) << "asked too seldom to stop promptly";
  EXPECT_EQ(stage.substr(0, std::string(c.last_stage).size()), c.last_stage);
  const int64_t questions = asked;

  // Stopping at the first question, halfway and at the last one: the
  // statistic ends there, asking nothing more.
  for (const int64_t at : {int64_t{1}, questions / 2, questions}) {
    asked = 0;
    ws.stop_requested = [&] { return ++asked == at; };
    const Result<TestResult> r = run_test(x, y, d, ws);
    ASSERT_FALSE(r.ok()) << "stopped at question " << at;
    EXPECT_EQ(r.error().kind, ErrorKind::stopped);
    EXPECT_EQ(exit_status(r.error()), 1);
    EXPECT_EQ(r.error().trail.back(), "TWOSAMPLE");
    EXPECT_EQ(asked, at);
  }
  EXPECT_EQ(stage.substr(0, std::string(c.last_stage).size()), c.last_stage);

  // The workspace is as good as new.
  ws.stop_requested = {};
  const Result<TestResult> again = run_test(x, y, d, ws);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(numbers_of(*again), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, Stop, testing::ValuesIn(CASES), [](const testing::TestParamInfo<Case>& i) {
  std::string name;
  for (const char ch : std::string(i.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
});

}  // namespace
}  // namespace velm4
