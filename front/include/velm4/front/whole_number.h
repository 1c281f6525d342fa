#pragma once

// The one way every front end reads a whole number (command-line options,
// grid files, Python and R keys): decimal digits with an optional minus
// sign and nothing else, in the range of its type. ("010" is ten, not
// eight; "0x3", "+3", " 3" and a number past the type's range are refused.)

#include <charconv>
#include <string_view>
#include <type_traits>

namespace velm4::front {

template <class T>
  requires std::is_integral_v<T>
bool whole_number(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace velm4::front
