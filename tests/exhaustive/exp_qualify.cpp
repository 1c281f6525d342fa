#include "tests/exhaustive/exp_qualify.h"

#include <mpfr.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace exp_qualify_detail {
namespace {

// The threads take chunks as they go. About 64 chunks per thread balance the
// load (an MPFR-bound run is slow per argument), and at least 4096 arguments
// per chunk keep the per-chunk overhead negligible.
std::uint32_t chunk_size(std::uint64_t arguments, unsigned threads) {
  const std::uint64_t even = arguments / (std::uint64_t{threads} * 64u);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(even, 4096u, 1u << 20));
}

// MPFR built with thread-local caches (Debian's is) may be called from all
// threads at once; otherwise every call is serialised.
std::mutex mpfr_lock;

struct MpfrGuard {
  std::unique_lock<std::mutex> lock;
  MpfrGuard() {
    if (!mpfr_buildopt_tls_p()) lock = std::unique_lock<std::mutex>(mpfr_lock);
  }
};

struct Mpfr {
  mpfr_t v;
  explicit Mpfr(mpfr_prec_t prec) { mpfr_init2(v, prec); }
  ~Mpfr() { mpfr_clear(v); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
};

// exp(x) correctly rounded to double. MPFR rounds correctly at 53 bits; its
// exponent range is far wider than double's, and every result for an
// argument in [-700, 700] is a normal double, so the conversion is exact.
double cr_exp_double(float x) {
  Mpfr a(24);
  Mpfr y(53);
  mpfr_set_flt(a.v, x, MPFR_RNDN);  // exact: 24 bits hold a float
  mpfr_exp(y.v, a.v, MPFR_RNDN);
  return mpfr_get_d(y.v, MPFR_RNDN);
}

// exp(x) rounded once, directly to the nearest float (subnormals included):
// exp(x) is bracketed by its roundings down and up at increasing precision
// until both ends round to the same float. exp of a nonzero float is
// transcendental, never a float midpoint, so this ends; exp(0) is exact.
bool direct_float(float x, float& out) {
  Mpfr a(24);
  mpfr_set_flt(a.v, x, MPFR_RNDN);
  for (mpfr_prec_t prec = 64; prec <= 4096; prec *= 2) {
    Mpfr lo(prec);
    Mpfr hi(prec);
    mpfr_exp(lo.v, a.v, MPFR_RNDD);
    mpfr_exp(hi.v, a.v, MPFR_RNDU);
    const float flo = mpfr_get_flt(lo.v, MPFR_RNDN);
    const float fhi = mpfr_get_flt(hi.v, MPFR_RNDN);
    if (std::bit_cast<std::uint32_t>(flo) == std::bit_cast<std::uint32_t>(fhi)) {
      out = flo;
      return true;
    }
  }
  return false;
}

bool in_supported_range(std::uint32_t bits) {
  const float x = std::bit_cast<float>(bits);
  return x >= -700.0f && x <= 700.0f;  // false for NaN too
}

}  // namespace

float mpfr_reference(float x, QualifyCounts& n) {
  MpfrGuard guard;
  const double cr = cr_exp_double(x);
  const float ref = fl(cr);
  float direct = 0.0f;
  if (!direct_float(x, direct)) {
    ++n.reference_conflicts;
    return ref;
  }
  if (std::bit_cast<std::uint32_t>(direct) != std::bit_cast<std::uint32_t>(ref)) {
    // Legitimate only if cr lies exactly halfway between ref and its
    // neighbour direct (the sum of two floats, halved, is exact in double).
    const bool neighbours = std::nextafter(ref, direct) == direct;
    const bool halfway = cr == (static_cast<double>(ref) + static_cast<double>(direct)) / 2.0;
    if (neighbours && halfway) {
      ++n.double_roundings;
    } else {
      ++n.reference_conflicts;
    }
  }
  return ref;
}

void sample_platform(float x, double d, QualifyCounts& n) {
  MpfrGuard guard;
  const double cr = cr_exp_double(x);
  // Both are positive finite doubles: the bit-pattern distance is the
  // distance in ulps.
  const auto a = std::bit_cast<std::uint64_t>(d);
  const auto b = std::bit_cast<std::uint64_t>(cr);
  const std::uint64_t ulps = a > b ? a - b : b - a;
  ++n.sampled;
  if (ulps != 0) ++n.sample_not_cr;
  if (ulps > 1) ++n.sample_beyond_1ulp;
  n.sample_max_ulps = std::max(n.sample_max_ulps, ulps);
}

