#pragma once

// The text of a table as spreadsheets, R and pandas write it: fields
// separated by a comma, a semicolon, a tab or runs of blanks, quoted as
// RFC 4180 says (a quoted field may hold the separator, and "" stands for
// one quote), numbers with a decimal point or a decimal comma.

#include <optional>
#include <string>
#include <string_view>

#include "study/excerpt.h"
#include <vector>

namespace velm4::cli {

// ' ' stands for runs of blanks (spaces and tabs).
inline constexpr char BLANKS = ' ';

// The fields of one line, unquoted and trimmed of blanks, or a message
// saying what is wrong with its quotes.
struct Fields {
  std::vector<std::string> fields;
  std::string error;
};
Fields split_fields(std::string_view line, char sep);

// The separator of a table from its first two lines: a semicolon, a tab or
// a comma (in that order of preference) when one appears outside quotes,
// otherwise blanks. A comma is never the separator with decimal commas.
char detect_separator(std::string_view first, std::string_view second, char decimal);

// Whether a field begins like a number (a digit, a sign or a point).
bool begins_like_number(std::string_view field);

// The number a field holds (an optional sign, digits with the decimal
// point or comma, an exponent; also inf and nan, which the caller
// refuses), or nothing. in_float: rounded once, to single precision.
struct Number {
  double value = 0;
  bool out_of_range = false;  // too large or too small for the precision
};
std::optional<Number> parse_number(std::string_view field, char decimal, bool in_float);

// A line that reads as one number with a decimal comma and as two fields
// separated by a comma alike ("0,5").
bool reads_as_decimal_comma(std::string_view line);

std::string trim_blanks(std::string_view s);

// A field of the input as a message quotes it (study/excerpt.h).
using detail::EXCERPT_BYTES;
using detail::excerpt;
using detail::quoted_excerpt;

}  // namespace velm4::cli
