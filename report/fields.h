#pragma once

#include <cstdint>

// The three fields of an output record. Each renderer writes exactly its
// width of characters at out (no terminator) and never fails: values that do
// not fit a fixed-point field show as asterisks.
//
// Decimal digits always come from the exact binary value of the float,
// rounded once to the required number of digits, to nearest with ties to
// even; the renderers only arrange those digits, signs and blanks.

namespace velm4 {

inline constexpr int32_t INT_FIELD_WIDTH = 12;   // integer field of a free-form record
inline constexpr int32_t REAL_FIELD_WIDTH = 15;  // general real field of a free-form record
inline constexpr int32_t FIX_FIELD_WIDTH = 10;   // fixed-point field (6 decimals) of PAIRFMT

// Decimal digits right-justified, '-' directly before a negative value's
// first digit. Every 32-bit value leaves at least one leading blank.
void int_field(int32_t value, char* out);

// Seven significant digits in fixed-point form (7 - n decimals, n digits
// before the point, then 4 blanks) when 0.1 <= r < 1e7 for the value rounded
// to 7 digits; otherwise 8 significant digits as d.dddddddE+XX. Zero of
// either sign is 0.0000000E+00; NaN and the infinities are spelled out.
void real_field(float value, char* out);

// Six decimals, right-justified; 0.000000 without sign when the value rounds
// to zero; 10 asterisks when the text would need more than 10 characters.
void fix_field(float value, char* out);

}  // namespace velm4
