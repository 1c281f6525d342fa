#include <algorithm>
#include <atomic>
#include <barrier>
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
// Tiles a thread computes per round, in a row.
constexpr int64_t TILES_PER_ROUND = 4;

// The tiles on ws.threads - 1 helper threads, consumed in pair order by the
// calling thread: in round r the helpers compute the tiles of round r into
// one half of a double buffer while the caller consumes round r - 1 from
// the other, then all meet at a barrier. A tile's averages do not depend on
// the thread that computes it, and the caller consumes them in pair order,
// so the sums are those of one thread. The first refused exponential in
// pair order is reported, as one thread would report it.
template <class A, class Consume>
ExpCheck parallel_tiles(Workspace& ws, const typename A::real* comp, int64_t stride, int64_t npair,
                        const Design& d, double hk2, Consume& consume) {
  using real = typename A::real;
  const int helpers = ws.threads - 1;
  const int64_t tp = ws.tile_pairs;
  const int64_t lbsq = int64_t{d.block} * d.block;
  const int64_t per_round = int64_t(helpers) * TILES_PER_ROUND;  // tiles
  const int64_t ntiles = (npair + tp - 1) / tp;
  const int64_t rounds = (ntiles + per_round - 1) / per_round;
  const size_t terms = size_t((tp + CHAINGROUP) * lbsq + LANEPAD);
  // Per helper: exponents and kernel values of one tile; per buffer half
  // and tile of a round: its averages (and, as the pair (i, j) of its first
  // pair, where it starts).
  const auto nh = static_cast<size_t>(helpers);
  std::vector<std::vector<real>> karg(nh, std::vector<real>(terms)), kval(nh, std::vector<real>(terms));
  std::vector<real> hblk[2] = {std::vector<real>(size_t(per_round * tp + CHAINGROUP)),
                               std::vector<real>(size_t(per_round * tp + CHAINGROUP))};
  std::vector<ExpCheck> checks[2] = {std::vector<ExpCheck>(size_t(per_round)), std::vector<ExpCheck>(size_t(per_round))};
  std::vector<std::pair<int64_t, int64_t>> starts(static_cast<size_t>(ntiles));
  for (int64_t t = 0, si = 1, sj = 0; t < ntiles; ++t) {
    starts[size_t(t)] = {si, sj};
    for (sj += tp; sj >= si; ++si) sj -= si;
  }
  std::atomic<bool> stop = false;
  std::barrier meet(helpers + 1);
  auto compute = [&](int h, int64_t round) {
    const int half = int(round % 2);
    for (int64_t k = 0; k < TILES_PER_ROUND; ++k) {
      const int64_t slot = int64_t(h) * TILES_PER_ROUND + k;
      const int64_t t = round * per_round + slot;
      if (t >= ntiles) break;
      const int64_t n = std::min(tp, npair - t * tp);
      const Tile<real> tile{karg[size_t(h)].data(), kval[size_t(h)].data(), hblk[half].data() + slot * tp};
      checks[half][size_t(slot)] = tile_hblk<A>(ws.path, comp, tile, stride, starts[size_t(t)].first,
                                                starts[size_t(t)].second, n, d.block, d.dim, hk2);
    }
  };
  std::vector<std::thread> pool;
  for (int h = 0; h < helpers; ++h) {
    pool.emplace_back([&, h] {
      for (int64_t round = 0; round <= rounds; ++round) {
        if (round < rounds && !stop.load(std::memory_order_relaxed)) compute(h, round);
        meet.arrive_and_wait();
      }
    });
  }
  ExpCheck result;
  for (int64_t round = 0; round <= rounds; ++round) {
    if (round > 0 && result.ok()) {
      const int64_t prev = round - 1;
      const int half = int(prev % 2);
      for (int64_t slot = 0; slot < per_round; ++slot) {
        const int64_t t = prev * per_round + slot;
        if (t >= ntiles) break;
        if (!checks[half][size_t(slot)].ok()) {
          result = checks[half][size_t(slot)];
          stop = true;
          break;
        }
        consume(hblk[half].data() + slot * tp, std::min(tp, npair - t * tp));
      }
    }
    meet.arrive_and_wait();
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
