#include "numeric/trig.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace velm4 {
namespace {

// pi/2 in three parts: the first two of 30 significant bits, so that k
// times each is exact for |k| < 2^23.
constexpr double PIO2_1 = 0x1.921fb548p+0;
constexpr double PIO2_2 = -0x1.de973dc8p-31;
constexpr double PIO2_3 = -0x1.9d9cceba3f91fp-62;
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
// Adding and subtracting 1.5 x 2^52 rounds a double below 2^51 to the
// nearest integer (ties to even), in the rounding mode every program runs.
constexpr double ROUNDER = 0x1.8p52;
constexpr double K_LIMIT = 0x1p51;

// Taylor coefficients (-1)^i / (2i + 1)! and (-1)^i / (2i)!: on
// |r| <= pi/4 the first omitted terms are below 1e-19.
constexpr double S1 = -1.0 / 6.0, S2 = 1.0 / 120.0, S3 = -1.0 / 5040.0, S4 = 1.0 / 362880.0,
                 S5 = -1.0 / 39916800.0, S6 = 1.0 / 6227020800.0, S7 = -1.0 / 1307674368000.0,
                 S8 = 1.0 / 355687428096000.0;
constexpr double C2 = 1.0 / 24.0, C3 = -1.0 / 720.0, C4 = 1.0 / 40320.0, C5 = -1.0 / 3628800.0,
                 C6 = 1.0 / 479001600.0, C7 = -1.0 / 87178291200.0, C8 = 1.0 / 20922789888000.0,
                 C9 = -1.0 / 6402373705728000.0;

constexpr double LN2_HI = 0x1.62e42ffp-1;  // 32 significant bits: e x LN2_HI is exact
constexpr double LN2_LO = -0x1.718432a1b0e26p-35;


// Eight values at a time in GCC's generic vectors, element by element in
// plain double operations: every instruction set gives the same bits (no
// contraction, no reassociation), so the same source is compiled for the
// wider ones too (SSE2 takes four of its registers for one of these,
// AVX2 two, AVX-512 one) and the processor's widest runs.
// (Only inside this file, inlined: the ABI of passing them does not arise.)
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(64)));
using Mask = long long __attribute__((vector_size(64)));
constexpr int64_t LANES = 8;

// a where m is set, else b, bit by bit (a choice GCC would otherwise make
// lane by lane in scalar code).
[[gnu::always_inline]] inline Lanes choose(const Mask& m, const Lanes& a, const Lanes& b) {
  return std::bit_cast<Lanes>((m & std::bit_cast<Mask>(a)) | (~m & std::bit_cast<Mask>(b)));
}

[[gnu::always_inline]] inline void sincos_lanes(const Lanes& x, Lanes& s, Lanes& c) {
  const Lanes limit = Lanes{} + K_LIMIT;
  Lanes k = (x * TWO_OVER_PI + ROUNDER) - ROUNDER;
  k = choose(k > limit, limit, k);
  k = choose(k < -limit, -limit, k);
  const Lanes r = ((x - k * PIO2_1) - k * PIO2_2) - k * PIO2_3;
  const Lanes z = r * r;
  const Lanes sr = r + r * z * (S1 + z * (S2 + z * (S3 + z * (S4 + z * (S5 + z * (S6 + z * (S7 + z * S8)))))));
  const Lanes cr =
      (1.0 - 0.5 * z) + z * z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * (C6 + z * (C7 + z * (C8 + z * C9)))))));
  // x = r + k pi/2 with q = k mod 4 in {0, 1, 2, 3} (from k - 4 round(k / 4)
  // in {-2, ..., 2}): sin and cos of r + q pi/2.
  Lanes q = k - 4.0 * ((k * 0.25 + ROUNDER) - ROUNDER);
  q = choose(q < 0.0, q + 4.0, q);
  const Mask odd = (q == 1.0) | (q == 3.0);
  const Lanes sv = choose(odd, cr, sr), cv = choose(odd, sr, cr);
  s = choose(q >= 2.0, -sv, sv);
  c = choose((q == 1.0) | (q == 2.0), -cv, cv);
}

