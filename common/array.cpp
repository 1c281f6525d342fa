/*
 * Formats an out-of-bounds report in a stack buffer, writes it to standard error and stops the run
 * with STATUS_BOUNDS.
 */
#include "common/array.h"

#include <charconv>

#include "common/stop.h"

namespace {
// Appends the decimal digits of v; 12 characters hold any 32-bit value.
char* putint(char* p, int32_t v) { return std::to_chars(p, p + 12, v).ptr; }
}  // namespace

void BOUNDSFAIL(const char* name, int32_t index, int32_t lo, int32_t hi) {
  char line[160];
  char* p = line;
  auto put = [&p](std::string_view s) {
    for (char c : s) *p++ = c;
  };
  put("velm4: array bounds exceeded: index ");
  p = putint(p, index);
  put(" of ");
  // Cutting the name keeps the longest line at 133 characters: 68 of fixed text, 32 of name and
  // three integers of up to 11.
  put(std::string_view(name).substr(0, 32));
  put(" is outside its bounds ");
  p = putint(p, lo);
  put(" to ");
  p = putint(p, hi);
  put("\n");
  ERRTEXT(std::string_view(line, static_cast<size_t>(p - line)));
  FATALSTOP(STATUS_BOUNDS);
}
