/*
 * Walks a capped prefix of the text by UTF-8 sequence, copying a valid one whole and escaping a
 * refused byte alone before trying the next.
 */
#include "study/excerpt.h"

namespace velm4::detail {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when none starts there.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // 0xC0 and 0xC1 could only begin overlong forms; the size test keeps the loop below inside s.
  if (n == 0 || (n == 2 && b < 0xC2) || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string excerpt(std::string_view text) {
  std::string out;
  // The cut may split a character: after 39 ASCII bytes, C3 A9 leaves a lone C3, written as \xc3.
  const std::string_view shown = text.substr(0, EXCERPT_BYTES);
  for (size_t i = 0; i < shown.size();) {
    const auto b = static_cast<unsigned char>(shown[i]);
    const size_t n = utf8_length(shown, i);
    if (n == 0 || b < 0x20 || b == 0x7F) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
      ++i;
    } else {
      out.append(shown.substr(i, n));
      i += n;
    }
  }
  // Compares input bytes, not out, which escapes of four characters each can make longer than the
  // cap.
  if (text.size() > shown.size()) out += "...";
  return out;
}

std::string quoted_excerpt(std::string_view text) {
  std::string out(1, '"');
  out += excerpt(text);
  out += '"';
  return out;
}

}  // namespace velm4::detail
