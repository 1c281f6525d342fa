#include "app/cli/series_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velm4::cli {
namespace {

Error data_error(std::string message) { return Error{ErrorKind::input, std::move(message), {}, 1}; }
Error usage_error(std::string message) { return Error{ErrorKind::input, std::move(message), {}, 2}; }

std::string trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// The fields of a line: comma-separated when it holds a comma, otherwise
// separated by runs of blanks.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  if (line.find(',') != std::string::npos) {
    size_t start = 0;
    for (;;) {
      const size_t comma = line.find(',', start);
      out.push_back(trim(std::string_view(line).substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
  }
  return out;
}

bool is_number(const std::string& t) {
  double v;
  const char* b = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
  const auto r = std::from_chars(b, t.data() + t.size(), v);
  return !t.empty() && r.ec != std::errc::invalid_argument && r.ptr == t.data() + t.size();
}

}  // namespace

Result<Series> read_series(const std::string& source, bool in_float) {
  // FILE:COLUMN when the part before the last colon names a file (or is -).
  std::string path = source, column;
  if (const size_t colon = source.rfind(':'); colon != std::string::npos && colon > 0) {
    const std::string before = source.substr(0, colon);
    struct stat st;
    if (before == "-" || ::stat(before.c_str(), &st) == 0) {
      path = before;
      column = source.substr(colon + 1);
    }
  }
  const std::string shown = path == "-" ? "standard input" : path;
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return data_error(shown + ": is a folder");
    file.open(path, std::ios::binary);
    if (!file) return data_error(shown + ": cannot read: " + std::strerror(errno));
    in = &file;
  }

  struct Line {
    int64_t number;
    std::vector<std::string> fields;
  };
  std::vector<Line> lines;
  std::string text;
  for (int64_t n = 1; std::getline(*in, text); ++n) {
    const std::string t = trim(text);
    if (t.empty() || t[0] == '#') continue;
    lines.push_back({n, fields_of(t)});
  }
  if (in->bad()) return data_error(shown + ": cannot read: " + std::strerror(errno));
  if (lines.empty()) return data_error(shown + ": holds no values");

  // A header when the first line holds a field that is no number.
  std::vector<std::string> header;
  bool has_header = false;
  for (const std::string& f : lines[0].fields) has_header |= !is_number(f) && f != "NA" && !f.empty();
  if (has_header) {
    header = lines[0].fields;
    lines.erase(lines.begin());
  }
  const size_t width = has_header ? header.size() : lines.empty() ? 1 : lines[0].fields.size();
  size_t pick = 0;
  if (column.empty()) {
    if (width > 1) {
      std::string names;
      for (size_t i = 0; i < width; ++i) {
        names += (i ? ", " : "") + (has_header ? header[i] : std::to_string(i + 1));
      }
      return usage_error(shown + " is a table with the columns " + names + "; name one as " + path + ":COLUMN");
    }
  } else {
    size_t by_name = header.size();
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == column) by_name = i;
    }
    size_t by_number = 0;
    const auto r = std::from_chars(column.data(), column.data() + column.size(), by_number);
    if (by_name < header.size()) {
      pick = by_name;
    } else if (r.ec == std::errc() && r.ptr == column.data() + column.size() && by_number >= 1 &&
               by_number <= width) {
      pick = by_number - 1;
    } else {
      std::string names;
      for (size_t i = 0; i < width; ++i) names += (i ? ", " : "") + (has_header ? header[i] : std::to_string(i + 1));
      return usage_error(shown + " has no column '" + column + "' (its columns: " + names + ")");
    }
  }

  Series s;
  s.name = source;
  for (const Line& line : lines) {
    const std::string where = shown + ":" + std::to_string(line.number) + ": ";
    if (line.fields.size() != width) {
      return data_error(where + "has " + std::to_string(line.fields.size()) + " fields, the first line " +
                        std::to_string(width));
    }
    const std::string& t = line.fields[pick];
    if (t.empty() || t == "NA") return data_error(where + "a missing value" + (t.empty() ? "" : " (NA)"));
    const char* b = t.data() + (t[0] == '+' ? 1 : 0);
    const char* e = t.data() + t.size();
    double v = 0;
    std::from_chars_result r;
    if (in_float) {
      float f = 0;
      r = std::from_chars(b, e, f);
      v = f;
    } else {
      r = std::from_chars(b, e, v);
    }
    if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
      return data_error(where + "\"" + t + "\" is not a number");
    }
    if (r.ec == std::errc::result_out_of_range) {
      return data_error(where + "\"" + t + "\" is out of the range of " + (in_float ? "single" : "double") +
                        " precision");
    }
    if (!std::isfinite(v)) return data_error(where + "\"" + t + "\" is not a finite number");
    s.values.push_back(v);
  }
  if (s.values.empty()) return data_error(shown + ": holds no values");
  return s;
}

}  // namespace velm4::cli
