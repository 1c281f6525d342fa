#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "stat/block_pairs.h"
#include "stat/kernel.h"
#include "stat/steps.h"
#include "stat/tile_board.h"

namespace velm4::detail {

namespace {

// Finished tiles that may wait for their consumer, per thread that
// computes them.
constexpr int64_t SLOTS_PER_THREAD = 8;

// The tiles of one statistic, computed by its own thread and by helpers,
// consumed in pair order by its own thread. A thread claims the next tile,
// waits until its slot of a ring of finished tiles is free (the tile a
// ring earlier has been consumed), computes it there and marks it ready;
// the owner, between tiles of its own, takes the slots in tile order.
// Tiles are claimed one at a time, so a helper on a slower processor (a
// shared machine's cores are not all equally fast) simply computes fewer of
// them instead of holding the others up. A tile's averages do not depend on
// the thread that computes it, and the owner consumes them in pair order,
// so the sums are those of one thread; the first refused exponential in
// pair order is reported, as one thread would report it.
template <class A, class Consume>
class TileRing final : public TileJob {
 public:
  using real = typename A::real;
  // The npair pairs from pair (i0, j0) on.
  TileRing(KernelPath path, int64_t unit, const real* comp, int64_t stride, int64_t npair, int64_t tp, const Design& d, double hk2,
           int64_t ring, int64_t i0 = 1, int64_t j0 = 0)
      : path_(path), unit_(unit), comp_(comp), stride_(stride), npair_(npair), tp_(tp), block_(d.block), dim_(d.dim), hk2_(hk2),
        ntiles_((npair + tp - 1) / tp), ring_(ring),
        terms_(size_t((tp + CHAINGROUP) * int64_t{d.block} * d.block + LANEPAD)),
        hblk_(size_t(ring * (tp + CHAINGROUP))), checks_(static_cast<size_t>(ring)),
        ready_(static_cast<size_t>(ring)), starts_(static_cast<size_t>(ntiles_)) {
    for (std::atomic<int64_t>& r : ready_) r.store(-1, std::memory_order_relaxed);
    for (int64_t t = 0, si = i0, sj = j0; t < ntiles_; ++t) {
      starts_[size_t(t)] = {si, sj};
      advance_pairs(si, sj, tp);
    }
  }

  size_t terms() const { return terms_; }
  bool open() const override {
    return next_.load(std::memory_order_relaxed) < ntiles_ && !stop_.load(std::memory_order_relaxed);
  }
  void help(Workspace& ws) override {
    Buffers<real> b = buffers<real>(ws);
    if (b.karg.size() >= terms_ && b.kval.size() >= terms_) helper(b.karg.data(), b.kval.data());
  }

