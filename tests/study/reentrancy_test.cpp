// Statistics of different designs computed at once on several threads, each
// with its own workspace, equal the same computed one after another. Run
// under ThreadSanitizer (preset tsan) this also shows that the library
// shares nothing mutable between threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

std::vector<uint32_t> statistics_of(const Design& d, int64_t reps) {
  std::vector<uint32_t> out;
  Workspace ws(d);
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  for (int64_t k = 1; k <= reps; ++k) {
    EXPECT_TRUE(draw(d, k, x, y).ok());
    const Result<Statistic> r = two_sample(x, y, d, ws);
    out.push_back(r.ok() ? bits(r->s) : 0u);
  }
  return out;
}

TEST(Reentrancy, ConcurrentStatisticsOfDifferentDesignsEqualSequentialOnes) {
  std::vector<Design> designs(6);
  designs[1].block = 7;
  designs[2].dim = 5;
  designs[2].bandwidth = 0.3;
  designs[3].nobs1 = 250;
  designs[3].delay = 2;
  designs[4].seed = 999;
  designs[5].block = 13;
  designs[5].nobs2 = 160;
  constexpr int64_t REPS = 20;
  std::vector<std::vector<uint32_t>> sequential;
  for (const Design& d : designs) sequential.push_back(statistics_of(d, REPS));

  std::vector<std::vector<uint32_t>> concurrent(designs.size());
  std::vector<Summary> summaries(designs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < designs.size(); ++i) {
    threads.emplace_back([&, i] {
      concurrent[i] = statistics_of(designs[i], REPS);
      Design d = designs[i];
      d.reps = REPS;
      Result<Summary> s = run_study(d);
      if (s.ok()) summaries[i] = *s;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < designs.size(); ++i) {
    EXPECT_EQ(concurrent[i], sequential[i]) << "design " << i;
    Design d = designs[i];
    d.reps = REPS;
    const Result<Summary> s = run_study(d);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(bits(summaries[i].s.mean), bits(s->s.mean)) << "design " << i;
  }
}

}  // namespace
}  // namespace velm4
