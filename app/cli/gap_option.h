#pragma once

#include <charconv>
#include <string>

#include "velm4/design.h"

namespace velm4::cli {

// --gap N or --gap auto ((dim - 1) x delay, blocks that share no
// observation) into d.gap, once the other options are in d; false for any
// other text.
inline bool parse_gap(const std::string& text, Design& d) {
  if (text == "auto") {
    d.gap = auto_gap(d);
    return true;
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d.gap);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && d.gap >= 0;
}

}  // namespace velm4::cli