[[gnu::always_inline]] inline void sincos_loop(const double* t, double* s, double* c, int64_t n) {
  int64_t i = 0;
  Lanes x, sv, cv;
  // Four independent groups a step hide the latency of each one's chain.
  for (; i + 4 * LANES <= n; i += 4 * LANES) {
    Lanes xs[4], ss[4], cs[4];
    std::memcpy(xs, t + i, sizeof xs);
    for (int g = 0; g < 4; ++g) sincos_lanes(xs[g], ss[g], cs[g]);
    std::memcpy(s + i, ss, sizeof ss);
    std::memcpy(c + i, cs, sizeof cs);
  }
  for (; i + LANES <= n; i += LANES) {
    std::memcpy(&x, t + i, sizeof x);
    sincos_lanes(x, sv, cv);
    std::memcpy(s + i, &sv, sizeof sv);
    std::memcpy(c + i, &cv, sizeof cv);
  }
  if (i < n) {
    // The tail through the same lanes, the unused ones zero.
    const auto rest = size_t(n - i);
    x = Lanes{};
    std::memcpy(&x, t + i, rest * sizeof(double));
    sincos_lanes(x, sv, cv);
    std::memcpy(s + i, &sv, rest * sizeof(double));
    std::memcpy(c + i, &cv, rest * sizeof(double));
  }
}

// Two-sums lane by lane, for the compensated sums below.
[[gnu::always_inline]] inline void two_sum(Lanes& s, Lanes& c, const Lanes& v) {
  const Lanes t = s + v;
  const Lanes back = t - s;
  c += (s - (t - back)) + (v - back);
  s = t;
}

// Groups of lanes a step of the phase sums: four hide each one's latency.
constexpr int64_t GROUPS = 4;

[[gnu::always_inline]] inline void phase_loop(const double* v, int64_t n, const double* w, int32_t dim,
                                              int32_t delay, double& cos_sum, double& sin_sum) {
  Lanes cs[GROUPS] = {}, cc[GROUPS] = {}, ss[GROUPS] = {}, sc[GROUPS] = {};
  // The phases of the LANES values from k on, the components in order.
  auto phases = [&](int64_t k) {
    Lanes x, t;
    std::memcpy(&x, v + k, sizeof x);
    t = w[0] * x;
    for (int32_t m = 1; m < dim; ++m) {
      std::memcpy(&x, v + k + int64_t{m} * delay, sizeof x);
      t = t + w[m] * x;
    }
    return t;
  };
  int64_t k = 0;
  for (; k + GROUPS * LANES <= n; k += GROUPS * LANES) {
    for (int64_t g = 0; g < GROUPS; ++g) {
      Lanes sn, cn;
      sincos_lanes(phases(k + g * LANES), sn, cn);
      two_sum(cs[g], cc[g], cn);
      two_sum(ss[g], sc[g], sn);
    }
  }
  // The rest, a group of lanes at a time, the lanes past n left out (they
  // read no value past n: the phases of a short group are formed from a
  // copy padded with zeros).
  for (int64_t g = 0; k < n; k += LANES, ++g) {
    const int64_t rest = n - k < LANES ? n - k : LANES;
    Lanes t;
    if (rest == LANES) {
      t = phases(k);
    } else {
      t = Lanes{};
      for (int32_t m = 0; m < dim; ++m) {
        Lanes x = Lanes{};
        std::memcpy(&x, v + k + int64_t{m} * delay, size_t(rest) * sizeof(double));
        t = m == 0 ? w[0] * x : t + w[m] * x;
      }
    }
    Lanes sn, cn;
    sincos_lanes(t, sn, cn);
    Mask keep;
    for (int64_t l = 0; l < LANES; ++l) keep[l] = l < rest ? -1 : 0;
    two_sum(cs[g], cc[g], choose(keep, cn, Lanes{}));
    two_sum(ss[g], sc[g], choose(keep, sn, Lanes{}));
  }
  // The lanes' sums, then their errors, in lane order: the same additions
  // whatever unit ran the loop.
  double c_hi = 0, c_lo = 0, s_hi = 0, s_lo = 0;
  auto add = [](double& hi, double& lo, double x) {
    const double t = hi + x;
    const double back = t - hi;
    lo += (hi - (t - back)) + (x - back);
    hi = t;
  };
  for (int64_t g = 0; g < GROUPS; ++g) {
    for (int64_t l = 0; l < LANES; ++l) {
      add(c_hi, c_lo, cs[g][l]);
      add(s_hi, s_lo, ss[g][l]);
    }
  }
  for (int64_t g = 0; g < GROUPS; ++g) {
    for (int64_t l = 0; l < LANES; ++l) {
      add(c_hi, c_lo, cc[g][l]);
      add(s_hi, s_lo, sc[g][l]);
    }
  }
  cos_sum = c_hi + c_lo;
  sin_sum = s_hi + s_lo;
}

