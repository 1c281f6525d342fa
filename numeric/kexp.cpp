#include "numeric/kexp.h"

#include <cmath>

#include "numeric/fl.h"
#include "numeric/simd.h"
#include "stat/vector_kernels.h"

namespace velm4 {

float kexp1(float karg) { return fl(std::exp(static_cast<double>(karg))); }

ExpFault exp_fault(double x, double result) {
  if (std::isnan(x)) return ExpFault::domain;
  // exp(+Inf) = +Inf is an exact result, not an overflow.
  if (std::isinf(result) && std::isfinite(x)) return ExpFault::overflow;
  return ExpFault::none;
}

int32_t detail::kexp_portable(const float* karg, float* kval, int32_t n, int64_t base, ExpCheck& check) {
  for (int32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(karg[i]);
    const double r = std::exp(x);
    const ExpFault f = exp_fault(x, r);
    if (f != ExpFault::none && check.ok()) check = {base + i, f};
    kval[i] = fl(r);
  }
  return n > 0 ? n : 0;
}

namespace {

// The vector exp's table: exp(-j / 64) by the platform exp for j = 0 ..
// 6656 (j / 64 is exact), down to the kernel's -104.
constexpr int32_t ESIZE = 104 * 64 + 1;

struct ExpTable {
  alignas(64) double table[ESIZE];
  ExpTable() {
    for (int32_t j = 0; j < ESIZE; ++j) table[j] = std::exp(-static_cast<double>(j) / 64.0);
  }
};

const double* exp_table() {
  static const ExpTable t;
  return t.table;
}

}  // namespace

ExpCheck kexp_batch_count(const float* karg, float* kval, int64_t n, int64_t& portable_count, int64_t unit) {
  ExpCheck check;
  if (unit != simd::PORTABLE) {
    portable_count = detail::vector_kernels(unit).kexp(exp_table(), karg, kval, n, check);
    return check;
  }
  // The portable loop in pieces that an int32_t counts.
  portable_count = 0;
  for (int64_t i = 0; i < n; i += INT32_MAX) {
    const auto m = static_cast<int32_t>(n - i < INT32_MAX ? n - i : INT32_MAX);
    portable_count += detail::kexp_portable(karg + i, kval + i, m, i, check);
  }
  return check;
}

ExpCheck kexp_batch_count(const float* karg, float* kval, int64_t n, int64_t& portable_count) {
  return kexp_batch_count(karg, kval, n, portable_count, simd::chosen());
}

ExpCheck kexp_batch(const float* karg, float* kval, int64_t n, int64_t unit) {
  int64_t ignored = 0;
  return kexp_batch_count(karg, kval, n, ignored, unit);
}

ExpCheck kexp_batch(const float* karg, float* kval, int64_t n) { return kexp_batch(karg, kval, n, simd::chosen()); }

}  // namespace velm4
