// Replications on several threads: the sink sees exactly the calls of one
// thread, for a table of designs (long ones among them, whose tiles the idle
// workers help with) and for a study whose replication fails, whatever the
// thread count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

// Every call the sink sees, in order, and how the study ended.
std::vector<std::string> calls_of(const Design& d, int threads) {
  std::vector<std::string> calls;
  StudySink sink;
  sink.begin = [&](int64_t k) {
    calls.push_back("begin " + std::to_string(k));
    return Status{};
  };
  sink.done = [&](const Replication& r) {
    calls.push_back("done " + std::to_string(r.rep) + " " + std::to_string(r.seed) + " " +
                    std::to_string(bits(r.stat.q)) + " " + std::to_string(bits(r.stat.sigma)) + " " +
                    std::to_string(bits(r.stat.s)));
    return Status{};
  };
  const Result<Summary> s = run_study(d, sink, threads);
  if (s.ok()) {
    calls.push_back("summary " + std::to_string(bits(s->s.mean)) + " " + std::to_string(bits(s->s.var)) + " " +
                    std::to_string(s->nexceed));
  } else {
    std::string trail;
    for (const std::string& t : s.error().trail) trail += " " + t;
    calls.push_back("error " + s.error().message + trail);
  }
  return calls;
}

Design design(int32_t dim, int32_t block, double bandwidth, int32_t n, int64_t reps, const char* x,
              const char* y) {
  Design d;
  d.dim = dim;
  d.block = block;
  d.bandwidth = bandwidth;
  d.nobs1 = d.nobs2 = n;
  d.reps = reps;
  d.x = *parse_process(x);
  d.y = *parse_process(y);
  return d;
}

Design double_arithmetic(Design d) {
  d.arithmetic = Arithmetic::double_precision;
  return d;
}

TEST(Threads, EveryThreadCountGivesTheCallsOfOneThread) {
  const Design designs[] = {
      design(3, 10, 0.5, 100, 300, "uniform", "uniform"),
      design(2, 7, 0.3, 250, 60, "normal", "ar1:0.5"),
      design(4, 12, 1.0, 120, 100, "uniform", "logistic:4"),
      // Replication 4 fails (a negative variance estimate): the calls stop
      // there the same way.
      design(1, 5, 2.0, 100, 40, "henon:1.4,0.3", "logistic:4"),
      // Long replications, fewer than the threads: the workers without one
      // compute tiles of those still running.
      design(3, 10, 0.5, 900, 5, "uniform", "ar1:0.3"),
      double_arithmetic(design(2, 8, 0.7, 700, 3, "normal", "normal")),
  };
  for (const Design& d : designs) {
    const std::vector<std::string> one = calls_of(d, 1);
    for (const int threads : {2, 7, available_threads(), 64}) {
      EXPECT_EQ(calls_of(d, threads), one) << threads << " threads";
    }
  }
  const std::vector<std::string> failing = calls_of(designs[3], 5);
  EXPECT_EQ(failing.size(), 8u);  // begin and done of 1 .. 3, begin 4, the error
  EXPECT_EQ(failing.back(),
            "error replication 4 (seed 12349): the variance estimate of Q is negative or not a number QSTAT "
            "TWOSAMPLE");
}

TEST(Threads, ASinkErrorStopsTheWorkers) {
  Design d;
  d.reps = 100000;  // would take seconds if the workers went on
  StudySink sink;
  sink.done = [](const Replication& r) -> Status {
    if (r.rep == 50) return Error{ErrorKind::output, "full", {}, 38};
    return {};
  };
  const Result<Summary> r = run_study(d, sink, 8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "full");
}

}  // namespace
}  // namespace velm4
