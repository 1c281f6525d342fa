#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "stat/kernel.h"
#include "stat/steps.h"

namespace velm4::detail {

namespace {

// Below this many tiles one thread does all: the threads would cost more
// than they save.
constexpr int64_t PARALLEL_TILES = 64;
// Finished tiles that may wait for the caller, per helper.
constexpr int64_t SLOTS_PER_HELPER = 8;

// The tiles on ws.threads - 1 helper threads, consumed in pair order by the
// calling thread. A helper claims the next tile, waits until its slot of a
// ring of finished tiles is free (the tile a ring earlier has been
// consumed), computes it there and marks it ready; the caller takes the
// slots in tile order. Tiles are claimed one at a time, so a helper on a
// slower processor (a shared machine's cores are not all equally fast)
// simply computes fewer of them instead of holding the others up. A tile's
// averages do not depend on the thread that computes it, and the caller
// consumes them in pair order, so the sums are those of one thread. The
// first refused exponential in pair order is reported, as one thread would
// report it.
template <class A, class Consume>
ExpCheck parallel_tiles(Workspace& ws, const typename A::real* comp, int64_t stride, int64_t npair,
                        const Design& d, double hk2, Consume& consume) {
  using real = typename A::real;
  const int helpers = ws.threads - 1;
  const int64_t tp = ws.tile_pairs;
  const int64_t lbsq = int64_t{d.block} * d.block;
  const int64_t ntiles = (npair + tp - 1) / tp;
  const int64_t ring = int64_t(helpers) * SLOTS_PER_HELPER;
  const size_t terms = size_t((tp + CHAINGROUP) * lbsq + LANEPAD);
  // Per helper: exponents and kernel values of one tile; per slot: a tile's
  // averages, its check, and the number of the tile it holds once ready.
  const auto nh = static_cast<size_t>(helpers);
  std::vector<std::vector<real>> karg(nh, std::vector<real>(terms)), kval(nh, std::vector<real>(terms));
  std::vector<real> hblk(size_t(ring * (tp + CHAINGROUP)));
  std::vector<ExpCheck> checks(static_cast<size_t>(ring));
  std::vector<std::atomic<int64_t>> ready(static_cast<size_t>(ring));
  for (std::atomic<int64_t>& r : ready) r.store(-1, std::memory_order_relaxed);
  std::vector<std::pair<int64_t, int64_t>> starts(static_cast<size_t>(ntiles));
  for (int64_t t = 0, si = 1, sj = 0; t < ntiles; ++t) {
    starts[size_t(t)] = {si, sj};
    for (sj += tp; sj >= si; ++si) sj -= si;
  }
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> consumed{-1};  // the last tile the caller has consumed
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int h = 0; h < helpers; ++h) {
    pool.emplace_back([&, h] {
      for (;;) {
        const int64_t t = next.fetch_add(1, std::memory_order_relaxed);
        if (t >= ntiles) return;
        // Wait for the slot: tile t - ring consumed.
        for (int64_t c = consumed.load(std::memory_order_acquire); c < t - ring;
             c = consumed.load(std::memory_order_acquire)) {
          if (stop.load(std::memory_order_acquire)) return;
          consumed.wait(c, std::memory_order_acquire);
        }
        if (stop.load(std::memory_order_acquire)) return;
        const size_t slot = size_t(t % ring);
        const int64_t n = std::min(tp, npair - t * tp);
        const Tile<real> tile{karg[size_t(h)].data(), kval[size_t(h)].data(),
                              hblk.data() + int64_t(slot) * (tp + CHAINGROUP)};
        checks[slot] = tile_hblk<A>(ws.path, comp, tile, stride, starts[size_t(t)].first, starts[size_t(t)].second,
                                    n, d.block, d.dim, hk2);
        ready[slot].store(t, std::memory_order_release);
        ready[slot].notify_one();
      }
    });
  }
  ExpCheck result;
  for (int64_t t = 0; t < ntiles; ++t) {
    const size_t slot = size_t(t % ring);
    for (int64_t r = ready[slot].load(std::memory_order_acquire); r != t; r = ready[slot].load(std::memory_order_acquire)) {
      ready[slot].wait(r, std::memory_order_acquire);
    }
    if (!checks[slot].ok()) {
      result = checks[slot];
      break;
    }
    consume(hblk.data() + int64_t(slot) * (tp + CHAINGROUP), std::min(tp, npair - t * tp));
    consumed.store(t, std::memory_order_release);
    consumed.notify_all();
  }
  if (!result.ok()) {
    stop.store(true, std::memory_order_release);
    consumed.notify_all();
  }
  for (std::thread& th : pool) th.join();
  return result;
}

}  // namespace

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
  // whatever the tiles and whoever computed them.
  int64_t i = 1, j = 0;
  auto consume = [&](const real* h, int64_t n) {
    if (keep != nullptr) keep->insert(keep->end(), h, h + n);
    for (int64_t t = 0; t < n; ++t) {
      const double hblk = double(h[t]);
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
  };
  auto refused = [](const ExpCheck& check) {
    const bool overflow = check.fault == ExpFault::overflow;
    return Error{overflow ? ErrorKind::exp_overflow : ErrorKind::exp_domain,
                 overflow ? "a kernel value overflows" : "a kernel argument is not a number", {"BLOCKSUMS"}};
  };
  const int64_t npair = nbt * (nbt - 1) / 2;
  const int64_t ntiles = (npair + ws.tile_pairs - 1) / ws.tile_pairs;
  if (ws.threads > 1 && ntiles >= PARALLEL_TILES) {
    if (const ExpCheck check = parallel_tiles<A>(ws, b.comp.data(), stride, npair, d, hk2, consume); !check.ok()) {
      return refused(check);
    }
  } else {
    const Tile<real> tile{b.karg.data(), b.kval.data(), b.hblk.data()};
    for (int64_t p0 = 0; p0 < npair; p0 += ws.tile_pairs) {
      const int64_t n = std::min(ws.tile_pairs, npair - p0);
      const ExpCheck check = tile_hblk<A>(ws.path, b.comp.data(), tile, stride, i, j, n, d.block, d.dim, hk2);
      if (!check.ok()) return refused(check);
      consume(tile.hblk, n);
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
