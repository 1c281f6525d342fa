#pragma once

#include <string>
#include <string_view>

// Expected texts write each blank as '·' so that leading and trailing blanks
// can be counted on the page; blanks turns them back into blanks.
inline std::string blanks(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\u00B7") == 0) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}
