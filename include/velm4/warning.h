#pragma once

// A warning as a value: the result is computed and valid, but something
// about the design or the series makes it less trustworthy than it looks.
// Every caller (the command line, the bindings) shows the same code and
// message; the codes are stable (docs/test.md: the warnings).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm4 {

// Every warning the library gives, one name each. The first ones are
// about a pair of series (bit i of a warning set, warning_bits, is the
// i-th: a study's CSV writes these bits), the last ones about a design.
enum class WarningCode : uint8_t {
  few_blocks,
  short_for_memory,
  short_blocks,
  nonstationary,
  level_shift,
  long_memory,
  volatility,
  classic_precision,
  overlapping_blocks,
};
inline constexpr std::string_view WARNING_CODES[] = {"few_blocks",    "short_for_memory", "short_blocks",
                                                     "nonstationary", "level_shift",      "long_memory",
                                                     "volatility",    "classic_precision", "overlapping_blocks"};
inline constexpr size_t SERIES_WARNING_COUNT = 7;
constexpr std::string_view code_name(WarningCode c) { return WARNING_CODES[size_t(c)]; }

// The warnings about a pair of series (a replication of a study has its
// own), and those of a design, whatever its series.
inline constexpr std::span<const std::string_view> SERIES_WARNINGS{WARNING_CODES, SERIES_WARNING_COUNT};
inline constexpr std::span<const std::string_view> DESIGN_WARNINGS{WARNING_CODES + SERIES_WARNING_COUNT,
                                                                    std::size(WARNING_CODES) - SERIES_WARNING_COUNT};

struct Warning {
  Warning() = default;
  Warning(WarningCode c, std::string m) : code(code_name(c)), message(std::move(m)) {}
  std::string code;     // one of WARNING_CODES
  std::string message;  // one sentence, no trailing newline
  bool operator==(const Warning&) const = default;
};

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
