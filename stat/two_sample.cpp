#include <climits>

#include "stat/grouped.h"
#include "stat/kernel.h"
#include "stat/steps.h"

// The kernel path of a new workspace; the straightforward build (for
// measuring against) makes it the pairwise reference.
#ifndef VELM4_DEFAULT_KERNEL
#define VELM4_DEFAULT_KERNEL batched
#endif

namespace velm4 {

Workspace::Workspace(const Design& d) : path(KernelPath::VELM4_DEFAULT_KERNEL) {
  // A design too large for the machine is refused by the statistic
  // (prepare) with a message, not here by an allocation that fails.
  if (statistic_memory_rule(d, 1).empty()) reserve(d, d.nobs1, d.nobs2);
}

void Workspace::reserve(const Design& d, int64_t n1, int64_t n2) {
  Design shape = d;
  shape.nobs1 = int32_t(n1);
  shape.nobs2 = int32_t(n2);
  const int64_t nbt = blocks_of(shape, n1) + blocks_of(shape, n2);
  const int64_t lbsq = int64_t{d.block} * d.block;
  tile_pairs = detail::tile_pairs_of(d.block, nbt, tile_terms);
  auto grow = [&](auto b) {
    auto to = [](auto& v, int64_t n) {
      if (int64_t(v.size()) < n) v.resize(size_t(n));
    };
    to(b.x, n1);
    to(b.y, n2);
    to(b.phi, nbt);
    to(b.comp, int64_t{d.dim} * (nbt * d.block + detail::LANEPAD));
    // The chains of a tile read the rows of up to CHAINGROUP - 1 pairs past
    // its last one, the vector exponents a few lanes past its last row.
    const int64_t terms = (tile_pairs + detail::CHAINGROUP) * lbsq + detail::LANEPAD;
    to(b.karg, terms);
    to(b.kval, terms);
    to(b.hblk, tile_pairs + detail::CHAINGROUP);
  };
  if (d.arithmetic == Arithmetic::classic) {
    grow(detail::buffers<float>(*this));
  } else {
    grow(detail::buffers<double>(*this));
  }
}


namespace {

// STANDARDIZE of both series into the workspace.
template <class A, class In>
Status standardized(std::span<const In> x, std::span<const In> y, Workspace& ws) {
  using real = typename A::real;
  detail::Buffers<real> b = detail::buffers<real>(ws);
  Result<detail::Pooled<A>> pooled =
      detail::standardize<A, In>(x, y, std::span(b.x).first(x.size()), std::span(b.y).first(y.size()));
  if (!pooled) return std::move(pooled).error().within("TWOSAMPLE");
  return {};
}

// BLOCKSUMS and QSTAT of the standardised series at the design's bandwidth.
template <class A>
Result<Statistic> at_bandwidth(int64_t n1, int64_t n2, const Design& d, Workspace& ws) {
  using real = typename A::real;
  Result<detail::Sums<A>> sums = detail::block_sums<A>(n1, n2, d, ws);
  if (!sums) return std::move(sums).error().within("TWOSAMPLE");
  const int64_t nbt = sums->nb1 + sums->nb2;
  Result<Statistic> r = detail::q_stat<A>(*sums, std::span(detail::buffers<real>(ws).phi).first(size_t(nbt)));
  if (!r) return std::move(r).error().within("TWOSAMPLE");
  r.value().block = d.block;
  r.value().bandwidth = d.bandwidth;
  return r;
}

template <class A, class In>
Result<Statistic> statistic(std::span<const In> x, std::span<const In> y, const Design& d, Workspace& ws) {
  using real = typename A::real;
  if (Status st = standardized<A, In>(x, y, ws); !st) return std::move(st).error();
  Result<Statistic> r = at_bandwidth<A>(int64_t(x.size()), int64_t(y.size()), d, ws);
  if (!r) return r;
  if (d.permutations > 0) {
    const detail::Permutation p = detail::permutation_test<A>(
        detail::pair_averages<real>(ws), r->nb1, r->nb2, d.permutations, uint64_t(d.seed), ws.threads,
        ws.keep_permuted ? &ws.permuted_q : nullptr, ws.comm);
    r.value().p_permutation = p.p;
    r.value().p_min = p.p_min;
    r.value().permutations = p.count;
    r.value().exact = p.exact;
  }
  return r;
}

// The statistic of each bandwidth, from one standardisation; the min-p
// permutation test over the same relabellings.
template <class A, class In>
Result<detail::Aggregated> aggregated(std::span<const In> x, std::span<const In> y, const Design& d,
                              std::span<const double> bandwidths, Workspace& ws, std::vector<double>* t_out) {
  using real = typename A::real;
  if (Status st = standardized<A, In>(x, y, ws); !st) return std::move(st).error();
  detail::Aggregated out;
  std::vector<std::vector<real>> kept(bandwidths.size());
  std::vector<double> sigma;
  for (size_t i = 0; i < bandwidths.size(); ++i) {
    Design di = d;
    di.bandwidth = bandwidths[i];
    Result<Statistic> r = at_bandwidth<A>(int64_t(x.size()), int64_t(y.size()), di, ws);
    if (!r) return std::move(r).error();
    if (d.permutations > 0) kept[i] = detail::pair_averages<real>(ws);
    out.each.push_back(*r);
    sigma.push_back(r->sigma);
    if (r->s > out.each[out.best].s) out.best = i;
  }
  if (d.permutations > 0) {
    std::vector<std::span<const real>> hs(kept.begin(), kept.end());
    const int64_t nb1 = out.each[0].nb1, nb2 = out.each[0].nb2;
    std::vector<double> rows;
    const detail::MinP m = detail::permutation_min_p_test<A>(hs, nb1, nb2, d.permutations, uint64_t(d.seed),
                                                             ws.threads, t_out != nullptr ? &rows : nullptr, ws.comm);
    out.permutation = m.permutation;
    out.best = 0;
    for (size_t i = 0; i < out.each.size(); ++i) {
      Statistic& e = out.each[i];
      e.p_permutation = m.each[i];
      e.p_min = m.permutation.p_min;
      e.permutations = m.permutation.count;
      e.exact = m.permutation.exact;
      const Statistic& b = out.each[out.best];
      if (e.p_permutation < b.p_permutation || (e.p_permutation == b.p_permutation && e.s > b.s)) out.best = i;
    }
    if (t_out != nullptr) {
      t_out->clear();
      const size_t k = out.each.size();
      for (size_t r = 0; r * k < rows.size(); ++r) t_out->push_back(rows[r * k + out.best] / sigma[out.best]);
    }
  }
  return out;
}

// Every check before a statistic: lengths, the design's rules, the memory
// of a permutation test and of the whole statistic on its threads (kernels:
// the bandwidths of an aggregated test); then the workspace sized for it.
template <class In>
Status prepare(std::span<const In> x, std::span<const In> y, const Design& d, Workspace& ws, int kernels = 1) {
  if (x.size() > INT32_MAX || y.size() > INT32_MAX) {
    return Error{ErrorKind::invalid_design, "a series is longer than 2147483647 values", {}};
  }
  Design shape = d;
  shape.nobs1 = int32_t(x.size());
  shape.nobs2 = int32_t(y.size());
  if (std::vector<std::string> bad = validate(shape, false); !bad.empty()) {
    return Error{ErrorKind::invalid_design, join_rules(bad), {}};
  }
  if (d.permutations > 0) {
    const int64_t nbt = blocks_of(shape, shape.nobs1) + blocks_of(shape, shape.nobs2);
    if (nbt * (nbt - 1) / 2 > MAX_PERMUTATION_PAIRS) {
      return Error{ErrorKind::too_large,
                   "the permutation test keeps the averages of all " + detail::grouped(nbt * (nbt - 1) / 2) +
                       " block pairs, more than " + detail::grouped(MAX_PERMUTATION_PAIRS) +
                       " (2 GiB); use longer blocks (--block) or no permutations (--permutations 0)",
                   {}};
    }
  }
  if (std::string bad = statistic_memory_rule(shape, ws.threads, kernels); !bad.empty()) {
    return Error{ErrorKind::too_large, std::move(bad), {}};
  }
  ws.reserve(d, int64_t(x.size()), int64_t(y.size()));
  return {};
}

template <class In>
Result<Statistic> two_sample_of(std::span<const In> x, std::span<const In> y, const Design& d, Workspace& ws) {
  if (Status st = prepare(x, y, d, ws); !st) return std::move(st).error();
  if (d.arithmetic == Arithmetic::classic) return statistic<ClassicArithmetic, In>(x, y, d, ws);
  return statistic<DoubleArithmetic, In>(x, y, d, ws);
}

}  // namespace

// TWOSAMPLE
Result<Statistic> two_sample(std::span<const float> x, std::span<const float> y, const Design& d,
                             Workspace& ws) {
  return two_sample_of<float>(x, y, d, ws);
}

Result<Statistic> two_sample(std::span<const double> x, std::span<const double> y, const Design& d,
                             Workspace& ws) {
  return two_sample_of<double>(x, y, d, ws);
}

namespace detail {

template <class In>
Result<Aggregated> two_sample_aggregated(std::span<const In> x, std::span<const In> y, const Design& d,
                                         std::span<const double> bandwidths, Workspace& ws,
                                         std::vector<double>* t_out) {
  for (const double h : bandwidths) {
    Design dh = d;
    dh.bandwidth = h;
    if (Status st = prepare(x, y, dh, ws, int(bandwidths.size())); !st) return std::move(st).error();
  }
  if (d.arithmetic == Arithmetic::classic) return aggregated<ClassicArithmetic, In>(x, y, d, bandwidths, ws, t_out);
  return aggregated<DoubleArithmetic, In>(x, y, d, bandwidths, ws, t_out);
}

template Result<Aggregated> two_sample_aggregated<float>(std::span<const float>, std::span<const float>, const Design&,
                                                         std::span<const double>, Workspace&, std::vector<double>*);
template Result<Aggregated> two_sample_aggregated<double>(std::span<const double>, std::span<const double>,
                                                          const Design&, std::span<const double>, Workspace&,
                                                          std::vector<double>*);

}  // namespace detail
}  // namespace velm4
