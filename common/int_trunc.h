#pragma once

#include <cstdint>

// INT(v): a real converted to a signed 32-bit integer, truncated toward
// zero. A NaN, or a value whose truncation lies outside the 32-bit range,
// gives -2147483648 with no diagnostic (what the hardware conversion
// delivers as its "integer indefinite" value). A plain C++ cast would be
// undefined behaviour in those cases, hence the explicit test.
inline int32_t INT(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
  return INT32_MIN;
}
