#pragma once

#include <cstdint>

namespace velm4 {

// fl(v): v rounded to the nearest single-precision value, ties to even.
//
// In the classic arithmetic every expression is evaluated in double
// precision from exactly widened float operands; a value is rounded to float
// only where it is stored, and this is the one place that rounding is
// spelled. Write fl() at each store and nowhere else, so the code reads like
// the formulas it implements.
inline float fl(double v) { return static_cast<float>(v); }

// trunc32(v): a real converted to a signed 32-bit integer, truncated toward
// zero. A NaN, or a value whose truncation lies outside the 32-bit range,
// gives -2147483648 (the hardware's "integer indefinite"); a plain cast
// would be undefined behaviour there, hence the explicit test.
inline int32_t trunc32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
  return INT32_MIN;
}

}  // namespace velm4
