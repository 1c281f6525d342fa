#include <algorithm>

#include "numeric/fl.h"
#include "stat/kernel.h"
#include "stat/steps.h"

namespace velm4::detail {

// BLOCKSUMS
Result<Sums> block_sums(int64_t n1, int64_t n2, const Design& d, Workspace& ws) {
  Sums s;
  const int64_t lb = d.block;
  // The numbers of delay vectors, then of whole blocks (integer division
  // truncates): the last few vectors of each series belong to no block.
  s.nb1 = (n1 - int64_t{d.dim - 1} * d.delay) / lb;
  s.nb2 = (n2 - int64_t{d.dim - 1} * d.delay) / lb;
  const int64_t nb1 = s.nb1;
  const int64_t nbt = s.nb1 + s.nb2;
  s.hkern = fl(double(fl(d.bandwidth)) * 2.0);
  const double hk2 = double(s.hkern) * double(s.hkern);

  // The pooled vectors, component by component: the X vectors in blocks
  // first, then those of Y from its vector 0 on. The offset is the number
  // of X vectors in blocks, not the number of X vectors.
  const int64_t nv = nbt * lb;
  const int64_t offset = nb1 * lb;
  const int64_t stride = nv + LANEPAD;
  for (int64_t m = 0; m < d.dim; ++m) {
    float* c = ws.comp.data() + m * stride;
    for (int64_t v = 0; v < nv; ++v) {
      c[v] = v < offset ? ws.x[size_t(v + m * d.delay)] : ws.y[size_t(v - offset + m * d.delay)];
    }
  }

  std::fill_n(ws.phi.begin(), nbt, 0.0f);
  float* phi = ws.phi.data();

  // Every unordered pair of distinct blocks once, I the higher block, in
  // tiles of consecutive pairs. Each sum is rounded to float after every
  // pair, in this pair order, whatever the tiles.
  const int64_t npair = nbt * (nbt - 1) / 2;
  int64_t i = 1, j = 0;
  for (int64_t p0 = 0; p0 < npair; p0 += ws.tile_pairs) {
    const int64_t n = std::min(ws.tile_pairs, npair - p0);
    const ExpCheck check = tile_hblk(ws, stride, i, j, n, d.block, d.dim, hk2);
    if (!check.ok()) {
      const bool overflow = check.fault == ExpFault::overflow;
      return Error{overflow ? ErrorKind::exp_overflow : ErrorKind::exp_domain,
                   overflow ? "a kernel value overflows" : "a kernel argument is not a number",
                   {"BLOCKSUMS"}};
    }
    for (int64_t t = 0; t < n; ++t) {
      const float hblk = ws.hblk[size_t(t)];
      if (i < nb1) {
        s.qxx = fl(double(s.qxx) + double(hblk));
      } else if (j < nb1) {
        s.qxy = fl(double(s.qxy) + double(hblk));
      } else {
        s.qyy = fl(double(s.qyy) + double(hblk));
      }
      // Both blocks' sums, then the square (added unrounded), then the sum.
      phi[i] = fl(double(hblk) + double(phi[i]));
      phi[j] = fl(double(hblk) + double(phi[j]));
      s.hsqsum = fl(double(hblk) * double(hblk) + double(s.hsqsum));
      s.hsum = fl(double(s.hsum) + double(hblk));
      if (++j == i) {
        ++i;
        j = 0;
      }
    }
  }
  return s;
}

}  // namespace velm4::detail
