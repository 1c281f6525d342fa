#include "report/fields.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <system_error>

namespace velm4 {
namespace {

// Room for any float in fixed form with 6 decimals (the largest finite value
// has 39 integer digits) and for either scientific form.
constexpr size_t DIGIT_BUF = 64;

// Copies text into a field of width characters, right-justified, blanks on
// the left. The caller guarantees that the text fits.
void right_justify(std::string_view text, char* out, size_t width) {
  const size_t pad = width - text.size();
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text.data(), text.size());
}

// Copies text into a field, left-justified, blanks on the right.
void left_justify(std::string_view text, char* out, size_t width) {
  std::memcpy(out, text.data(), text.size());
  std::memset(out + text.size(), ' ', width - text.size());
}

// |value| widened to double (exact) and rounded to precision digits after
// the first significant one: "d.ddd...e+XX". Returns the text.
std::string_view scientific(float value, int precision, char* buf) {
  const double a = std::fabs(static_cast<double>(value));
  const std::to_chars_result res =
      std::to_chars(buf, buf + DIGIT_BUF, a, std::chars_format::scientific, precision);
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

// Decimal exponent of a scientific text from scientific ("...e-05" -> -5).
int32_t exponent_of(std::string_view sci) {
  const size_t e = sci.find('e');
  int32_t x = 0;
  for (size_t i = e + 2; i < sci.size(); ++i) x = x * 10 + (sci[i] - '0');
  return sci[e + 1] == '-' ? -x : x;
}

}  // namespace

void int_field(int32_t value, char* out) {
  char buf[16];
  const std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, value);
  right_justify(std::string_view(buf, static_cast<size_t>(res.ptr - buf)), out, INT_FIELD_WIDTH);
}

void real_field(float value, char* out) {
  constexpr size_t W = static_cast<size_t>(REAL_FIELD_WIDTH);
  if (std::isnan(value)) return left_justify(" NaN", out, W);
  if (std::isinf(value)) return left_justify(value > 0.0f ? " Infinity" : " -Infinity", out, W);
  if (value == 0.0f) return right_justify("0.0000000E+00", out, W);  // no sign for -0.0
  const bool negative = std::signbit(value);

  // The form is chosen on r, |value| rounded to 7 significant digits; its
  // exponent is read from the rounded digits, so a carry into a new decade
  // (9.9999996 -> 10.00000) counts where it lands.
  char sci[DIGIT_BUF];
  const std::string_view r = scientific(value, 6, sci);  // "d.dddddde+XX"
  const int32_t e = exponent_of(r);
  char text[16];
  size_t len = 0;
  if (negative) text[len++] = '-';
  if (e >= -1 && e <= 6) {
    // Fixed-point form: the 7 digits of r with the point after n = e + 1 of
    // them (n = 0 puts "0." in front); with n = 7 the point ends the number.
    const char digits[7] = {r[0], r[2], r[3], r[4], r[5], r[6], r[7]};
    const int32_t n = e + 1;
    if (n == 0) {
      text[len++] = '0';
      text[len++] = '.';
    }
    for (int32_t i = 0; i < 7; ++i) {
      text[len++] = digits[i];
      if (i + 1 == n) text[len++] = '.';
    }
    right_justify(std::string_view(text, len), out, 11);
    std::memset(out + 11, ' ', 4);
    return;
  }

  // Exponent form: rounded afresh to 8 significant digits, from the exact
  // value again (never from r). Floats need at most two exponent digits.
  const std::string_view s = scientific(value, 7, sci);  // "d.ddddddde+XX"
  for (char c : s) text[len++] = c == 'e' ? 'E' : c;
  right_justify(std::string_view(text, len), out, W);
}

void fix_field(float value, char* out) {
  constexpr size_t W = static_cast<size_t>(FIX_FIELD_WIDTH);
  if (std::isnan(value)) return left_justify(" NaN", out, W);
  if (std::isinf(value)) return left_justify(value > 0.0f ? " Infinity" : " -Infinity", out, W);

  char buf[DIGIT_BUF + 1];
  buf[0] = '-';
  const double a = std::fabs(static_cast<double>(value));
  const std::to_chars_result res =
      std::to_chars(buf + 1, buf + sizeof buf, a, std::chars_format::fixed, 6);
  std::string_view text(buf + 1, static_cast<size_t>(res.ptr - (buf + 1)));
  // A value that rounds to zero shows no sign, whatever its own sign.
  const bool zero = text.find_first_not_of("0.") == std::string_view::npos;
  if (std::signbit(value) && !zero) text = std::string_view(buf, text.size() + 1);
  if (text.size() > W) {
    std::memset(out, '*', W);
    return;
  }
  right_justify(text, out, W);
}
}  // namespace velm4
