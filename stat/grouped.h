#pragma once

// A count with its digits in groups of three ("55 554 944 446"), as a
// reader takes in a large number at a glance; for the library's messages.

#include <cstdint>
#include <string>

namespace velm4::detail {

inline std::string grouped(int64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += ' ';
    out += digits[i];
  }
  return out;
}

}  // namespace velm4::detail
