#pragma once

// A warning as a value: the result is computed and valid, but something
// about the design or the series makes it less trustworthy than it looks.
// Every caller (the command line, the bindings) shows the same code and
// message; the codes are stable (docs/test.md: the warnings).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm4 {

struct Warning {
  std::string code;     // one of DESIGN_WARNINGS or SERIES_WARNINGS
  std::string message;  // one sentence, no trailing newline
  bool operator==(const Warning&) const = default;
};

// The warnings of a design, whatever its series.
inline constexpr std::string_view DESIGN_WARNINGS[] = {"classic_precision", "overlapping_blocks"};
// The warnings about a pair of series (a replication of a study has its
// own): bit i of a warning set is SERIES_WARNINGS[i].
inline constexpr std::string_view SERIES_WARNINGS[] = {"few_blocks",    "short_for_memory", "short_blocks",
                                                       "nonstationary", "level_shift",      "long_memory",
                                                       "volatility"};
inline uint32_t warning_bits(std::span<const Warning> warnings) {
  uint32_t bits = 0;
  for (const Warning& w : warnings) {
    for (size_t i = 0; i < std::size(SERIES_WARNINGS); ++i) {
      if (w.code == SERIES_WARNINGS[i]) bits |= uint32_t{1} << i;
    }
  }
  return bits;
}

}  // namespace velm4