  // A helper: claims and computes tiles until none is left (or the owner
  // has stopped).
  void helper(real* karg, real* kval) {
    for (int64_t t; (t = claim()) >= 0;) {
      for (int64_t c = consumed_.load(std::memory_order_acquire); c < t - ring_;
           c = consumed_.load(std::memory_order_acquire)) {
        consumed_.wait(c, std::memory_order_acquire);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      compute(t, karg, kval);
    }
  }

  // The owner: consumes every tile in order, computing unclaimed ones with
  // its own scratch while the next one to consume is not ready; until the
  // consumer answers false (then the rest is abandoned).
  ExpCheck owner(Consume& consume, real* karg, real* kval) {
    ExpCheck result;
    bool halted = false;
    // The helpers waiting for a free slot are woken a quarter of the ring
    // at a time, and whenever the owner itself is about to wait: waking
    // them all for every tile consumed kept the owner in the kernel's
    // futex calls, the helpers sleeping and waking in turn, and all
    // threads slower than a few.
    const int64_t wake_every = std::max<int64_t>(1, ring_ / 4);
    int64_t woken = -1;  // the last consumed tile the helpers were woken for
    auto wake = [&](int64_t c) {
      consumed_.notify_all();
      woken = c;
    };
    auto take = [&](int64_t c) {
      const size_t slot = size_t(c % ring_);
      if (ready_[slot].load(std::memory_order_acquire) != c && woken < c - 1) wake(c - 1);
      for (int64_t r = ready_[slot].load(std::memory_order_acquire); r != c;
           r = ready_[slot].load(std::memory_order_acquire)) {
        ready_[slot].wait(r, std::memory_order_acquire);
      }
      if (!checks_[slot].ok()) {
        result = checks_[slot];
        return false;
      }
      halted = !consume(hblk_.data() + int64_t(slot) * (tp_ + CHAINGROUP), std::min(tp_, npair_ - c * tp_));
      consumed_.store(c, std::memory_order_release);
      if (c - woken >= wake_every || c + 1 == ntiles_) wake(c);
      return !halted;
    };
    int64_t c = 0;  // the next tile to consume
    while (c < ntiles_ && result.ok() && !halted) {
      if (ready_[size_t(c % ring_)].load(std::memory_order_acquire) != c) {
        if (const int64_t t = claim(); t >= 0) {
          // Its slot is free once tile t - ring is consumed.
          while (result.ok() && !halted && c <= t - ring_) c += take(c) ? 1 : 0;
          if (!result.ok() || halted) break;
          compute(t, karg, kval);
          continue;
        }
      }
      if (take(c)) ++c;
    }
    if (!result.ok() || halted) abandon();
    return result;
  }

  // No helper computes anything more, and none waits for the owner: after
  // a refusal, or when the owner is left by an exception (an allocation of
  // its consumer that fails). A waiting helper wakes only for a new value:
  // every slot counts as free now, and the helpers see the stop before
  // computing anything.
  void abandon() {
    stop_.store(true, std::memory_order_release);
    consumed_.store(ntiles_ + ring_, std::memory_order_release);
    consumed_.notify_all();
  }

 private:
  int64_t claim() {
    if (stop_.load(std::memory_order_acquire)) return -1;
    const int64_t t = next_.fetch_add(1, std::memory_order_relaxed);
    return t < ntiles_ ? t : -1;
  }
  void compute(int64_t t, real* karg, real* kval) {
    const size_t slot = size_t(t % ring_);
    const Tile<real> tile{karg, kval, hblk_.data() + int64_t(slot) * (tp_ + CHAINGROUP)};
    checks_[slot] = tile_hblk<A>(path_, unit_, comp_, tile, stride_, starts_[size_t(t)].first, starts_[size_t(t)].second,
                                 std::min(tp_, npair_ - t * tp_), block_, dim_, hk2_);
    ready_[slot].store(t, std::memory_order_release);
    ready_[slot].notify_all();
  }

  const KernelPath path_;
  const int64_t unit_;
  const real* comp_;
  const int64_t stride_, npair_, tp_;
  const int32_t block_, dim_;
  const double hk2_;
  const int64_t ntiles_, ring_;
  const size_t terms_;
  std::vector<real> hblk_;
  std::vector<ExpCheck> checks_;
  std::vector<std::atomic<int64_t>> ready_;  // the tile each slot holds once it is ready
  std::vector<std::pair<int64_t, int64_t>> starts_;  // the pair (i, j) each tile starts at
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> consumed_{-1};  // the last tile consumed
  std::atomic<bool> stop_{false};
};

// The tiles of one statistic on ws.threads threads: the caller and
// ws.threads - 1 helper threads of its own.
template <class A, class Consume>
ExpCheck threaded_tiles(Workspace& ws, const typename A::real* comp, int64_t stride, int64_t npair,
                        const Design& d, double hk2, Consume& consume, int64_t i0 = 1, int64_t j0 = 0) {
  using real = typename A::real;
  TileRing<A, Consume> ring(ws.path, ws.simd_unit, comp, stride, npair, ws.tile_pairs, d, hk2, ws.threads * SLOTS_PER_THREAD,
                            i0, j0);
  Buffers<real> b = buffers<real>(ws);
  // However this is left, the ring is abandoned and then every helper
  // joined (the guard goes before the pool). A helper that cannot be
  // started, or cannot allocate its scratch, is one helper fewer: the
  // owner computes the tiles nobody claims, with the same bits.
  std::vector<std::jthread> pool;
  const struct Abandon {
    TileRing<A, Consume>& ring;
    ~Abandon() { ring.abandon(); }
  } abandon_on_exit{ring};
  for (int h = 1; h < ws.threads; ++h) {
    try {
      pool.emplace_back([&ring] {
        std::vector<real> karg, kval;
        try {
          karg.resize(ring.terms());
          kval.resize(ring.terms());
        } catch (const std::bad_alloc&) {
          return;
        }
        ring.helper(karg.data(), kval.data());
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  return ring.owner(consume, b.karg.data(), b.kval.data());
}

// The tiles of one statistic on its own thread, posted to the study's board
// for the threads that have nothing left to do.
template <class A, class Consume>
ExpCheck posted_tiles(Workspace& ws, const typename A::real* comp, int64_t stride, int64_t npair,
                      const Design& d, double hk2, Consume& consume) {
  using real = typename A::real;
  TileRing<A, Consume> ring(ws.path, ws.simd_unit, comp, stride, npair, ws.tile_pairs, d, hk2,
                            int64_t{ws.board_threads} * SLOTS_PER_THREAD);
  Buffers<real> b = buffers<real>(ws);
  ws.board->post(&ring);
  // Withdrawn however this is left, once no helper waits for the owner.
  const struct Withdraw {
    TileRing<A, Consume>& ring;
    TileBoard& board;
    ~Withdraw() {
      ring.abandon();
      board.withdraw(&ring);
    }
  } withdraw_on_exit{ring, *ws.board};
  return ring.owner(consume, b.karg.data(), b.kval.data());
}

// The sums of BLOCKSUMS over the pairs taken so far, in pair order, and
// the pair (i, j) that comes next. Several processes hand them on from
// rank to rank as they are (each continues the sums where the one before
// stopped), so that the sums are those of one process.
template <class A>
struct Running {
  using real = typename A::real;
  using Sum = typename A::Sum;
  static_assert(std::is_trivially_copyable_v<Sum>);
  Sum qxx, qyy, qxy, hsum, hsqsum;
  std::vector<Sum> phi;  // of each block
  int64_t nb1 = 0;
  int64_t i = 1, j = 0;

  Running(int64_t nbt, int64_t nb1_) : phi(static_cast<size_t>(nbt)), nb1(nb1_) {}

  // Each sum takes its terms in pair order. The sums are held in locals
  // along a row of pairs (block I against the blocks J < I), block I's
  // too: the phi are Sums like the others, so through the members every
  // store to phi[J] would send them all through memory, and each term
  // would wait for the store of the one before.
  void add(const real* h, int64_t n) {
    Sum xx = qxx, yy = qyy, xy = qxy, sum = hsum, sq = hsqsum;
    while (n > 0) {
      const int64_t row = std::min(n, i - j);
      Sum pi = phi[size_t(i)];
      Sum* const within = i < nb1 ? &xx : nullptr;  // else QXY below block nb1, QYY from it
      for (int64_t e = 0; e < row; ++e) {
        const real hblk = h[e];
        const int64_t jj = j + e;
        Sum& q = within != nullptr ? *within : jj < nb1 ? xy : yy;
        q.add(hblk);
        // Both blocks' sums, then the square (added unrounded), then the sum.
        pi.add(hblk);
        phi[size_t(jj)].add(hblk);
        sq.add(double(hblk) * double(hblk));
        sum.add(hblk);
      }
      phi[size_t(i)] = pi;
      h += row;
      n -= row;
      advance_pairs(i, j, row);
    }
    qxx = xx;
    qyy = yy;
    qxy = xy;
    hsum = sum;
    hsqsum = sq;
  }

  // The sums as bytes (not the pair, which each process knows).
  size_t size() const { return (5 + phi.size()) * sizeof(Sum); }
  void append_to(std::string& out) const {
    for (const Sum* s : {&qxx, &qyy, &qxy, &hsum, &hsqsum}) out.append(reinterpret_cast<const char*>(s), sizeof(Sum));
    out.append(reinterpret_cast<const char*>(phi.data()), phi.size() * sizeof(Sum));
  }
  // From append_to's bytes; false (and nothing changed) for another size.
  bool assign(std::string_view bytes) {
    if (bytes.size() != size()) return false;
    for (Sum* s : {&qxx, &qyy, &qxy, &hsum, &hsqsum}) {
      std::memcpy(static_cast<void*>(s), bytes.data(), sizeof(Sum));
      bytes.remove_prefix(sizeof(Sum));
    }
    std::memcpy(static_cast<void*>(phi.data()), bytes.data(), phi.size() * sizeof(Sum));
    return true;
  }
};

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
  lay_out_lanes(b.comp.data(), nbt, d.block, d.dim);
  // A permutation test reuses every pair's average.
  std::vector<real>* keep = d.permutations > 0 ? &pair_averages<real>(ws) : nullptr;
  if (keep != nullptr) keep->clear();

  // Every unordered pair of distinct blocks once, I the higher block, in
  // tiles of consecutive pairs. Each sum takes the pairs in this order,
  // whatever the tiles and whoever computed them.
  Running<A> run(nbt, nb1);
  int64_t summed = 0;
  const int64_t all_pairs = nbt * (nbt - 1) / 2;
  // Several processes go on in step: none of them stops alone.
  const bool asks = ws.stop_requested && (ws.comm == nullptr || ws.comm->size() <= 1);
  bool stopped = false;
  // Takes the next n pair averages; false once the caller asks to stop.
  auto consume = [&](const real* h, int64_t n) {
    if (keep != nullptr) keep->insert(keep->end(), h, h + n);
    run.add(h, n);
    summed += n;
    if (ws.on_progress) ws.on_progress(ws.stage, double(summed) / double(all_pairs));
    stopped = asks && ws.stop_requested();
    return !stopped;
  };
  auto refused = [](const ExpCheck& check) {
    const bool overflow = check.fault == ExpFault::overflow;
    return Error{overflow ? ErrorKind::exp_overflow : ErrorKind::exp_domain,
                 overflow ? "a kernel value overflows" : "a kernel argument is not a number", {"BLOCKSUMS"}};
  };
  const int64_t npair = nbt * (nbt - 1) / 2;
  const int64_t ntiles = (npair + ws.tile_pairs - 1) / ws.tile_pairs;
  if (ws.comm != nullptr && ws.comm->size() > 1) {
    // Several processes: each computes a range of the pairs (on its own
    // threads); then their sums, or all of them, reach every process.
    Communicator& comm = *ws.comm;
    const int64_t procs = comm.size(), me = comm.rank();
    const int64_t lo = npair * me / procs, hi = npair * (me + 1) / procs;
    int64_t ri = 1, rj = 0;  // pair lo
    pair_at(lo, ri, rj);
    std::vector<real> mine;
    mine.reserve(size_t(hi - lo));
    int64_t ci = ri, cj = rj;
    auto collect = [&](const real* h, int64_t n) {
      mine.insert(mine.end(), h, h + n);
      advance_pairs(ci, cj, n);
      return true;
    };
    ExpCheck check;
    if ((hi - lo + ws.tile_pairs - 1) / ws.tile_pairs >= PARALLEL_TILES && ws.threads > 1) {
      check = threaded_tiles<A>(ws, b.comp.data(), stride, hi - lo, d, hk2, collect, ri, rj);
    } else {
      const Tile<real> tile{b.karg.data(), b.kval.data(), b.hblk.data()};
      for (int64_t p0 = lo; p0 < hi && check.ok(); p0 += ws.tile_pairs) {
        const int64_t n = std::min(ws.tile_pairs, hi - p0);
        check = tile_hblk<A>(ws.path, ws.simd_unit, b.comp.data(), tile, stride, ci, cj, n, d.block, d.dim, hk2);
        if (check.ok()) collect(tile.hblk, n);
      }
    }
    // A refusal as a byte: none 0, a domain fault 1, an overflow 2.
    auto code = [](const ExpCheck& c) { return char(c.ok() ? 0 : c.fault == ExpFault::overflow ? 2 : 1); };
    const std::string garbled = "rank " + std::to_string(me) + " received pair sums of another size than " +
                                std::to_string(nbt) + " blocks give";
    if (keep == nullptr) {
      // Only the sums are needed: they go from rank to rank in pair order,
      // each process adding its own pairs to those before (the first
      // refusal in pair order is the lowest rank's), and the last one's
      // reach every rank through rank 0. No process holds more pair
      // averages than its own.
      char fault = 0;
      if (me > 0) {
        const std::string before = comm.receive(int(me - 1));
        if (before.empty() || !run.assign(std::string_view(before).substr(1))) {
          return Error{ErrorKind::input, garbled, {"BLOCKSUMS"}};
        }
        fault = before[0];
      }
      if (fault == 0) fault = code(check);
      if (fault == 0) {
        run.i = ri;
        run.j = rj;
        run.add(mine.data(), int64_t(mine.size()));
      }
      std::string after(1, fault);
      after.reserve(1 + run.size());
      run.append_to(after);
      std::string all;
      if (me == 0) {
        comm.send(1, after);
        all = comm.broadcast(comm.receive(int(procs - 1)));
      } else {
        comm.send(me + 1 < procs ? int(me + 1) : 0, after);
        all = comm.broadcast("");
      }
      if (all.empty() || !run.assign(std::string_view(all).substr(1))) {
        return Error{ErrorKind::input, garbled, {"BLOCKSUMS"}};
      }
      if (all[0] != 0) return refused(ExpCheck{-1, all[0] == 2 ? ExpFault::overflow : ExpFault::domain});
    } else {
      // The relabellings that follow need every pair's average: rank 0
      // gathers them in pair order (each process's piece is its first
      // refusal, then its averages) and hands every process all of them,
      // and each sums them in pair order as one process would.
      auto piece = [&](const ExpCheck& c, const std::vector<real>& v) {
        std::string bytes(1, code(c));
        bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(real));
        return bytes;
      };
      std::string all;
      if (me != 0) {
        comm.send(0, piece(check, mine));
        all = comm.broadcast("");
      } else {
        // The first refusal in pair order is the lowest rank's.
        std::string values = piece(check, mine);
        char fault = values[0];
        for (int64_t r = 1; r < procs; ++r) {
          const std::string p = comm.receive(int(r));
          if (fault == 0 && !p.empty()) fault = p[0];
          if (p.size() > 1) values.append(p, 1, std::string::npos);
        }
        values[0] = fault;
        all = comm.broadcast(std::move(values));
      }
      if (!all.empty() && all[0] != 0) {
        return refused(ExpCheck{-1, all[0] == 2 ? ExpFault::overflow : ExpFault::domain});
      }
      if (all.size() != 1 + size_t(npair) * sizeof(real)) return Error{ErrorKind::input, garbled, {"BLOCKSUMS"}};
      std::vector<real> h(static_cast<size_t>(npair));
      std::memcpy(h.data(), all.data() + 1, h.size() * sizeof(real));
      (void)consume(h.data(), npair);
    }
  } else if (ntiles >= PARALLEL_TILES && (ws.threads > 1 || ws.board != nullptr)) {
    const ExpCheck check = ws.threads > 1 ? threaded_tiles<A>(ws, b.comp.data(), stride, npair, d, hk2, consume)
                                          : posted_tiles<A>(ws, b.comp.data(), stride, npair, d, hk2, consume);
    if (!check.ok()) return refused(check);
  } else {
    const Tile<real> tile{b.karg.data(), b.kval.data(), b.hblk.data()};
    for (int64_t p0 = 0; p0 < npair; p0 += ws.tile_pairs) {
      const int64_t n = std::min(ws.tile_pairs, npair - p0);
      const ExpCheck check = tile_hblk<A>(ws.path, ws.simd_unit, b.comp.data(), tile, stride, run.i, run.j, n, d.block, d.dim, hk2);
      if (!check.ok()) return refused(check);
      if (!consume(tile.hblk, n)) break;
    }
  }
  if (stopped) return Error{ErrorKind::stopped, "stopped on request", {"BLOCKSUMS"}};
  for (int64_t k = 0; k < nbt; ++k) b.phi[size_t(k)] = run.phi[size_t(k)].value();
  s.qxx = run.qxx.value();
  s.qyy = run.qyy.value();
  s.qxy = run.qxy.value();
  s.hsum = run.hsum.value();
  s.hsqsum = run.hsqsum.value();
  return s;
}

template Result<Sums<ClassicArithmetic>> block_sums<ClassicArithmetic>(int64_t, int64_t, const Design&, Workspace&);
template Result<Sums<DoubleArithmetic>> block_sums<DoubleArithmetic>(int64_t, int64_t, const Design&, Workspace&);

}  // namespace velm4::detail
