#include "stat/features.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "numeric/splitmix.h"
#include "numeric/trig.h"

namespace velm4::detail {
namespace {

// The frequencies' stream, apart from the relabellings' streams of the
// same seed.
constexpr uint64_t FREQUENCY_STREAM = 0x6A09E667F3BCC909ull;

// Knuth's two-sum, branch-free so that a row of them vectorises: sum and
// error in place.
inline void two_sum(double& s, double& c, double v) {
  const double t = s + v;
  const double back = t - s;
  c += (s - (t - back)) + (v - back);
  s = t;
}

// A compensated dot product of two rows, in index order.
double dot(const double* a, const double* b, int64_t n) {
  DoubleArithmetic::Sum s;
  for (int64_t i = 0; i < n; ++i) s.add(a[i] * b[i]);
  return s.value();
}

// Runs body(t) for t = 0 .. threads - 1, on threads - 1 new threads and
// this one.
template <class Body>
void on_threads(int threads, const Body& body) {
  std::vector<std::jthread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(body, t);
  body(0);
}

// The feature means of blocks lo .. hi - 1 into rows of out, until
// stopping says otherwise.
void block_rows(std::span<const double> xs, std::span<const double> ys, const Design& d, int64_t nb1,
                std::span<const double> w, int32_t nfreq, int64_t lo, int64_t hi, double* out,
                const std::function<void(double)>& done, const std::atomic<bool>& stopping) {
  const int64_t lb = d.block, step = int64_t{d.block} + d.gap, width = 2 * int64_t{nfreq};
  for (int64_t b = lo; b < hi && !stopping.load(std::memory_order_relaxed); ++b) {
    const double* v = b < nb1 ? xs.data() + b * step : ys.data() + (b - nb1) * step;
    double* row = out + (b - lo) * width;
    for (int32_t r = 0; r < nfreq; ++r) {
      const PhaseSums p = phase_sums(v, lb, w.data() + int64_t{r} * d.dim, d.dim, d.delay);
      row[r] = p.cos / double(lb);
      row[nfreq + r] = p.sin / double(lb);
    }
    if (done) done(double(b + 1 - lo) / double(hi - lo));
  }
}

}  // namespace

std::vector<double> base_frequencies(int32_t dim, int32_t count, uint64_t seed) {
  // Marsaglia's polar method: two normals from a point of the unit disc.
  SplitMix g{seed ^ FREQUENCY_STREAM};
  auto uniform = [&g] { return double(g.next() >> 11) * 0x1p-52 - 1.0; };  // [-1, 1)
  std::vector<double> w(size_t(int64_t{dim} * count));
  for (size_t i = 0; i < w.size();) {
    const double u = uniform(), v = uniform();
    const double s = u * u + v * v;
    if (s >= 1.0 || s == 0.0) continue;
    const double f = std::sqrt(-2.0 * log_of(s) / s);
    w[i++] = u * f;
    if (i < w.size()) w[i++] = v * f;
  }
  return w;
}

FeatureMeans feature_means(std::span<const double> xs, std::span<const double> ys, const Design& d,
                           std::span<const double> base, int threads, Communicator* comm, const Progress* progress,
                           const std::string& stage, const StopRequested* stop) {
  FeatureMeans f;
  f.nb1 = blocks_of(d, int64_t(xs.size()));
  f.nb2 = blocks_of(d, int64_t(ys.size()));
  f.frequencies = int32_t(base.size() / size_t(d.dim));
  const int64_t nbt = f.nb1 + f.nb2, width = f.width();
  // w ~ N(0, 2 / HKERN^2) per component, HKERN = 2 x BANDW.
  const double hkern = d.bandwidth * 2.0;
  const double scale = std::sqrt(2.0) / hkern;
  std::vector<double> w(base.size());
  for (size_t i = 0; i < base.size(); ++i) w[i] = base[i] * scale;

  const int64_t procs = comm != nullptr ? comm->size() : 1, me = comm != nullptr ? comm->rank() : 0;
  const int64_t lo = nbt * me / procs, hi = nbt * (me + 1) / procs;
  f.z.assign(size_t(nbt * width), 0.0);
  const int used = int(std::clamp<int64_t>(threads, 1, std::max<int64_t>(hi - lo, 1)));
  // The calling thread asks; every thread sees the answer before its next
  // block.
  const bool asks = stop != nullptr && *stop && procs == 1;
  std::atomic<bool> stopping{false};
  on_threads(used, [&](int t) {
    const int64_t a = lo + (hi - lo) * t / used, b = lo + (hi - lo) * (t + 1) / used;
    std::function<void(double)> done;
    const bool shows = t == 0 && progress != nullptr && *progress, halts = t == 0 && asks;
    if (shows || halts) {
      done = [&, shows, halts](double share) {
        if (shows) (*progress)(stage, share);
        if (halts && (*stop)()) stopping.store(true, std::memory_order_relaxed);
      };
    }
    block_rows(xs, ys, d, f.nb1, w, f.frequencies, a, b, f.z.data() + a * width, done, stopping);
  });
  if (stopping.load()) {
    f.stopped = true;
    return f;
  }
  if (procs > 1) {
    // Rank 0 gathers the rows in rank order and hands all of them to every
    // process, each of which then sums them as one process would.
    const size_t row_bytes = size_t(width) * sizeof(double);
    std::string all;
    if (me != 0) {
      comm->send(0, std::string_view(reinterpret_cast<const char*>(f.z.data() + lo * width),
                                     size_t(hi - lo) * row_bytes));
      all = comm->broadcast("");
    } else {
      all.assign(reinterpret_cast<const char*>(f.z.data()), size_t(hi) * row_bytes);
      for (int64_t r = 1; r < procs; ++r) all += comm->receive(int(r));
      all = comm->broadcast(std::move(all));
    }
    // A process that sent a short piece (it stopped) leaves the rest zero;
    // rank 0's result is the one reported either way.
    std::memcpy(f.z.data(), all.data(), std::min(all.size(), f.z.size() * sizeof(double)));
  }
  f.norm2.resize(size_t(nbt));
  for (int64_t b = 0; b < nbt; ++b) f.norm2[size_t(b)] = dot(f.row(b), f.row(b), width);
  return f;
}

LabelledSums labelled_sums(const FeatureMeans& f, std::span<const uint8_t> is_x) {
  const int64_t width = f.width(), nbt = f.nb1 + f.nb2;
  std::vector<double> sx(static_cast<size_t>(width)), cx(static_cast<size_t>(width)), sy(static_cast<size_t>(width)), cy(static_cast<size_t>(width));
  DoubleArithmetic::Sum nx, ny;
  for (int64_t b = 0; b < nbt; ++b) {
    const double* z = f.row(b);
    const bool x = is_x[size_t(b)] != 0;
    double* s = x ? sx.data() : sy.data();
    double* c = x ? cx.data() : cy.data();
    for (int64_t i = 0; i < width; ++i) two_sum(s[i], c[i], z[i]);
    (x ? nx : ny).add(f.norm2[size_t(b)]);
  }
  for (int64_t i = 0; i < width; ++i) {
    sx[size_t(i)] += cx[size_t(i)];
    sy[size_t(i)] += cy[size_t(i)];
  }
  // Each unordered pair of distinct blocks once: (|S|^2 - sum of |z_b|^2) / 2,
  // over R for the kernel's 1/R.
  const double two_r = 2.0 * double(f.frequencies);
  LabelledSums out;
  out.xx = (dot(sx.data(), sx.data(), width) - nx.value()) / two_r;
  out.yy = (dot(sy.data(), sy.data(), width) - ny.value()) / two_r;
  out.xy = dot(sx.data(), sy.data(), width) / double(f.frequencies);
  return out;
}

Result<Sums<DoubleArithmetic>> feature_sums(const FeatureMeans& f, std::span<double> phi, int threads,
                                            const StopRequested* stop) {
  Sums<DoubleArithmetic> s;
  s.nb1 = f.nb1;
  s.nb2 = f.nb2;
  const int64_t width = f.width(), nbt = f.nb1 + f.nb2;
  const double r = double(f.frequencies);
  std::vector<uint8_t> identity(size_t(nbt), 0);
  std::fill(identity.begin(), identity.begin() + f.nb1, uint8_t{1});
  const LabelledSums by_type = labelled_sums(f, identity);
  s.qxx = by_type.xx;
  s.qyy = by_type.yy;
  s.qxy = by_type.xy;

  // The sum of all block means, and each block's sum over its partners.
  std::vector<double> total(static_cast<size_t>(width)), comp(static_cast<size_t>(width));
  DoubleArithmetic::Sum norms;
  for (int64_t b = 0; b < nbt; ++b) {
    const double* z = f.row(b);
    for (int64_t i = 0; i < width; ++i) two_sum(total[size_t(i)], comp[size_t(i)], z[i]);
    norms.add(f.norm2[size_t(b)]);
  }
  for (int64_t i = 0; i < width; ++i) total[size_t(i)] += comp[size_t(i)];
  s.hsum = (dot(total.data(), total.data(), width) - norms.value()) / (2.0 * r);
  for (int64_t b = 0; b < nbt; ++b) {
    phi[size_t(b)] = (dot(f.row(b), total.data(), width) - f.norm2[size_t(b)]) / r;
  }

  // The sum of squared pair averages over all ordered pairs is the squared
  // Frobenius norm of G = sum_b z_b z_b^T (over R^2); the diagonal pairs
  // (|z_b|^2)^2 come off, and half is the unordered sum. Row c of G's upper
  // triangle is one thread's, its entries summed over the blocks in order.
  std::vector<double> row_squares(static_cast<size_t>(width));
  const int used = int(std::clamp<int64_t>(threads, 1, width));
  const bool asks = stop != nullptr && *stop;
  std::atomic<bool> stopping{false};
  on_threads(used, [&](int t) {
    // This thread's rows c = t, t + used, ...: their entries e >= c
    // accumulated block by block, so that the means are read once.
    std::vector<int64_t> rows;
    for (int64_t c = t; c < width; c += used) rows.push_back(c);
    std::vector<double> g(rows.size() * size_t(width)), gc(rows.size() * size_t(width));
    for (int64_t b = 0; b < nbt && !stopping.load(std::memory_order_relaxed); ++b) {
      const double* z = f.row(b);
      for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t c = rows[i];
        const double zc = z[c];
        double* gi = g.data() + i * size_t(width);
        double* ci = gc.data() + i * size_t(width);
        for (int64_t e = c; e < width; ++e) two_sum(gi[e], ci[e], zc * z[e]);
      }
      if (t == 0 && asks && (*stop)()) stopping.store(true, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const int64_t c = rows[i];
      const double* gi = g.data() + i * size_t(width);
      const double* ci = gc.data() + i * size_t(width);
      DoubleArithmetic::Sum sq;
      const double diag = gi[c] + ci[c];
      sq.add(diag * diag);
      for (int64_t e = c + 1; e < width; ++e) {
        const double v = gi[e] + ci[e];
        sq.add(2.0 * (v * v));
      }
      row_squares[size_t(c)] = sq.value();
    }
  });
  if (stopping.load()) return Error{ErrorKind::stopped, "stopped on request", {"FEATURES"}};
  DoubleArithmetic::Sum frobenius, diagonal;
  for (const double v : row_squares) frobenius.add(v);
  for (const double n2 : f.norm2) {
    const double h = n2 / r;
    diagonal.add(h * h);
  }
  s.hsqsum = (frobenius.value() / (r * r) - diagonal.value()) / 2.0;
  return s;
}

double feature_bytes(int64_t nbt, int32_t features, int64_t bandwidths) {
  return double(nbt) * double(features) * double(sizeof(double)) * double(bandwidths) +
         double(nbt) * double(sizeof(double)) * double(bandwidths + 1);
}

}  // namespace velm4::detail