void phase_sse2(const double* v, int64_t n, const double* w, int32_t dim, int32_t delay, double& c, double& s) {
  phase_loop(v, n, w, dim, delay, c, s);
}
[[gnu::target("avx2")]] void phase_avx2(const double* v, int64_t n, const double* w, int32_t dim, int32_t delay,
                                        double& c, double& s) {
  phase_loop(v, n, w, dim, delay, c, s);
}
[[gnu::target("avx512f")]] void phase_avx512(const double* v, int64_t n, const double* w, int32_t dim,
                                             int32_t delay, double& c, double& s) {
  phase_loop(v, n, w, dim, delay, c, s);
}

void sincos_sse2(const double* t, double* s, double* c, int64_t n) { sincos_loop(t, s, c, n); }
[[gnu::target("avx2")]] void sincos_avx2(const double* t, double* s, double* c, int64_t n) {
  sincos_loop(t, s, c, n);
}
[[gnu::target("avx512f")]] void sincos_avx512(const double* t, double* s, double* c, int64_t n) {
  sincos_loop(t, s, c, n);
}

}  // namespace

bool has_trig_target(TrigTarget target) {
  switch (target) {
    case TrigTarget::sse2:
      return true;
    case TrigTarget::avx2:
      return __builtin_cpu_supports("avx2");
    case TrigTarget::avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}

const char* trig_target_name(TrigTarget target) {
  return target == TrigTarget::avx512 ? "avx512" : target == TrigTarget::avx2 ? "avx2" : "sse2";
}

void sincos_batch_on(TrigTarget target, const double* t, double* s, double* c, int64_t n) {
  switch (target) {
    case TrigTarget::avx512:
      return sincos_avx512(t, s, c, n);
    case TrigTarget::avx2:
      return sincos_avx2(t, s, c, n);
    case TrigTarget::sse2:
      break;
  }
  sincos_sse2(t, s, c, n);
}

TrigTarget widest_trig_target() {
  static const TrigTarget widest = has_trig_target(TrigTarget::avx512) ? TrigTarget::avx512
                                   : has_trig_target(TrigTarget::avx2) ? TrigTarget::avx2
                                                                       : TrigTarget::sse2;
  return widest;
}

void sincos_batch(const double* t, double* s, double* c, int64_t n) {
  sincos_batch_on(widest_trig_target(), t, s, c, n);
}

PhaseSums phase_sums_on(TrigTarget target, const double* v, int64_t n, const double* w, int32_t dim,
                        int32_t delay) {
  PhaseSums p;
  switch (target) {
    case TrigTarget::avx512:
      phase_avx512(v, n, w, dim, delay, p.cos, p.sin);
      break;
    case TrigTarget::avx2:
      phase_avx2(v, n, w, dim, delay, p.cos, p.sin);
      break;
    case TrigTarget::sse2:
      phase_sse2(v, n, w, dim, delay, p.cos, p.sin);
      break;
  }
  return p;
}

PhaseSums phase_sums(const double* v, int64_t n, const double* w, int32_t dim, int32_t delay) {
  return phase_sums_on(widest_trig_target(), v, n, w, dim, delay);
}

double log_of(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [1/2, 1): exact
  if (m < 0x1.6a09e667f3bcdp-1) {  // below 1/sqrt(2): m in [sqrt(1/2), sqrt(2))
    m *= 2.0;
    --e;
  }
  // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172: the series to
  // s^21 leaves less than 1e-17.
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double series =
      z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * (1.0 / 11 + z * (1.0 / 13 + z * (1.0 / 15 +
      z * (1.0 / 17 + z * (1.0 / 19 + z * (1.0 / 21))))))))));
  const double de = double(e);
  return de * LN2_HI + ((2.0 * s + 2.0 * s * series) + de * LN2_LO);
}

}  // namespace velm4
