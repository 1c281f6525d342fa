#include "app/cli/table_text.h"

#include <charconv>

namespace velm4::cli {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Occurrences of c outside quoted fields.
size_t count_outside_quotes(std::string_view line, char c) {
  size_t n = 0;
  bool quoted = false;
  for (const char ch : line) {
    if (ch == '"') quoted = !quoted;
    else if (!quoted && ch == c) ++n;
  }
  return n;
}

}  // namespace

std::string trim_blanks(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

Fields split_fields(std::string_view line, char sep) {
  Fields out;
  size_t i = 0;
  const size_t n = line.size();
  // With a tab as separator a space is part of no separator, but still
  // trimmed around a field.
  auto skip_blanks = [&] {
    while (i < n && is_blank(line[i]) && line[i] != sep) ++i;
  };
  for (;;) {
    if (sep == BLANKS) {
      while (i < n && is_blank(line[i])) ++i;
      if (i == n) break;
    } else {
      skip_blanks();
    }
    std::string field;
    if (i < n && line[i] == '"') {
      ++i;
      for (;;) {
        if (i == n) {
          out.error = "a quoted field is not closed on its line";
          return out;
        }
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      skip_blanks();
      const bool at_end = i == n || (sep == BLANKS ? is_blank(line[i]) : line[i] == sep);
      if (!at_end) {
        out.error = "text after the closing quote of a field";
        return out;
      }
    } else {
      const size_t start = i;
      while (i < n && (sep == BLANKS ? !is_blank(line[i]) : line[i] != sep)) ++i;
      field = trim_blanks(line.substr(start, i - start));
    }
    out.fields.push_back(std::move(field));
    if (sep == BLANKS) continue;
    if (i == n) break;
    ++i;  // the separator; a line ending in one has an empty last field
  }
  return out;
}

char detect_separator(std::string_view first, std::string_view second, char decimal) {
  for (const char c : {';', '\t', ','}) {
    if (c == ',' && decimal == ',') continue;
    if (count_outside_quotes(first, c) > 0 || count_outside_quotes(second, c) > 0) return c;
  }
  return BLANKS;
}

bool begins_like_number(std::string_view f) {
  if (f.empty()) return false;
  const char c = f[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::optional<Number> parse_number(std::string_view field, char decimal, bool in_float) {
  std::string text(field);
  if (decimal == ',') {
    // With decimal commas a point is no part of a number (it would be a
    // thousands separator, which is refused rather than guessed).
    if (text.find('.') != std::string::npos) return std::nullopt;
    for (char& c : text) {
      if (c == ',') c = '.';
    }
  }
  // One sign at most: from_chars takes a '-' but no '+', so a '+' is
  // skipped here, and what follows it must be no sign ("+-1" is no number).
  const bool plus = !text.empty() && text[0] == '+';
  const char* b = text.data() + (plus ? 1 : 0);
  const char* e = text.data() + text.size();
  if (b == e || *b == '+' || (plus && *b == '-')) return std::nullopt;
  Number num;
  std::from_chars_result r;
  if (in_float) {
    float f = 0;
    r = std::from_chars(b, e, f);
    num.value = f;
  } else {
    r = std::from_chars(b, e, num.value);
  }
  if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return std::nullopt;
  num.out_of_range = r.ec == std::errc::result_out_of_range;
  return num;
}

bool reads_as_decimal_comma(std::string_view line) {
  const std::string t = trim_blanks(line);
  if (count_outside_quotes(t, ',') != 1 || t.find('"') != std::string::npos) return false;
  const size_t comma = t.find(',');
  if (comma == 0 || comma + 1 == t.size() || is_blank(t[comma - 1]) || is_blank(t[comma + 1])) return false;
  const std::optional<Number> n = parse_number(t, ',', false);
  return n.has_value() && !n->out_of_range;
}

}  // namespace velm4::cli
