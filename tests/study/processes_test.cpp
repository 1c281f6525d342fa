// A study and a test shared among processes, here ranks on threads of one
// process that talk through queues: rank 0's sink, summary and errors, and
// the test's statistic (its kernel averages computed in ranges by the
// ranks) and p-value, are those of one process for every number of ranks.
// (The MPI build runs the same code on real ranks under mpirun.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support.h"
#include "velm4/generator.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

using namespace testing_support;

// The mailboxes of P ranks: one queue per (from, to), a stop flag per rank,
// and a broadcast board.
struct Mail {
  explicit Mail(int n) : size(n), boxes(size_t(n * n)), said(size_t(n)), stops(size_t(n), false) {}
  int size;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::deque<std::string>> boxes;
  std::vector<std::deque<std::string>> said;  // rank 0's broadcasts, per rank
  std::vector<bool> stops;
  size_t longest = 0;  // the longest message sent or broadcast
};

class QueueComm final : public Communicator {
 public:
  QueueComm(Mail& mail, int rank) : mail_(mail), rank_(rank) {}
  int rank() const override { return rank_; }
  int size() const override { return mail_.size; }
  bool send(int to, std::string_view bytes) override {
    std::lock_guard lock(mail_.m);
    mail_.longest = std::max(mail_.longest, bytes.size());
    mail_.boxes[size_t(rank_ * mail_.size + to)].emplace_back(bytes);
    mail_.cv.notify_all();
    return !mail_.stops[size_t(rank_)];
  }
  std::string receive(int from) override {
    std::unique_lock lock(mail_.m);
    auto& box = mail_.boxes[size_t(from * mail_.size + rank_)];
    mail_.cv.wait(lock, [&] { return !box.empty(); });
    std::string bytes = std::move(box.front());
    box.pop_front();
    return bytes;
  }
  void stop_others() override {
    std::lock_guard lock(mail_.m);
    for (int r = 1; r < mail_.size; ++r) mail_.stops[size_t(r)] = true;
  }
  bool stopped() override {
    std::lock_guard lock(mail_.m);
    return mail_.stops[size_t(rank_)];
  }
  std::string broadcast(std::string bytes) override {
    std::unique_lock lock(mail_.m);
    if (rank_ == 0) {
      mail_.longest = std::max(mail_.longest, bytes.size());
      for (int r = 1; r < mail_.size; ++r) mail_.said[size_t(r)].push_back(bytes);
      mail_.cv.notify_all();
      return bytes;
    }
    auto& box = mail_.said[size_t(rank_)];
    mail_.cv.wait(lock, [&] { return !box.empty(); });
    std::string b = std::move(box.front());
    box.pop_front();
    return b;
  }

 private:
  Mail& mail_;
  int rank_;
};

// Runs body(comm) on ranks 0 .. n-1 at once; rank 0's result. With
// longest, the longest message of the run.
template <class T>
T on_ranks(int n, const std::function<T(Communicator&)>& body, size_t* longest = nullptr) {
  Mail mail(n);
  std::vector<QueueComm> comms;
  for (int r = 0; r < n; ++r) comms.emplace_back(mail, r);
  std::vector<std::thread> others;
  for (int r = 1; r < n; ++r) others.emplace_back([&, r] { body(comms[size_t(r)]); });
  T root = body(comms[0]);
  for (std::thread& t : others) t.join();
  if (longest != nullptr) *longest = mail.longest;
  return root;
}

std::string calls_of(const Design& d, int threads, Communicator* comm, int64_t offset) {
  std::string calls;
  StudySink sink;
  sink.done = [&](const Replication& r) {
    calls += std::to_string(r.rep) + ":" + std::to_string(bits(r.stat.s)) + " ";
    return Status{};
  };
  const Result<Summary> s = run_study(d, sink, threads, comm, offset);
  if (!s) return calls + "error " + s.error().message;
  return calls + "summary " + std::to_string(bits(s->s.mean)) + " " + std::to_string(bits(s->q.var));
}

TEST(Processes, AStudyIsThatOfOneProcessOnAnyNumberOfRanks) {
  Design small;
  small.reps = 3;  // fewer replications than ranks
  Design permuted;
  permuted.reps = 40;
  permuted.nobs1 = permuted.nobs2 = 200;
  permuted.permutations = 19;
  permuted.gap = 2;
  permuted.arithmetic = Arithmetic::double_precision;
  Design failing;  // replication 356 has a negative variance estimate
  failing.reps = 500;
  failing.nobs1 = failing.nobs2 = 4;
  failing.block = 2;
  failing.dim = 1;
  for (const Design& d : {Design{}, small, permuted, failing}) {
    const std::string one = calls_of(d, 1, nullptr, 0);
    for (const int ranks : {2, 3, 5}) {
      for (const int threads : {1, 2}) {
        for (const int64_t offset : {0, 7}) {
          const std::string many = on_ranks<std::string>(
              ranks, [&](Communicator& c) { return calls_of(d, threads, &c, offset); });
          EXPECT_EQ(many, one) << ranks << " ranks, " << threads << " threads, offset " << offset;
        }
      }
    }
  }
  EXPECT_NE(calls_of(failing, 1, nullptr, 0).find("error replication 356 (seed 12701)"), std::string::npos);
}

