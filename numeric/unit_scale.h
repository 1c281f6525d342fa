#pragma once

// The power of two that brings the largest finite magnitude of some values
// into [1, 2). Multiplying by a power of two is exact for every result that
// stays normal, so a formula evaluated on the scaled values gives the same
// bits for the series times any power of two, and its squares and sums of
// squares neither overflow nor underflow for any series with a normal
// spread.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

namespace velm4 {

// 1 when there is no finite nonzero value.
template <class T>
double unit_scale(std::initializer_list<std::span<const T>> parts) {
  double m = 0;
  for (std::span<const T> part : parts) {
    for (const T v : part) {
      const double a = std::fabs(double(v));
      if (a > m && a <= 1.7976931348623157e308) m = a;
    }
  }
  if (m == 0) return 1.0;
  // ilogb of a subnormal goes below -1022; 2^1022 is the largest factor
  // that stays finite, and 2^-1023 the smallest one needed.
  return std::ldexp(1.0, -std::clamp(std::ilogb(m), -1022, 1023));
}

}  // namespace velm4
