#pragma once

// Exhaustive qualification of an exponential over single-precision
// arguments.
//
// The kernel stores KVAL = fl(exp(KARG)) with KARG a float in [-104, 0], and
// the report is only reproducible if that float is the one a correctly
// rounded double exp would give. QUALIFY runs a candidate over every float
// of a set of bit-pattern ranges (by default that whole domain) and counts
// the arguments where fl(candidate(x)) differs from fl(CR(exp(x))), CR being
// rounding to the nearest double as MPFR computes it.
//
// Calling MPFR 1.1e9 times would take far too long, so the reference float is
// settled cheaply wherever it can be: d = std::exp(double(x)) of the platform,
// and if every double within K ulps of d rounds to the same float F, then
// F = fl(CR(exp(x))), because rounding to float is monotone and
//
//   ASSUMPTION: the platform's double exp is within K ulps of the correctly
//   rounded result, for every argument tried.
//
// glibc's exp (2.28 on) is built for an error just over half an ulp; K = 4
// leaves a wide margin, and every sample_stride-th argument is checked against MPFR
// (sample_beyond_1ulp counts the samples off by more than 1 ulp, and must stay
// 0). Only the arguments whose K-ulp neighbourhood straddles a float rounding
// boundary go to MPFR; in practice a few dozen out of 1.1e9.
//
// The candidate is a callable taking the argument (a float, or a double it is
// widened to exactly) and returning float or double; a double result is
// rounded with fl() exactly as the kernel does. Its errors need no
// assumption: only the platform exp above serves as the filter.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "numeric/fl.h"

using velm4::fl;

// Float bit patterns first..last, inclusive (first <= last).
struct ArgRange {
  std::uint32_t first;
  std::uint32_t last;
};

// The arguments the kernel can produce: +0, and every float from -0 down to
// -104 (0x80000000..0xC2D00000, 1,120,927,745 of them).
inline constexpr ArgRange kKernelDomain[] = {{0x00000000u, 0x00000000u},
                                             {0x80000000u, 0xC2D00000u}};

// The arguments whose exponential lies below the float normal range, from
// the first one under -126 ln 2 (result 0x007FFFE6, a subnormal) down to -104
// (result zero): the underflow end, where float ulps are coarse and the
// rounding boundary between 0 and the smallest subnormal lies.
inline constexpr ArgRange kUnderflowTail[] = {{0xC2AEAC50u, 0xC2D00000u}};

struct QualifyOptions {
  int k_ulps = 4;                     // width of the filter's neighbourhood, in double ulps
  std::uint64_t sample_stride = 4096;  // every n-th argument checks the platform exp with MPFR (0: none)
  bool all_to_mpfr = false;           // skip the filter: every reference from MPFR
  unsigned threads = 0;               // 0: std::thread::hardware_concurrency()
};

struct QualifyCounts {
  std::string name;
  std::uint64_t arguments = 0;   // arguments tried
  std::uint64_t to_mpfr = 0;     // arguments whose reference float came from MPFR
  std::uint64_t mismatches = 0;  // fl(candidate(x)) != fl(CR(exp(x))), compared as bit patterns
  std::vector<std::uint32_t> mismatch_args;  // the lowest few mismatching argument bit patterns

  std::uint64_t sampled = 0;             // arguments whose platform exp was checked with MPFR
  std::uint64_t sample_not_cr = 0;       // of those, platform exp not correctly rounded (allowed)
  std::uint64_t sample_beyond_1ulp = 0;  // of those, off by more than 1 ulp: must be 0
  std::uint64_t sample_max_ulps = 0;

  // On every MPFR argument the reference fl(CR(exp(x))) is compared with the
  // float rounded directly from the exact value. They may differ only where
  // CR(exp(x)) is exactly halfway between two floats (double rounding, which
  // the kernel's fl(exp()) does and the reference must do too).
  std::uint64_t double_roundings = 0;     // such halfway cases (information)
  std::uint64_t reference_conflicts = 0;  // any other disagreement: must be 0

  unsigned threads = 0;
  double seconds = 0.0;
};

// One line for the test log: the counts and the time taken.
std::string qualify_summary(const QualifyCounts& n);

