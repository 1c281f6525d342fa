#pragma once

#include <cstdint>

namespace velm4 {

// The Gaussian kernel's exponential: kval = fl(exp(double(karg))), the
// platform's double exp rounded to single precision, with the arithmetic
// model's refusals reported instead of quietly giving a NaN or an infinity.
//
// The kernel evaluates this some 15 million times in the classic study, and
// the scalar double exp is about half of its time, so the arguments of many
// block pairs are handed over at once. In a vector unit (numeric/simd.h),
// every argument in [-104, 0] goes through a vector exp whose result is
// taken only when it provably rounds to the same float as the correctly
// rounded exp (stat/kernel_hwy.cpp); it falls back to the platform exp
// otherwise; arguments below -104 give +0, which is fl(exp(x)) there. The
// platform exp is itself qualified (fl of it equals fl of the correctly
// rounded exp over the whole of [-104, 0]), so every unit gives the same
// bits, and exhaustive tests compare them for every argument in [-104, 0]
// and every float below it, on every unit the processor runs.

// Why the arithmetic model refuses an exponential.
enum class ExpFault : uint8_t {
  none,
  domain,    // a NaN argument
  overflow,  // a finite argument whose result overflows double precision
};

// The first refused argument of a batch, in index order.
struct ExpCheck {
  int64_t index = -1;
  ExpFault fault = ExpFault::none;
  bool ok() const { return fault == ExpFault::none; }
};

// The portable reference, unchecked: fl(exp(double(karg))).
float kexp1(float karg);

// The fault the model sees in exp(x): none, domain or overflow.
ExpFault exp_fault(double x, double result);

// kval[i] = kexp1(karg[i]) for 0 <= i < n, bit for bit, in the vector unit
// given (by default the one in use); n <= 0 does nothing. Returns the first
// argument the model refuses (its kval is unspecified). karg and kval may be
// the same array, but must not overlap otherwise.
ExpCheck kexp_batch(const float* karg, float* kval, int64_t n);
ExpCheck kexp_batch(const float* karg, float* kval, int64_t n, int64_t unit);

// kexp_batch, also counting how many of the n values came from the portable
// exp: the arguments the vector path could not decide, NaNs and positive
// arguments (their groups, a vector's worth, are computed by the portable
// exp whole), or all n in the portable unit. For the tests and the benchmark.
ExpCheck kexp_batch_count(const float* karg, float* kval, int64_t n, int64_t& portable_count);
ExpCheck kexp_batch_count(const float* karg, float* kval, int64_t n, int64_t& portable_count, int64_t unit);

namespace detail {
// The first n arguments by the platform exp, the first refusal into check
// (base the index of karg[0] in the caller's batch). Returns n.
int32_t kexp_portable(const float* karg, float* kval, int32_t n, int64_t base, ExpCheck& check);
}  // namespace detail

}  // namespace velm4
