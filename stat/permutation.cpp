// The permutation p-value of Q: relabel which blocks count as X (keeping
// the two block counts) and recompute Q from the kept pair averages. SIGMA
// does not change under relabelling, so Q alone is compared.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "numeric/simd.h"
#include "numeric/splitmix.h"
#include "stat/block_pairs.h"
#include "stat/label_sums.h"
#include "stat/steps.h"

namespace velm4::detail {
namespace {

// Q for a labelling (is_x[b] for block b), in the observed statistic's
// arithmetic and summation order: the pairs in their order, each added to
// the sum of its type, then QSTAT's formulas. The identity labelling gives
// the observed Q bit for bit, so ties compare exactly.
template <class A>
typename A::real q_of(std::span<const typename A::real> h, std::span<const uint8_t> is_x, int64_t nb1,
                      int64_t nb2) {
  typename A::Sum xx, yy, xy;
  const auto nbt = int64_t(is_x.size());
  size_t p = 0;
  for_each_pair(nbt, [&](int64_t i, int64_t j) {
    const double v = double(h[p++]);
    const bool xi = is_x[size_t(i)] != 0, xj = is_x[size_t(j)] != 0;
    if (xi && xj) {
      xx.add(v);
    } else if (xi || xj) {
      xy.add(v);
    } else {
      yy.add(v);
    }
  });
  return means_of<A>(double(xx.value()), double(yy.value()), double(xy.value()), nb1, nb2).q;
}

// The observed labelling: the first nb1 blocks are X's.
std::vector<uint8_t> identity_of(int64_t nb1, int64_t nb2) {
  std::vector<uint8_t> identity(size_t(nb1 + nb2), 0);
  std::fill(identity.begin(), identity.begin() + nb1, uint8_t{1});
  return identity;
}

// The Q of count <= LABEL_LANES labellings (labels[b nbt + block] != 0
// where labelling b counts the block as X) at each kernel, q[b k + kk]: in
// the vector unit in use several labellings a pass (stat/label_sums.h),
// one at a time by q_of in the portable one; the same bits either way.
template <class A>
void label_qs(std::span<const std::span<const typename A::real>> hs, const uint8_t* labels, int count, int64_t nb1,
              int64_t nb2, double* q) {
  using real = typename A::real;
  const int64_t nbt = nb1 + nb2;
  const size_t k = hs.size();
  const int64_t unit = simd::chosen();
  if (unit == simd::PORTABLE) {
    for (int b = 0; b < count; ++b) {
      const std::span<const uint8_t> is_x(labels + int64_t{b} * nbt, size_t(nbt));
      for (size_t kk = 0; kk < k; ++kk) q[size_t(b) * k + kk] = double(q_of<A>(hs[kk], is_x, nb1, nb2));
    }
    return;
  }
  std::vector<uint16_t> bits(size_t(nbt), 0);
  for (int b = 0; b < count; ++b) {
    for (int64_t block = 0; block < nbt; ++block) {
      if (labels[int64_t{b} * nbt + block] != 0) bits[size_t(block)] = uint16_t(bits[size_t(block)] | (1u << b));
    }
  }
  std::vector<const real*> h(k);
  for (size_t kk = 0; kk < k; ++kk) h[kk] = hs[kk].data();
  std::vector<real> sums(3 * k * LABEL_LANES);
  if constexpr (A::TWO_PASS) {
    label_kernels(unit).double_precision(h.data(), k, bits.data(), nbt, count, sums.data());
  } else {
    label_kernels(unit).classic(h.data(), k, bits.data(), nbt, count, sums.data());
  }
  for (int b = 0; b < count; ++b) {
    for (size_t kk = 0; kk < k; ++kk) {
      auto sum = [&](size_t part) { return double(sums[(3 * kk + part) * LABEL_LANES + size_t(b)]); };
      q[size_t(b) * k + kk] = double(means_of<A>(sum(0), sum(1), sum(2), nb1, nb2).q);
    }
  }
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

// The relabelling driver: fill(labels, count, rows) writes the width
// values (its Q at each kernel) of each of count <= LABEL_LANES labellings,
// labelling b's labels at labels + b nbt, its values at rows + b width.
// Every relabelling's row, in relabelling order, reaches the calling
// process (rank 0 of several).
struct Relabelled {
  std::vector<double> rows;  // count x width
  int64_t count = 0;
  bool exact = false;
  bool stopped = false;  // the caller asked to stop first
};
template <class Fill>
Relabelled relabel(int64_t nb1, int64_t nb2, int64_t n, uint64_t seed, int threads, size_t width, const Fill& fill,
                   Communicator* comm, const Progress* progress, const StopRequested* stop) {
  const int64_t nbt = nb1 + nb2;
  const std::vector<uint8_t> identity = identity_of(nb1, nb2);
  Relabelled r;
  const int64_t procs = comm != nullptr ? comm->size() : 1, me = comm != nullptr ? comm->rank() : 0;
  const bool asks = stop != nullptr && *stop && procs == 1;

  // When there are no more labellings than permutations asked for, all of
  // them are taken (the identity among them): the exact p-value.
  const double all = labellings(nbt, nb1, double(n));
  if (all <= double(n)) {
    std::vector<int64_t> pick(static_cast<size_t>(nb1));
    for (int64_t k = 0; k < nb1; ++k) pick[size_t(k)] = k;
    std::vector<uint8_t> batch(size_t(LABEL_LANES * nbt));
    int held = 0;
    auto flush = [&] {
      r.rows.resize(r.rows.size() + size_t(held) * width);
      fill(batch.data(), held, r.rows.data() + r.rows.size() - size_t(held) * width);
      r.count += held;
      held = 0;
    };
    r.rows.reserve(size_t(all) * width);
    for (bool more = true; more;) {
      uint8_t* is_x = batch.data() + int64_t{held} * nbt;
      std::fill(is_x, is_x + nbt, uint8_t{0});
      for (const int64_t b : pick) is_x[size_t(b)] = 1;
      ++held;
      // The next combination in lexicographic order.
      int64_t k = nb1 - 1;
      while (k >= 0 && pick[size_t(k)] == nbt - nb1 + k) --k;
      more = k >= 0;
      if (more) {
        ++pick[size_t(k)];
        for (int64_t m = k + 1; m < nb1; ++m) pick[size_t(m)] = pick[size_t(m - 1)] + 1;
      }
      if (held == LABEL_LANES || !more) {
        flush();
        if (more && asks && (*stop)()) {
          r.stopped = true;
          return r;
        }
      }
    }
    r.exact = true;
    return r;
  }

  // Otherwise n random relabellings, permutation b from its own stream:
  // the rows do not depend on how they are shared among processes
  // (process r of P takes b in [n r / P, n (r + 1) / P)) and their threads.
  const int64_t lo = n * me / procs, hi = n * (me + 1) / procs;
  threads = int(std::clamp<int64_t>(threads, 1, std::max<int64_t>(hi - lo, 1)));
  r.rows.assign(size_t(n) * width, 0.0);
  // The calling thread asks; every thread sees the answer before its next
  // relabelling.
  std::atomic<bool> stopping{false};
  auto run = [&](int t) {
    std::vector<uint8_t> batch(size_t(LABEL_LANES * nbt));
    const int64_t first = lo + (hi - lo) * t / threads, last = lo + (hi - lo) * (t + 1) / threads;
    for (int64_t b = first; b < last && !stopping.load(std::memory_order_relaxed);) {
      const int count = int(std::min<int64_t>(LABEL_LANES, last - b));
      for (int e = 0; e < count; ++e) {
        SplitMix g{seed ^ (uint64_t(b + e + 1) * 0xD1B54A32D192ED03ull)};
        uint8_t* is_x = batch.data() + int64_t{e} * nbt;
        std::copy(identity.begin(), identity.end(), is_x);
        for (int64_t i = nbt - 1; i > 0; --i) std::swap(is_x[i], is_x[g.below(uint64_t(i + 1))]);
      }
      fill(batch.data(), count, r.rows.data() + size_t(b) * width);
      b += count;
      // The calling thread's share stands for all (they are equal).
      if (t == 0 && progress != nullptr && *progress) (*progress)("relabellings", double(b - first) / double(last - first));
      if (t == 0 && asks && (*stop)()) stopping.store(true, std::memory_order_relaxed);
    }
  };
  {
    // Joined however the block is left: a thread that cannot be started
    // (or a failure of this one) unwinds past the others without a
    // terminate; the relabellings wait on nothing, so every join returns.
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(run, t);
    run(0);
  }
  if (stopping.load()) {
    r.stopped = true;
    return r;
  }
  if (procs > 1) {
    // Rank 0 gathers every process's rows, in rank order.
    if (me != 0) {
      comm->send(0, std::string(reinterpret_cast<const char*>(r.rows.data() + size_t(lo) * width),
                                size_t(hi - lo) * width * sizeof(double)));
    } else {
      for (int64_t rank = 1; rank < procs; ++rank) {
        const std::string bytes = comm->receive(int(rank));
        const int64_t from = n * rank / procs, to = n * (rank + 1) / procs;
        if (bytes.size() == size_t(to - from) * width * sizeof(double)) {
          std::memcpy(r.rows.data() + size_t(from) * width, bytes.data(), bytes.size());
        }
      }
    }
  }
  r.count = n;
  return r;
}

// The p-value from the number of relabellings at least as extreme as the
// observed labelling: over all labellings (the identity among them) or, of
// random ones, counting the observed one too.
Permutation p_value(const Relabelled& r, int64_t at_least, int64_t nb1, int64_t nb2) {
  Permutation p;
  p.count = r.count;
  p.exact = r.exact;
  if (r.exact) {
    p.p = double(at_least) / double(r.count);
    // Swapping X and Y gives the same statistic when the counts are equal.
    p.p_min = (nb1 == nb2 ? 2.0 : 1.0) / double(r.count);
  } else {
    p.p = double(1 + at_least) / double(1 + r.count);
    p.p_min = 1.0 / double(1 + r.count);
  }
  return p;
}

}  // namespace

template <class A>
Permutation permutation_test(std::span<const typename A::real> h, int64_t nb1, int64_t nb2, int64_t n,
                             uint64_t seed, int threads, std::vector<double>* q_out, Communicator* comm,
                             const Progress* progress, const StopRequested* stop) {
  const double observed = double(q_of<A>(h, identity_of(nb1, nb2), nb1, nb2));
  const std::span<const typename A::real> hs[1] = {h};
  Relabelled r = relabel(
      nb1, nb2, n, seed, threads, 1,
      [&](const uint8_t* labels, int count, double* q) { label_qs<A>(hs, labels, count, nb1, nb2, q); }, comm,
      progress, stop);
  if (r.stopped) {
    Permutation p;
    p.stopped = true;
    return p;
  }
  const auto at_least = std::ranges::count_if(r.rows, [&](double q) { return q >= observed; });
  const Permutation p = p_value(r, at_least, nb1, nb2);
  if (q_out != nullptr) *q_out = std::move(r.rows);
  return p;
}

namespace {

// Each kernel's p-value of the observed Q within that kernel's set of
// values (the observed one among them for a random set).
std::vector<double> rank_p_values(std::span<const double> observed, std::span<const double> rows, int64_t count,
                                  bool exact) {
  const size_t k = observed.size();
  std::vector<double> p(k);
  const int64_t extra = exact ? 0 : 1;
  const double total = double(count + extra);
  for (size_t i = 0; i < k; ++i) {
    int64_t at_least = extra;
    for (int64_t b = 0; b < count; ++b) at_least += rows[size_t(b) * k + i] >= observed[i];
    p[i] = double(at_least) / total;
  }
  return p;
}

// Each kernel's Q as a z score against the whole set of labellings (the
// observed one among them for a random set, as it is in an exact one): the
// same function of the same set scores every labelling, the observed one
// too, so the largest score is as likely to be the observed one's as any
// other's when the labels do not matter. A kernel whose Q never varies
// scores 0. Sums in labelling order: the same for any thread or rank count.
struct Scores {
  std::vector<double> mean, sd;
  double z(size_t i, double q) const { return sd[i] > 0 ? (q - mean[i]) / sd[i] : 0.0; }
};

Scores scores_of(std::span<const double> observed, std::span<const double> rows, int64_t count, bool exact) {
  const size_t k = observed.size();
  Scores s{std::vector<double>(k), std::vector<double>(k)};
  const double total = double(count + (exact ? 0 : 1));
  for (size_t i = 0; i < k; ++i) {
    double sum = exact ? 0.0 : observed[i];
    for (int64_t b = 0; b < count; ++b) sum += rows[size_t(b) * k + i];
    const double mean = sum / total;
    double ss = exact ? 0.0 : (observed[i] - mean) * (observed[i] - mean);
    for (int64_t b = 0; b < count; ++b) {
      const double e = rows[size_t(b) * k + i] - mean;
      ss += e * e;
    }
    s.mean[i] = mean;
    s.sd[i] = std::sqrt(ss / total);
  }
  return s;
}



// q_of_batch(labels, count, q): the Q at each of k kernels of count <=
// LABEL_LANES labellings, as relabel's fill.
using BatchQ = std::function<void(const uint8_t* labels, int count, double* q)>;

MaxZ max_z(size_t k, const BatchQ& q_of_batch, int64_t nb1, int64_t nb2, int64_t n, uint64_t seed, int threads,
           std::vector<double>* q_out, Communicator* comm, const Progress* progress, const StopRequested* stop) {
  const std::vector<uint8_t> identity = identity_of(nb1, nb2);
  std::vector<double> observed(k);
  q_of_batch(identity.data(), 1, observed.data());
  Relabelled r = relabel(nb1, nb2, n, seed, threads, k, q_of_batch, comm, progress, stop);
  MaxZ out;
  if (r.stopped) {
    out.permutation.stopped = true;
    return out;
  }
  out.each = rank_p_values(observed, r.rows, r.count, r.exact);
  // One kernel: its Q itself, so that the p-value is permutation_test's to
  // the bit (a z score could merge two Q a rounding apart).
  const Scores sc = scores_of(observed, r.rows, r.count, r.exact);
  auto score = [&](const double* q) {
    if (k == 1) return q[0];
    double t = sc.z(0, q[0]);
    for (size_t i = 1; i < k; ++i) t = std::max(t, sc.z(i, q[i]));
    return t;
  };
  for (size_t i = 0; i < k; ++i) out.z.push_back(sc.z(i, observed[i]));
  const double t_observed = score(observed.data());
  int64_t at_least = 0;
  for (int64_t b = 0; b < r.count; ++b) at_least += score(r.rows.data() + size_t(b) * k) >= t_observed;
  out.permutation = p_value(r, at_least, nb1, nb2);
  if (q_out != nullptr) *q_out = std::move(r.rows);
  return out;
}

}  // namespace

MaxZ permutation_max_z(size_t k, const LabelledQ& q_at, int64_t nb1, int64_t nb2, int64_t n, uint64_t seed,
                       int threads, std::vector<double>* q_out, Communicator* comm, const Progress* progress,
                       const StopRequested* stop) {
  const int64_t nbt = nb1 + nb2;
  return max_z(
      k,
      [&](const uint8_t* labels, int count, double* q) {
        for (int b = 0; b < count; ++b) q_at({labels + int64_t{b} * nbt, size_t(nbt)}, q + size_t(b) * k);
      },
      nb1, nb2, n, seed, threads, q_out, comm, progress, stop);
}

template <class A>
MaxZ permutation_max_z_test(std::span<const std::span<const typename A::real>> hs, int64_t nb1, int64_t nb2,
                            int64_t n, uint64_t seed, int threads, std::vector<double>* q_out, Communicator* comm,
                            const Progress* progress, const StopRequested* stop) {
  return max_z(
      hs.size(), [&](const uint8_t* labels, int count, double* q) { label_qs<A>(hs, labels, count, nb1, nb2, q); },
      nb1, nb2, n, seed, threads, q_out, comm, progress, stop);
}

template Permutation permutation_test<ClassicArithmetic>(std::span<const float>, int64_t, int64_t, int64_t, uint64_t,
                                                         int, std::vector<double>*, Communicator*, const Progress*,
                                                         const StopRequested*);
template Permutation permutation_test<DoubleArithmetic>(std::span<const double>, int64_t, int64_t, int64_t,
                                                        uint64_t, int, std::vector<double>*, Communicator*,
                                                        const Progress*, const StopRequested*);
template MaxZ permutation_max_z_test<ClassicArithmetic>(std::span<const std::span<const float>>, int64_t, int64_t,
                                                       int64_t, uint64_t, int, std::vector<double>*, Communicator*,
                                                       const Progress*, const StopRequested*);
template MaxZ permutation_max_z_test<DoubleArithmetic>(std::span<const std::span<const double>>, int64_t, int64_t,
                                                      int64_t, uint64_t, int, std::vector<double>*, Communicator*,
                                                      const Progress*, const StopRequested*);

}  // namespace velm4::detail
