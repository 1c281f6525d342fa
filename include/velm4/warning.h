#pragma once

// A warning as a value: the result is computed and valid, but something
// about the design or the series makes it less trustworthy than it looks.
// Every caller (the command line, the bindings) shows the same code and
// message; the codes are stable (README: the warnings).

#include <string>
#include <vector>

namespace velm4 {

struct Warning {
  std::string code;     // few_blocks, overlapping_blocks, short_blocks, classic_precision
  std::string message;  // one sentence, no trailing newline
  bool operator==(const Warning&) const = default;
};

}  // namespace velm4
