#include <climits>

#include "stat/kernel.h"
#include "stat/steps.h"

// The kernel path of a new workspace; the straightforward build (for
// measuring against) makes it the pairwise reference.
#ifndef VELM4_DEFAULT_KERNEL
#define VELM4_DEFAULT_KERNEL batched
#endif

namespace velm4 {

Workspace::Workspace(const Design& d) : path(KernelPath::VELM4_DEFAULT_KERNEL) {
  reserve(d, d.nobs1, d.nobs2);
}

void Workspace::reserve(const Design& d, int64_t n1, int64_t n2) {
  Design shape = d;
  shape.nobs1 = int32_t(n1);
  shape.nobs2 = int32_t(n2);
  const int64_t nbt = blocks_of(shape, n1) + blocks_of(shape, n2);
  const int64_t lbsq = int64_t{d.block} * d.block;
  tile_pairs = detail::tile_pairs_of(d.block, nbt);
  auto grow = [](std::vector<float>& v, int64_t n) {
    if (int64_t(v.size()) < n) v.resize(size_t(n));
  };
  grow(x, n1);
  grow(y, n2);
  grow(phi, nbt);
  grow(comp, int64_t{d.dim} * (nbt * d.block + detail::LANEPAD));
  // The chains of a tile read the rows of up to CHAINGROUP - 1 pairs past
  // its last one, the vector exponents a few lanes past its last row.
  const int64_t terms = (tile_pairs + detail::CHAINGROUP) * lbsq + detail::LANEPAD;
  grow(karg, terms);
  grow(kval, terms);
  grow(hblk, tile_pairs + detail::CHAINGROUP);
}

// TWOSAMPLE
Result<Statistic> two_sample(std::span<const float> x, std::span<const float> y, const Design& d,
                             Workspace& ws) {
  if (x.size() > INT32_MAX || y.size() > INT32_MAX) {
    return Error{ErrorKind::invalid_design, "a series is longer than 2147483647 values", {}};
  }
  Design shape = d;
  shape.nobs1 = int32_t(x.size());
  shape.nobs2 = int32_t(y.size());
  if (std::vector<std::string> bad = validate(shape, false); !bad.empty()) {
    std::string message = bad[0];
    for (size_t i = 1; i < bad.size(); ++i) message += "; " + bad[i];
    return Error{ErrorKind::invalid_design, std::move(message), {}};
  }
  const auto n1 = int64_t(x.size());
  const auto n2 = int64_t(y.size());
  ws.reserve(d, n1, n2);

  Result<detail::Pooled> pooled =
      detail::standardize(x, y, std::span(ws.x).first(x.size()), std::span(ws.y).first(y.size()));
  if (!pooled) return std::move(pooled).error().within("TWOSAMPLE");
  Result<detail::Sums> sums = detail::block_sums(n1, n2, d, ws);
  if (!sums) return std::move(sums).error().within("TWOSAMPLE");
  const int64_t nbt = sums->nb1 + sums->nb2;
  Result<Statistic> r = detail::q_stat(*sums, std::span(ws.phi).first(size_t(nbt)));
  if (!r) return std::move(r).error().within("TWOSAMPLE");
  return r;
}

}  // namespace velm4
