#include <algorithm>
#include <vector>

#include "stat/kernel.h"
#include "stat/steps.h"

namespace velm4::detail {

// BLOCKSUMS
template <class A>
Result<Sums<A>> block_sums(int64_t n1, int64_t n2, const Design& d, Workspace& ws) {
  using real = typename A::real;
  Buffers<real> b = buffers<real>(ws);
  Sums<A> s;
  const int64_t lb = d.block;
  // The numbers of delay vectors, then of whole blocks (integer division
  // truncates): the last few vectors of each series belong to no block.
  s.nb1 = blocks_of(d, n1);
  s.nb2 = blocks_of(d, n2);
  const int64_t nb1 = s.nb1;
  const int64_t nbt = s.nb1 + s.nb2;
  s.hkern = A::store(double(A::store(d.bandwidth)) * 2.0);
  const double hk2 = double(s.hkern) * double(s.hkern);

  // The pooled vectors of the blocks, component by component: those of X
  // first, then those of Y. Pooled vector v is vector r of block q of its
  // series, which is the series' vector q (block + gap) + r (without a gap,
  // simply the next one). The offset is the number of X vectors in blocks,
  // not the number of X vectors.
  const int64_t nv = nbt * lb;
  const int64_t offset = nb1 * lb;
  const int64_t stride = nv + LANEPAD;
  const int64_t step = lb + d.gap;
  for (int64_t m = 0; m < d.dim; ++m) {
    real* c = b.comp.data() + m * stride;
    for (int64_t v = 0; v < nv; ++v) {
      const int64_t w = v < offset ? v : v - offset;
      const int64_t source = w / lb * step + w % lb + m * d.delay;
      c[v] = v < offset ? b.x[size_t(source)] : b.y[size_t(source)];
    }
  }
  // A permutation test reuses every pair's average.
  std::vector<real>* keep = d.permutations > 0 ? &pair_averages<real>(ws) : nullptr;
  if (keep != nullptr) keep->clear();

  std::vector<typename A::Sum> phi(static_cast<size_t>(nbt));
  typename A::Sum qxx, qyy, qxy, hsum, hsqsum;

  // Every unordered pair of distinct blocks once, I the higher block, in
  // tiles of consecutive pairs. Each sum takes the pairs in this order,
  // whatever the tiles.
  const int64_t npair = nbt * (nbt - 1) / 2;
  int64_t i = 1, j = 0;
  for (int64_t p0 = 0; p0 < npair; p0 += ws.tile_pairs) {
    const int64_t n = std::min(ws.tile_pairs, npair - p0);
    const ExpCheck check = tile_hblk<A>(ws, stride, i, j, n, d.block, d.dim, hk2);
    if (!check.ok()) {
      const bool overflow = check.fault == ExpFault::overflow;
      return Error{overflow ? ErrorKind::exp_overflow : ErrorKind::exp_domain,
                   overflow ? "a kernel value overflows" : "a kernel argument is not a number",
                   {"BLOCKSUMS"}};
    }
    if (keep != nullptr) keep->insert(keep->end(), b.hblk.begin(), b.hblk.begin() + n);
    for (int64_t t = 0; t < n; ++t) {
      const double hblk = double(b.hblk[size_t(t)]);
      if (i < nb1) {
        qxx.add(hblk);
      } else if (j < nb1) {
        qxy.add(hblk);
      } else {
        qyy.add(hblk);
      }
      // Both blocks' sums, then the square (added unrounded), then the sum.
      phi[size_t(i)].add(hblk);
      phi[size_t(j)].add(hblk);
      hsqsum.add(hblk * hblk);
      hsum.add(hblk);
      if (++j == i) {
        ++i;
        j = 0;
      }
    }
  }
  for (int64_t k = 0; k < nbt; ++k) b.phi[size_t(k)] = phi[size_t(k)].value();
  s.qxx = qxx.value();
  s.qyy = qyy.value();
  s.qxy = qxy.value();
  s.hsum = hsum.value();
  s.hsqsum = hsqsum.value();
  return s;
}

template Result<Sums<ClassicArithmetic>> block_sums<ClassicArithmetic>(int64_t, int64_t, const Design&, Workspace&);
template Result<Sums<DoubleArithmetic>> block_sums<DoubleArithmetic>(int64_t, int64_t, const Design&, Workspace&);

}  // namespace velm4::detail