QualifyCounts run(std::string name, std::span<const ArgRange> ranges, const QualifyOptions& opt,
                  const std::function<void(const Chunk&, QualifyCounts&)>& work) {
  if (opt.k_ulps < 1) throw std::invalid_argument("QUALIFY: k_ulps must be at least 1");
  std::uint64_t arguments = 0;
  for (const ArgRange& r : ranges) {
    if (r.first > r.last || !in_supported_range(r.first) || !in_supported_range(r.last) ||
        (r.first >= 0x80000000u) != (r.last >= 0x80000000u)) {
      // A range must not run across the sign bit: from +0 upward it would
      // pass +Inf and the NaNs.
      throw std::invalid_argument("QUALIFY: argument range outside [-700, 700] or across the sign");
    }
    arguments += std::uint64_t{r.last} - r.first + 1;
  }
  unsigned threads = opt.threads != 0 ? opt.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, threads);

  const std::uint32_t size = chunk_size(arguments, threads);
  std::vector<Chunk> chunks;
  std::uint64_t index = 0;
  for (const ArgRange& r : ranges) {
    for (std::uint64_t b = r.first; b <= r.last; b += size) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, r.last - b + 1));
      chunks.push_back({static_cast<std::uint32_t>(b), count, index});
      index += count;
    }
  }
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(chunks.size(), 1)));

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<QualifyCounts> partial(threads);
  std::vector<std::exception_ptr> failure(threads);
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        try {
          for (std::size_t i = next++; i < chunks.size(); i = next++) work(chunks[i], partial[t]);
        } catch (...) {
          failure[t] = std::current_exception();
          next = chunks.size();
        }
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
      });
    }
  }
  for (const std::exception_ptr& e : failure) {
    if (e) std::rethrow_exception(e);
  }

  QualifyCounts n;
  n.name = std::move(name);
  for (const QualifyCounts& p : partial) {
    n.arguments += p.arguments;
    n.to_mpfr += p.to_mpfr;
    n.mismatches += p.mismatches;
    n.mismatch_args.insert(n.mismatch_args.end(), p.mismatch_args.begin(), p.mismatch_args.end());
    n.sampled += p.sampled;
    n.sample_not_cr += p.sample_not_cr;
    n.sample_beyond_1ulp += p.sample_beyond_1ulp;
    n.sample_max_ulps = std::max(n.sample_max_ulps, p.sample_max_ulps);
    n.double_roundings += p.double_roundings;
    n.reference_conflicts += p.reference_conflicts;
  }
  // Each thread kept its lowest few; the lowest few overall are among them.
  std::sort(n.mismatch_args.begin(), n.mismatch_args.end());
  if (n.mismatch_args.size() > kMaxMismatchArgs) n.mismatch_args.resize(kMaxMismatchArgs);
  n.threads = threads;
  n.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return n;
}

}  // namespace exp_qualify_detail

std::string qualify_summary(const QualifyCounts& n) {
  char line[512];
  std::snprintf(line, sizeof line,
                "[QUALIFY] %s: %llu arguments, %llu to MPFR, %llu mismatches; "
                "%llu sampled (%llu not correctly rounded, %llu beyond 1 ulp, max %llu ulp); "
                "%llu double roundings, %llu reference conflicts; %.2f s on %u threads",
                n.name.c_str(), static_cast<unsigned long long>(n.arguments),
                static_cast<unsigned long long>(n.to_mpfr),
                static_cast<unsigned long long>(n.mismatches),
                static_cast<unsigned long long>(n.sampled),
                static_cast<unsigned long long>(n.sample_not_cr),
                static_cast<unsigned long long>(n.sample_beyond_1ulp),
                static_cast<unsigned long long>(n.sample_max_ulps),
                static_cast<unsigned long long>(n.double_roundings),
                static_cast<unsigned long long>(n.reference_conflicts), n.seconds, n.threads);
  std::string s = line;
  for (std::uint32_t b : n.mismatch_args) {
    std::snprintf(line, sizeof line, "\n  mismatch at argument 0x%08X (%.9g)", b,
                  static_cast<double>(std::bit_cast<float>(b)));
    s += line;
  }
  return s;
}
