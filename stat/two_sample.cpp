#include <algorithm>
#include <climits>
#include <limits>

#include "numeric/simd.h"
#include "stat/features.h"
#include "stat/grouped.h"
#include "stat/kernel.h"
#include "stat/steps.h"
#include "stat/workspace_buffers.h"
#include "velm4/design_rules.h"

// The kernel path of a new workspace; the straightforward build (for
// measuring against) makes it the pairwise reference.
#ifndef VELM4_DEFAULT_KERNEL
#define VELM4_DEFAULT_KERNEL batched
#endif

namespace velm4 {

Workspace::Workspace(const Design& d)
    : path(KernelPath::VELM4_DEFAULT_KERNEL),
      simd_unit(simd::chosen()),
      buffers_(std::make_unique<detail::WorkspaceBuffers>()) {
  // A design too large for the machine is refused by the statistic
  // (prepare) with a message, not here by an allocation that fails.
  if (statistic_memory_rule(d, 1).empty()) reserve(d, d.nobs1, d.nobs2);
}

Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

void Workspace::reserve(const Design& d, int64_t n1, int64_t n2) {
  const detail::BufferLengths len = detail::buffer_lengths(d, n1, n2, tile_terms);
  tile_pairs = len.tile_pairs;
  auto grow = [&](auto b) {
    auto to = [](auto& v, double n) {
      if (double(v.size()) < n) v.resize(size_t(n));
    };
    to(b.x, len.x);
    to(b.y, len.y);
    to(b.phi, len.phi);
    // The features read the series themselves and keep no tile; a kernel
    // still to be chosen gets its buffers once it is (prepare).
    if (d.kernel != KernelRule::exact) return;
    to(b.comp, len.comp);
    to(b.karg, len.tile / 2);
    to(b.kval, len.tile / 2);
    to(b.hblk, len.hblk);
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
  r.value().gap = d.gap;
  r.value().bandwidth = d.bandwidth;
  return r;
}

// The caller asked the statistic to stop (Workspace::stop_requested) in
// routine.
Error stopped(const char* routine) {
  return Error{ErrorKind::stopped, "stopped on request", {routine, "TWOSAMPLE"}};
}

// The statistic at the design's bandwidth on its random Fourier features
// (features.h), from the standardised series in the workspace; f keeps the
// feature means for the relabellings.
Result<Statistic> on_features(int64_t n1, int64_t n2, const Design& d, Workspace& ws, detail::FeatureMeans& f) {
  detail::Buffers<double> b = detail::buffers<double>(ws);
  const std::vector<double> base = detail::base_frequencies(d.dim, d.features / 2, uint64_t(d.seed));
  f = detail::feature_means(std::span(b.x).first(size_t(n1)), std::span(b.y).first(size_t(n2)), d, base, ws.threads,
                            ws.comm, &ws.on_progress, ws.stage, &ws.stop_requested);
  if (f.stopped) return stopped("FEATURES");
  const auto nbt = size_t(f.nb1 + f.nb2);
  // Every process sums the same means: none of several stops alone.
  const bool alone = ws.comm == nullptr || ws.comm->size() <= 1;
  Result<detail::Sums<DoubleArithmetic>> sums =
      detail::feature_sums(f, std::span(b.phi).first(nbt), ws.threads, alone ? &ws.stop_requested : nullptr);
  if (!sums) return std::move(sums).error().within("TWOSAMPLE");
  sums.value().hkern = d.bandwidth * 2.0;
  Result<Statistic> r = detail::q_stat<DoubleArithmetic>(*sums, std::span(b.phi).first(nbt));
  if (!r) return std::move(r).error().within("TWOSAMPLE");
  r.value().block = d.block;
  r.value().gap = d.gap;
  r.value().bandwidth = d.bandwidth;
  return r;
}

// Q of a labelling on the feature means of each of several bandwidths.
detail::LabelledQ feature_q(const std::vector<detail::FeatureMeans>& fs) {
  return [&fs](std::span<const uint8_t> is_x, double* q) {
    for (size_t i = 0; i < fs.size(); ++i) {
      const detail::LabelledSums l = detail::labelled_sums(fs[i], is_x);
      q[i] = detail::means_of<DoubleArithmetic>(l.xx, l.yy, l.xy, fs[i].nb1, fs[i].nb2).q;
    }
  };
}

// The permutation fields of a statistic from a test of its own kernel.
void set_permutation(Statistic& st, const detail::Permutation& p) {
  st.p_permutation = p.p;
  st.p_min = p.p_min;
  st.permutations = p.count;
  st.exact = p.exact;
}

// The features need the double arithmetic (validate refuses the classic).
Error classic_features() {
  return Error{ErrorKind::invalid_design, "the features kernel needs the double arithmetic", {"TWOSAMPLE"}};
}

template <class A, class In>
Result<Statistic> statistic(std::span<const In> x, std::span<const In> y, const Design& d, Workspace& ws) {
  using real = typename A::real;
  if (Status st = standardized<A, In>(x, y, ws); !st) return std::move(st).error();
  if (d.kernel == KernelRule::features) {
    if constexpr (!A::TWO_PASS) {
      return classic_features();
    } else {
      std::vector<detail::FeatureMeans> fs(1);
      ws.stage = "features";
      Result<Statistic> r = on_features(int64_t(x.size()), int64_t(y.size()), d, ws, fs[0]);
      if (!r || d.permutations == 0) return r;
      const detail::MaxZ m =
          detail::permutation_max_z(1, feature_q(fs), r->nb1, r->nb2, d.permutations, uint64_t(d.seed), ws.threads,
                                    ws.keep_permuted ? &ws.permuted_q : nullptr, ws.comm, &ws.on_progress,
                                    &ws.stop_requested);
      if (m.permutation.stopped) return stopped("PERMUTATION");
      set_permutation(r.value(), m.permutation);
      return r;
    }
  }
  ws.stage = "kernel";
  Result<Statistic> r = at_bandwidth<A>(int64_t(x.size()), int64_t(y.size()), d, ws);
  if (!r) return r;
  if (d.permutations > 0) {
    const detail::Permutation p = detail::permutation_test<A>(
        detail::pair_averages<real>(ws), r->nb1, r->nb2, d.permutations, uint64_t(d.seed), ws.threads,
        ws.keep_permuted ? &ws.permuted_q : nullptr, ws.comm, &ws.on_progress, &ws.stop_requested);
    if (p.stopped) return stopped("PERMUTATION");
    set_permutation(r.value(), p);
  }
  return r;
}

// The statistic of each bandwidth, from one standardisation; the max-z
// permutation test over the same relabellings.
template <class A, class In>
Result<detail::Aggregated> aggregated(std::span<const In> x, std::span<const In> y, const Design& d,
                              std::span<const double> bandwidths, Workspace& ws, std::vector<double>* t_out) {
  using real = typename A::real;
  if (Status st = standardized<A, In>(x, y, ws); !st) return std::move(st).error();
  detail::Aggregated out;
  const bool features = d.kernel == KernelRule::features;
  if constexpr (!A::TWO_PASS) {
    if (features) return classic_features();
  }
  std::vector<std::vector<real>> kept(bandwidths.size());
  std::vector<detail::FeatureMeans> fs(features ? bandwidths.size() : 0);
  std::vector<double> sigma;
  for (size_t i = 0; i < bandwidths.size(); ++i) {
    Design di = d;
    di.bandwidth = bandwidths[i];
    ws.stage = std::string(features ? "features" : "kernel") + ", bandwidth " + std::to_string(i + 1) + " of " +
               std::to_string(bandwidths.size());
    Result<Statistic> r = [&]() -> Result<Statistic> {
      if constexpr (A::TWO_PASS) {
        if (features) return on_features(int64_t(x.size()), int64_t(y.size()), di, ws, fs[i]);
      }
      return at_bandwidth<A>(int64_t(x.size()), int64_t(y.size()), di, ws);
    }();
    if (!r) return std::move(r).error();
    if (d.permutations > 0 && !features) kept[i] = detail::pair_averages<real>(ws);
    out.each.push_back(*r);
    sigma.push_back(r->sigma);
    if (r->s > out.each[out.best].s) out.best = i;
  }
  out.z.assign(out.each.size(), std::numeric_limits<double>::quiet_NaN());
  if (d.permutations > 0) {
    std::vector<std::span<const real>> hs(kept.begin(), kept.end());
    const int64_t nb1 = out.each[0].nb1, nb2 = out.each[0].nb2;
    std::vector<double> rows;
    std::vector<double>* rows_out = t_out != nullptr ? &rows : nullptr;
    const detail::MaxZ m =
        features ? detail::permutation_max_z(fs.size(), feature_q(fs), nb1, nb2, d.permutations, uint64_t(d.seed),
                                             ws.threads, rows_out, ws.comm, &ws.on_progress, &ws.stop_requested)
                 : detail::permutation_max_z_test<A>(hs, nb1, nb2, d.permutations, uint64_t(d.seed), ws.threads,
                                                     rows_out, ws.comm, &ws.on_progress, &ws.stop_requested);
    if (m.permutation.stopped) return stopped("PERMUTATION");
    out.permutation = m.permutation;
    out.z = m.z;
    out.best = 0;
    for (size_t i = 0; i < out.each.size(); ++i) {
      Statistic& e = out.each[i];
      e.p_permutation = m.each[i];
      e.p_min = m.permutation.p_min;
      e.permutations = m.permutation.count;
      e.exact = m.permutation.exact;
      const size_t b = out.best;
      if (m.z[i] > m.z[b] || (m.z[i] == m.z[b] && e.s > out.each[b].s)) out.best = i;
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
Status prepare(std::span<const In> x, std::span<const In> y, const Design& d, Workspace& ws,
               int64_t bandwidths = 1) {
  if (x.size() > INT32_MAX || y.size() > INT32_MAX) {
    return Error{ErrorKind::invalid_design, "a series is longer than 2147483647 values", {}};
  }
  Design shape = d;
  shape.nobs1 = int32_t(x.size());
  shape.nobs2 = int32_t(y.size());
  if (std::vector<std::string> bad = validate(shape, false); !bad.empty()) {
    return Error{ErrorKind::invalid_design, join_rules(bad), {}};
  }
  const int64_t nbt = blocks_of(shape, shape.nobs1) + blocks_of(shape, shape.nobs2);
  if (d.kernel == KernelRule::features) {
    const double bytes = detail::feature_bytes(nbt, d.features, bandwidths);
    if (bytes > double(MAX_FEATURE_BYTES)) {
      return Error{ErrorKind::too_large,
                   "the features keep " + std::to_string(d.features) + " means of each of " + detail::grouped(nbt) +
                       " blocks, " + detail::grouped(int64_t(std::min(bytes, 9e18))) +
                       " bytes in all, more than 2 GiB; use longer blocks (--block) or fewer features (--kernel "
                       "features:D)",
                   {}};
    }
  } else if (d.permutations > 0 && nbt * (nbt - 1) / 2 > MAX_PERMUTATION_PAIRS) {
    return Error{ErrorKind::too_large,
                 "the permutation test keeps the averages of all " + detail::grouped(nbt * (nbt - 1) / 2) +
                     " block pairs, more than " + detail::grouped(MAX_PERMUTATION_PAIRS) +
                     " (2 GiB); use the features kernel (--kernel features), longer blocks (--block) or no "
                     "permutations (--permutations 0)",
                 {}};
  }
  // (The features keep no tile and no pair: their storage is the bound above.)
  if (d.kernel != KernelRule::features) {
    if (std::string bad = statistic_memory_rule(shape, ws.threads, int(bandwidths)); !bad.empty()) {
      return Error{ErrorKind::too_large, std::move(bad), {}};
    }
  }
  ws.reserve(d, int64_t(x.size()), int64_t(y.size()));
  return {};
}

// The design with its kernel decided (choose_kernel) for series of these
// lengths.
Design with_kernel(const Design& d, size_t n1, size_t n2, size_t bandwidths) {
  Design k = d;
  k.nobs1 = int32_t(std::min<size_t>(n1, INT32_MAX));
  k.nobs2 = int32_t(std::min<size_t>(n2, INT32_MAX));
  k.kernel = choose_kernel(k, int64_t(bandwidths)).kernel;
  return k;
}

template <class In>
Result<Statistic> two_sample_of(std::span<const In> x, std::span<const In> y, const Design& given, Workspace& ws) {
  const Design d = with_kernel(given, x.size(), y.size(), 1);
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
Result<Aggregated> two_sample_aggregated(std::span<const In> x, std::span<const In> y, const Design& given,
                                         std::span<const double> bandwidths, Workspace& ws,
                                         std::vector<double>* t_out) {
  const Design d = with_kernel(given, x.size(), y.size(), bandwidths.size());
  for (const double h : bandwidths) {
    Design dh = d;
    dh.bandwidth = h;
    if (Status st = prepare(x, y, dh, ws, int64_t(bandwidths.size())); !st) return std::move(st).error();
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