namespace exp_qualify_detail {

inline constexpr std::size_t kMaxMismatchArgs = 16;

// One piece of work: count consecutive bit patterns from first_bits; index
// is the position of the first one in the whole argument set (it fixes the
// sampled arguments whatever the split over threads).
struct Chunk {
  std::uint32_t first_bits;
  std::uint32_t count;
  std::uint64_t index;
};

// fl(CR(exp(x))), from MPFR; compares it with the directly rounded float and
// counts double roundings and conflicts in n.
float mpfr_reference(float x, QualifyCounts& n);

// Checks d = std::exp(double(x)) against MPFR and counts the sample in n.
void sample_platform(float x, double d, QualifyCounts& n);

// Splits the ranges into chunks, runs work on them over the threads, adds up
// the per-thread counts and times the whole.
QualifyCounts run(std::string name, std::span<const ArgRange> ranges, const QualifyOptions& opt,
                  const std::function<void(const Chunk&, QualifyCounts&)>& work);

// d stepped by k ulps (k may be negative), the same as k calls of
// std::nextafter toward +-Inf: for a positive finite double, consecutive
// bit patterns are consecutive doubles. false where that does not hold.
inline bool step_ulps(double d, int k, double& out) {
  if (!(d > 0.0) || !std::isfinite(d)) return false;
  const std::uint64_t b = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t mag = static_cast<std::uint64_t>(k < 0 ? -static_cast<std::int64_t>(k) : k);
  if (k < 0 && b <= mag) return false;
  out = std::bit_cast<double>(k < 0 ? b - mag : b + mag);
  return true;
}

// If every double within k ulps of d rounds to one float, store it in f.
inline bool settled_float(double d, int k, float& f) {
  double lo = 0.0;
  double hi = 0.0;
  if (!step_ulps(d, -k, lo) || !step_ulps(d, k, hi)) return false;
  f = fl(d);
  const std::uint32_t fb = std::bit_cast<std::uint32_t>(f);
  return std::bit_cast<std::uint32_t>(fl(lo)) == fb && std::bit_cast<std::uint32_t>(fl(hi)) == fb;
}

template <class Candidate>
float candidate_float(Candidate& candidate, float x) {
  using R = std::invoke_result_t<Candidate&, float>;
  static_assert(std::is_same_v<R, double> || std::is_same_v<R, float>,
                "the candidate exponential returns float or double");
  if constexpr (std::is_same_v<R, double>) {
    return fl(candidate(x));
  } else {
    return candidate(x);
  }
}

template <class Candidate>
void check_chunk(Candidate& candidate, const QualifyOptions& opt, const Chunk& c,
                 QualifyCounts& n) {
  for (std::uint32_t j = 0; j < c.count; ++j) {
    const float x = std::bit_cast<float>(c.first_bits + j);
    const float got = candidate_float(candidate, x);
    const double d = std::exp(static_cast<double>(x));
    float ref = 0.0f;
    if (opt.all_to_mpfr || !settled_float(d, opt.k_ulps, ref)) {
      ref = mpfr_reference(x, n);
      ++n.to_mpfr;
    }
    if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(ref)) {
      ++n.mismatches;
      if (n.mismatch_args.size() < kMaxMismatchArgs) n.mismatch_args.push_back(c.first_bits + j);
    }
    if (opt.sample_stride != 0 && (c.index + j) % opt.sample_stride == 0) sample_platform(x, d, n);
  }
  n.arguments += c.count;
}

}  // namespace exp_qualify_detail

// Runs candidate over every argument of ranges, split over all cores.
// candidate is called concurrently from several threads.
template <class Candidate>
QualifyCounts QUALIFY(std::string name, Candidate candidate,
                      std::span<const ArgRange> ranges = kKernelDomain,
                      const QualifyOptions& opt = {}) {
  return exp_qualify_detail::run(
      std::move(name), ranges, opt,
      [&](const exp_qualify_detail::Chunk& c, QualifyCounts& n) {
        Candidate local = candidate;  // no state shared between threads
        exp_qualify_detail::check_chunk(local, opt, c, n);
      });
}
