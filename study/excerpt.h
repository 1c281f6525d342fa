#pragma once

// Text of the user's (a field of a file, a value typed) as a message quotes
// it: on one line and readable whatever the bytes, control characters, DEL
// and bytes that are no valid UTF-8 as \xHH, at most EXCERPT_BYTES bytes of
// the text (then "..."). A megabyte field or a terminal's escapes do not go
// into a message as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace velm4::detail {

inline constexpr size_t EXCERPT_BYTES = 40;
std::string excerpt(std::string_view text);
// The same in double quotes.
std::string quoted_excerpt(std::string_view text);

}  // namespace velm4::detail
