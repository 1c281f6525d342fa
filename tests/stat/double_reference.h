#pragma once

// An independent computation of the statistic's formulas in long double
// (64-bit significand), straight from their definitions: two-pass pooled
// variance, expl for the kernel, every sum in written order. The double
// arithmetic is checked against it.

#include <cmath>
#include <cstdint>
#include <vector>

#include "velm4/design.h"

namespace velm4::testing_support {

struct Reference {
  long double q, qxx, qyy, qxy, sigma, s;
};

// The statistic with any kernel k(u, v) of two delay vectors (their
// components in long double); with pairs, every block pair's kernel
// average in pair order.
template <class In, class Kernel>
Reference reference_statistic(const std::vector<In>& x, const std::vector<In>& y, const Design& d,
                              const Kernel& kernel, std::vector<long double>* pairs = nullptr) {
  using L = long double;
  const size_t n = x.size() + y.size();
  L sum = 0;
  for (const In v : x) sum += L(v);
  for (const In v : y) sum += L(v);
  const L mean = sum / L(n);
  L dev = 0;
  for (const In v : x) dev += (L(v) - mean) * (L(v) - mean);
  for (const In v : y) dev += (L(v) - mean) * (L(v) - mean);
  const L w = 3 * (dev / L(n));
  const L xscale = 2 * sqrtl(w);
  const L root = sqrtl(L(n) / L(n - 1));
  auto standard = [&](const std::vector<In>& s) {
    std::vector<L> out;
    for (const In v : s) out.push_back(root * (L(v) - mean) / xscale);
    return out;
  };
  const std::vector<L> xs = standard(x), ys = standard(y);
  const int64_t lb = d.block, span = int64_t{d.dim - 1} * d.delay, step = lb + d.gap;
  const int64_t nb1 = (int64_t(x.size()) - span + d.gap) / step, nb2 = (int64_t(y.size()) - span + d.gap) / step;
  const int64_t nbt = nb1 + nb2;
  // Vector r of block b (of the pooled blocks, X's first).
  auto vector_of = [&](int64_t b, int64_t r) {
    std::vector<L> u(size_t(d.dim));
    const std::vector<L>& s = b < nb1 ? xs : ys;
    const int64_t first = (b < nb1 ? b : b - nb1) * step + r;
    for (int64_t m = 0; m < d.dim; ++m) u[size_t(m)] = s[size_t(first + m * d.delay)];
    return u;
  };
  L qxx = 0, qyy = 0, qxy = 0, hsum = 0, hsqsum = 0;
  std::vector<L> phi(size_t(nbt), 0);
  for (int64_t i = 1; i < nbt; ++i) {
    for (int64_t j = 0; j < i; ++j) {
      L h = 0;
      for (int64_t k = 0; k < lb; ++k) {
        for (int64_t l = 0; l < lb; ++l) h += kernel(vector_of(i, k), vector_of(j, l));
      }
      h /= L(lb * lb);
      if (pairs != nullptr) pairs->push_back(h);
      (i < nb1 ? qxx : j < nb1 ? qxy : qyy) += h;
      phi[size_t(i)] += h;
      phi[size_t(j)] += h;
      hsum += h;
      hsqsum += h * h;
    }
  }
  const L npair = L(nbt) * L(nbt - 1) / 2;
  const L hbar = hsum / npair, hsqbar = hsqsum / npair;
  L phibar = 0;
  for (L& p : phi) {
    p /= L(nbt - 2);
    phibar += p;
  }
  phibar /= L(nbt);
  L phivar = 0;
  for (const L p : phi) phivar += (p - phibar) * (p - phibar);
  phivar /= L(nbt);
  Reference r;
  r.qxx = qxx * 2 / (L(nb1 - 1) * L(nb1));
  r.qyy = qyy * 2 / (L(nb2 - 1) * L(nb2));
  r.qxy = qxy / (L(nb1) * L(nb2));
  r.q = r.qxx + r.qyy - 2 * r.qxy;
  const L phiterm = L(nbt - 2) * 2 * phivar / L(nbt - 1);
  const L varfac = L(2 * nbt - 2) * L(nbt - 1) * L(nbt - 2) / L(nbt - 3) / L(nb1) / L(nb2) / L(nb1 - 1) / L(nb2 - 1);
  const L varq = (hsqbar - hbar * hbar - phiterm) * varfac;
  r.sigma = sqrtl(varq);
  r.s = r.q / r.sigma;
  return r;
}

}  // namespace velm4::testing_support


namespace velm4::testing_support {

// The Gaussian kernel exp(-|u - v|^2 / HKERN^2) of the statistic.
template <class In>
Reference reference_statistic(const std::vector<In>& x, const std::vector<In>& y, const Design& d) {
  const long double hk2 = (2 * (long double)(d.bandwidth)) * (2 * (long double)(d.bandwidth));
  return reference_statistic(x, y, d, [hk2](const std::vector<long double>& u, const std::vector<long double>& v) {
    long double dist2 = 0;
    for (size_t m = 0; m < u.size(); ++m) dist2 += (u[m] - v[m]) * (u[m] - v[m]);
    return expl(-dist2 / hk2);
  });
}

}  // namespace velm4::testing_support