TEST(Processes, ATestSharesItsRelabellingsWithTheSamePValue) {
  // Long enough for ranges of many tiles, which the ranks' threads share.
  std::vector<double> x(1500), y(1500);
  Generator g(7);
  for (double& v : x) v = g.uniform();
  for (size_t t = 1; t < y.size(); ++t) y[t] = 0.6 * y[t - 1] + g.uniform() - 0.5;
  Design d;
  d.arithmetic = Arithmetic::double_precision;
  d.permutations = 499;
  d.gap = 2;
  int threads = 1;
  for (const BandwidthRule rule : {BandwidthRule::fixed, BandwidthRule::aggregated}) {
    d.bandwidth_rule = rule;
    auto p_of = [&](Communicator* comm) {
      Workspace ws(d);
      ws.comm = comm;
      ws.keep_permuted = true;
      ws.threads = threads;
      const Result<TestResult> r = run_test(std::span<const double>(x), std::span<const double>(y), d, ws);
      EXPECT_TRUE(r.ok());
      return std::make_tuple(r->stat.p_permutation, r->permuted_s, bits(r->stat.s), bits(r->stat.sigma));
    };
    threads = 1;
    const auto one = p_of(nullptr);
    for (const int ranks : {2, 3, 4}) {
      for (threads = 1; threads <= 3; threads += 2) {
        using Out = decltype(one);
        const Out many = on_ranks<Out>(ranks, [&](Communicator& c) { return p_of(&c); });
        EXPECT_EQ(std::get<0>(many), std::get<0>(one)) << ranks;
        EXPECT_EQ(std::get<1>(many), std::get<1>(one)) << ranks;  // every relabelling's statistic, in order
        EXPECT_EQ(std::get<2>(many), std::get<2>(one)) << ranks;
        EXPECT_EQ(std::get<3>(many), std::get<3>(one)) << ranks;
      }
    }
  }
}

TEST(Processes, ATestWithoutRelabellingsSendsItsSumsNotItsPairs) {
  // Two series of 1500 values in blocks of 10: 298 blocks, 44 253 pairs. Without
  // relabellings the ranks hand on the sums of the pairs (a few per block),
  // never the pairs themselves, and the statistic keeps its bits.
  std::vector<double> x(1500), y(1500);
  Generator g(11);
  for (double& v : x) v = g.uniform();
  for (size_t t = 1; t < y.size(); ++t) y[t] = 0.5 * y[t - 1] + g.uniform() - 0.5;
  Design d;
  d.permutations = 0;
  d.block = 10;
  d.gap = 0;
  for (const Arithmetic a : {Arithmetic::classic, Arithmetic::double_precision}) {
    d.arithmetic = a;
    for (const BandwidthRule rule : {BandwidthRule::fixed, BandwidthRule::aggregated}) {
      d.bandwidth_rule = rule;
      int threads = 1;
      auto stat_of = [&](Communicator* comm) {
        Workspace ws(d);
        ws.comm = comm;
        ws.threads = threads;
        const Result<TestResult> r = run_test(std::span<const double>(x), std::span<const double>(y), d, ws);
        EXPECT_TRUE(r.ok());
        if (!r.ok()) return std::make_tuple(uint64_t{0}, uint64_t{0}, uint64_t{0});
        return std::make_tuple(std::bit_cast<uint64_t>(r->stat.s), std::bit_cast<uint64_t>(r->stat.sigma),
                               std::bit_cast<uint64_t>(r->stat.q));
      };
      const auto one = stat_of(nullptr);
      for (const int ranks : {2, 3, 4}) {
        for (threads = 1; threads <= 3; threads += 2) {
          using Out = decltype(one);
          size_t longest = 0;
          const Out many = on_ranks<Out>(ranks, [&](Communicator& c) { return stat_of(&c); }, &longest);
          EXPECT_EQ(many, one) << ranks << " ranks, " << threads << " threads";
          // A refusal byte and the sums: five, and one per block, of at most
          // 16 bytes each (the pairs would take 177 012 bytes as floats).
          EXPECT_LE(longest, 1 + (5 + 298) * 16) << ranks << " ranks";
        }
      }
    }
  }
}

}  // namespace
}  // namespace velm4
