// The permutation p-value of Q: relabel which blocks count as X (keeping
// the two block counts) and recompute Q from the kept pair averages. SIGMA
// does not change under relabelling, so Q alone is compared.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <thread>
#include <vector>

#include "numeric/splitmix.h"
#include "stat/steps.h"

namespace velm4::detail {
namespace {

// Q for a labelling (is_x[b] for block b), in the observed statistic's
// arithmetic and summation order: the pairs in their order, each added to
// the sum of its type, then QSTAT's formulas. The identity labelling gives
// the observed Q bit for bit, so ties compare exactly.
template <class A>
typename A::real q_of(std::span<const typename A::real> h, const std::vector<uint8_t>& is_x, int64_t nb1,
                      int64_t nb2) {
  typename A::Sum xx, yy, xy;
  const auto nbt = int64_t(is_x.size());
  size_t p = 0;
  for (int64_t i = 1; i < nbt; ++i) {
    const bool xi = is_x[size_t(i)] != 0;
    for (int64_t j = 0; j < i; ++j) {
      const double v = double(h[p++]);
      const bool xj = is_x[size_t(j)] != 0;
      if (xi && xj) {
        xx.add(v);
      } else if (xi || xj) {
        xy.add(v);
      } else {
        yy.add(v);
      }
    }
  }
  return means_of<A>(double(xx.value()), double(yy.value()), double(xy.value()), nb1, nb2).q;
}

// The labellings there are, C(nbt, nb1), or more than cap.
double labellings(int64_t nbt, int64_t nb1, double cap) {
  double c = 1;
  for (int64_t k = 1; k <= nb1; ++k) {
    c = c * double(nbt - nb1 + k) / double(k);
    if (c > cap) return c;
  }
  return std::round(c);
}

// The relabelling driver: test(is_x, value) says whether labelling is_x
// gives a statistic at least the observed one, and sets value to it (for a
// picture of the permutation distribution).
template <class Test>
Permutation relabel(int64_t nb1, int64_t nb2, int64_t n, uint64_t seed, int threads, const Test& test,
                    std::vector<double>* out, Communicator* comm) {
  if (out != nullptr) out->clear();
  const int64_t nbt = nb1 + nb2;
  std::vector<uint8_t> identity(size_t(nbt), 0);
  std::fill(identity.begin(), identity.begin() + nb1, uint8_t{1});
  Permutation r;

  // When there are no more labellings than permutations asked for, all of
  // them are taken (the identity among them): the exact p-value.
  const double all = labellings(nbt, nb1, double(n));
  if (all <= double(n)) {
    std::vector<int64_t> pick(static_cast<size_t>(nb1));
    for (int64_t k = 0; k < nb1; ++k) pick[size_t(k)] = k;
    int64_t at_least = 0, count = 0;
    std::vector<uint8_t> is_x(static_cast<size_t>(nbt));
    for (;;) {
      std::fill(is_x.begin(), is_x.end(), uint8_t{0});
      for (const int64_t b : pick) is_x[size_t(b)] = 1;
      double value = 0;
      if (test(is_x, value)) ++at_least;
      if (out != nullptr) out->push_back(value);
      ++count;
      // The next combination in lexicographic order.
      int64_t k = nb1 - 1;
      while (k >= 0 && pick[size_t(k)] == nbt - nb1 + k) --k;
      if (k < 0) break;
      ++pick[size_t(k)];
      for (int64_t m = k + 1; m < nb1; ++m) pick[size_t(m)] = pick[size_t(m - 1)] + 1;
    }
    r.exact = true;
    r.count = count;
    r.p = double(at_least) / double(count);
    // Swapping X and Y gives the same statistic when the counts are equal.
    r.p_min = (nb1 == nb2 ? 2.0 : 1.0) / double(count);
    return r;
  }

  // Otherwise n random relabellings, permutation b from its own stream:
  // the count does not depend on how they are shared among processes
  // (process r of P takes b in [n r / P, n (r + 1) / P)) and their threads.
  const int64_t procs = comm != nullptr ? comm->size() : 1, me = comm != nullptr ? comm->rank() : 0;
  const int64_t lo = n * me / procs, hi = n * (me + 1) / procs;
  threads = int(std::clamp<int64_t>(threads, 1, std::max<int64_t>(hi - lo, 1)));
  std::vector<int64_t> at_least(static_cast<size_t>(threads), 0);
  if (out != nullptr) out->assign(size_t(n), 0.0);
  auto run = [&](int t) {
    std::vector<uint8_t> is_x(static_cast<size_t>(nbt));
    for (int64_t b = lo + (hi - lo) * t / threads; b < lo + (hi - lo) * (t + 1) / threads; ++b) {
      SplitMix g{seed ^ (uint64_t(b + 1) * 0xD1B54A32D192ED03ull)};
      is_x = identity;
      for (int64_t i = nbt - 1; i > 0; --i) std::swap(is_x[size_t(i)], is_x[g.below(uint64_t(i + 1))]);
      double value = 0;
      if (test(is_x, value)) ++at_least[size_t(t)];
      if (out != nullptr) (*out)[size_t(b)] = value;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(run, t);
  run(0);
  for (std::thread& th : pool) th.join();
  int64_t total = 0;
  for (const int64_t a : at_least) total += a;
  if (procs > 1) {
    // Rank 0 gathers every process's count and values, in rank order.
    auto* values = out != nullptr ? out->data() : nullptr;
    if (me != 0) {
      std::string bytes(reinterpret_cast<const char*>(&total), sizeof total);
      if (values != nullptr) bytes.append(reinterpret_cast<const char*>(values + lo), size_t(hi - lo) * sizeof(double));
      comm->send(0, bytes);
    } else {
      for (int64_t rank = 1; rank < procs; ++rank) {
        const std::string bytes = comm->receive(int(rank));
        int64_t count = 0;
        std::memcpy(&count, bytes.data(), std::min(bytes.size(), sizeof count));
        total += count;
        const int64_t from = n * rank / procs, to = n * (rank + 1) / procs;
        if (values != nullptr && bytes.size() == sizeof count + size_t(to - from) * sizeof(double)) {
          std::memcpy(values + from, bytes.data() + sizeof count, size_t(to - from) * sizeof(double));
        }
      }
    }
  }
  r.count = n;
  r.p = double(1 + total) / double(1 + n);
  r.p_min = 1.0 / double(1 + n);
  return r;
}

}  // namespace

template <class A>
Permutation permutation_test(std::span<const typename A::real> h, int64_t nb1, int64_t nb2, int64_t n,
                             uint64_t seed, int threads, std::vector<double>* q_out, Communicator* comm) {
  const int64_t nbt = nb1 + nb2;
  std::vector<uint8_t> identity(size_t(nbt), 0);
  std::fill(identity.begin(), identity.begin() + nb1, uint8_t{1});
  const double observed = double(q_of<A>(h, identity, nb1, nb2));
  return relabel(
      nb1, nb2, n, seed, threads,
      [&](const std::vector<uint8_t>& is_x, double& q) {
        q = double(q_of<A>(h, is_x, nb1, nb2));
        return q >= observed;
      },
      q_out, comm);
}

template <class A>
Permutation permutation_max_test(std::span<const std::span<const typename A::real>> hs, std::span<const double> sigma,
                                 int64_t nb1, int64_t nb2, int64_t n, uint64_t seed, int threads,
                                 std::vector<double>* t_out, Communicator* comm) {
  const int64_t nbt = nb1 + nb2;
  std::vector<uint8_t> identity(size_t(nbt), 0);
  std::fill(identity.begin(), identity.begin() + nb1, uint8_t{1});
  std::vector<double> observed(hs.size());
  size_t best = 0;
  for (size_t i = 0; i < hs.size(); ++i) {
    observed[i] = double(q_of<A>(hs[i], identity, nb1, nb2));
    if (observed[i] / sigma[i] > observed[best] / sigma[best]) best = i;
  }
  const double t_observed = observed[best] / sigma[best];
  return relabel(
      nb1, nb2, n, seed, threads,
      [&](const std::vector<uint8_t>& is_x, double& t) {
        // The bandwidth of the observed maximum compares its Q itself, so
        // that one bandwidth is the plain test, ties included.
        bool at_least = false;
        t = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < hs.size(); ++i) {
          const double q = double(q_of<A>(hs[i], is_x, nb1, nb2));
          t = std::max(t, q / sigma[i]);
          at_least |= i == best ? q >= observed[i] : q / sigma[i] >= t_observed;
        }
        return at_least;
      },
      t_out, comm);
}

template Permutation permutation_test<ClassicArithmetic>(std::span<const float>, int64_t, int64_t, int64_t, uint64_t,
                                                         int, std::vector<double>*, Communicator*);
template Permutation permutation_test<DoubleArithmetic>(std::span<const double>, int64_t, int64_t, int64_t,
                                                        uint64_t, int, std::vector<double>*, Communicator*);
template Permutation permutation_max_test<ClassicArithmetic>(std::span<const std::span<const float>>,
                                                             std::span<const double>, int64_t, int64_t, int64_t,
                                                             uint64_t, int, std::vector<double>*, Communicator*);
template Permutation permutation_max_test<DoubleArithmetic>(std::span<const std::span<const double>>,
                                                            std::span<const double>, int64_t, int64_t, int64_t,
                                                            uint64_t, int, std::vector<double>*, Communicator*);

}  // namespace velm4::detail

