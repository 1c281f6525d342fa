#include "app/cli/series_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/cli/table_text.h"

namespace velm4::cli {
namespace {

Error data_error(std::string message) { return Error{ErrorKind::input, std::move(message), {}, 1}; }
Error usage_error(std::string message) { return Error{ErrorKind::input, std::move(message), {}, 2}; }

// The whole text of a file, or of standard input, through read(2) so that
// a closed or unreadable standard input reports the system's reason.
Result<std::string> read_all(const std::string& path, const std::string& shown) {
  int fd = 0;
  if (!is_standard_input(path)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data_error(shown + ": cannot read: " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return data_error(shown + ": is a folder");
    }
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
      // No text file holds a NUL byte: what was read names the place
      // (/dev/zero would otherwise be read without end).
      if (std::memchr(buf, 0, size_t(n)) != nullptr) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      if (fd != 0) ::close(fd);
      return data_error(shown + ": cannot read: " + std::strerror(err));
    }
  }
  if (fd != 0) ::close(fd);
  return text;
}

bool is_missing(const std::string& f) { return f.empty() || f == "NA"; }

// "1, x" or "1 (no name), x": the columns of a table as a message lists them.
// The columns as a message lists them: as many as LISTED_CHARS take, each
// by its name as it is when that reads plainly, else as a quoted excerpt
// (a header field may hold a terminal's escapes or a megabyte).
constexpr size_t LISTED_CHARS = 160;
std::string column_list(const std::vector<std::string>& header, size_t width) {
  std::string names;
  size_t i = 0;
  for (; i < width && names.size() < LISTED_CHARS; ++i) {
    names += i ? ", " : "";
    if (header.empty()) {
      names += std::to_string(i + 1);
    } else if (header[i].empty()) {
      names += std::to_string(i + 1) + " (no name)";
    } else {
      const bool plain = excerpt(header[i]) == header[i] && header[i].find_first_of(",\"") == std::string::npos;
      names += plain ? header[i] : quoted_excerpt(header[i]);
    }
  }
  if (i < width) names += ", ... (" + std::to_string(width) + " columns)";
  return names;
}

struct Line {
  int64_t number;
  std::string_view text;  // trimmed; empty for a blank line
};

}  // namespace

bool is_standard_input(const std::string& path) {
  return path == "-" || path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

std::pair<std::string, std::string> split_source(const std::string& source) {
  if (const size_t colon = source.rfind(':'); colon != std::string::npos && colon > 0) {
    const std::string before = source.substr(0, colon);
    struct stat st;
    if (is_standard_input(before) || ::stat(before.c_str(), &st) == 0) return {before, source.substr(colon + 1)};
  }
  return {source, ""};
}

Result<Series> read_series(const std::string& source, const ReadOptions& o) {
  const auto [path, column] = split_source(source);
  Series s;
  s.name = source;
  s.shown = is_standard_input(path) ? "standard input" : path;
  const std::string& shown = s.shown;
  Result<std::string> all = read_all(path, shown);
  if (!all) return std::move(all).error();
  std::string_view text = *all;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    return data_error(shown + ": is UTF-16 text; save it as UTF-8 or plain text");
  }

  // The lines that hold something, with the blank ones kept in place (they
  // may mark a gap in time); comment lines are left out.
  std::vector<Line> lines;
  int64_t number = 0;
  // Lines end in LF (or CR LF); a file without any LF but with CRs has the
  // classic Mac line endings that old spreadsheets still write.
  const char eol = text.find('\n') == std::string_view::npos && text.find('\r') != std::string_view::npos ? '\r' : '\n';
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(eol, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (raw.find('\0') != std::string_view::npos) {
      return data_error(shown + ":" + std::to_string(number) + ": holds a NUL byte: not a text file");
    }
    size_t a = 0, b = raw.size();
    while (a < b && (raw[a] == ' ' || raw[a] == '\t' || raw[a] == '\r')) ++a;
    while (b > a && (raw[b - 1] == ' ' || raw[b - 1] == '\t' || raw[b - 1] == '\r')) --b;
    raw = raw.substr(a, b - a);
    if (!raw.empty() && raw[0] == '#') continue;
    if (raw.empty() && lines.empty()) continue;  // blank lines before the first line of content
    lines.push_back({number, raw});
  }
  while (!lines.empty() && lines.back().text.empty()) lines.pop_back();  // blank lines at the end
  if (lines.empty()) return data_error(shown + ": holds no values");

  // The separator, from the first line and the first line after it.
  const std::string_view second = [&] {
    for (size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i].text.empty()) return lines[i].text;
    }
    return std::string_view{};
  }();
  const char sep = o.sep != 0 ? o.sep : detect_separator(lines[0].text, second, o.decimal);
  auto fields_at = [&](const Line& line) -> Result<std::vector<std::string>> {
    Fields f = split_fields(line.text, sep);
    if (!f.error.empty()) return data_error(shown + ":" + std::to_string(line.number) + ": " + f.error);
    return std::move(f.fields);
  };

  // A header when no field of the first line reads as a number or begins
  // like one, and one of them is a name (not a missing value).
  Result<std::vector<std::string>> first = fields_at(lines[0]);
  if (!first) return std::move(first).error();
  bool has_name = false, numeric = false;
  for (const std::string& f : *first) {
    numeric |= begins_like_number(f) || parse_number(f, o.decimal, false).has_value();
    has_name |= !is_missing(f);
  }
  std::vector<std::string> header;
  size_t body = 0;  // the index of the first line of data
  if (has_name && !numeric) {
    header = *first;
    s.header = true;
    s.header_line = lines[0].number;
    body = 1;
    while (body < lines.size() && lines[body].text.empty()) ++body;
  }

  // Numbers with decimal commas and a headerless table of two columns read
  // the same ("0,5"): the user says which.
  if (!s.header && o.sep == 0 && sep == ',' && o.decimal == '.') {
    bool every = true;
    for (size_t i = body; i < lines.size() && every; ++i) {
      every = lines[i].text.empty() || reads_as_decimal_comma(lines[i].text);
    }
    if (every) {
      return usage_error(shown + ": its lines read both as numbers with decimal commas and as two columns (" +
                         quoted_excerpt(lines[0].text) + "); say which with --decimal , or --sep ,");
    }
  }

  size_t width = header.size();
  std::optional<Result<std::vector<std::string>>> first_data;
  if (body < lines.size()) {
    first_data = fields_at(lines[body]);
    if (!*first_data) return std::move(*first_data).error();
  }
  const bool decimal_comma_like = first_data && o.decimal == '.' && sep == ',' && reads_as_decimal_comma(lines[body].text);
  if (s.header && first_data && (*first_data)->size() == header.size() + 1 && !decimal_comma_like) {
    // R's write.table names no column for the row names.
    header.insert(header.begin(), std::string());
    width = header.size();
  }
  if (!s.header) width = first_data ? (*first_data)->size() : 1;
  s.columns = int64_t(width);

  size_t pick = 0;
  if (column.empty()) {
    if (width > 1) {
      return usage_error(shown + " is a table with the columns " + column_list(header, width) + "; name one as " +
                         (path == "-" ? std::string("-") : path) + ":COLUMN");
    }
  } else {
    std::vector<size_t> named;
    for (size_t i = 0; i < header.size(); ++i) {
      if (!header[i].empty() && header[i] == column) named.push_back(i);
    }
    size_t by_number = 0;
    const auto r = std::from_chars(column.data(), column.data() + column.size(), by_number);
    if (named.size() > 1) {
      return usage_error(shown + " has " + std::to_string(named.size()) + " columns named '" + excerpt(column) +
                         "' (columns " + std::to_string(named[0] + 1) + " and " + std::to_string(named[1] + 1) +
                         "); name the one you mean by its number");
    }
    if (named.size() == 1) {
      pick = named[0];
    } else if (r.ec == std::errc() && r.ptr == column.data() + column.size() && by_number >= 1 &&
               by_number <= width) {
      pick = by_number - 1;
    } else {
      return usage_error(shown + " has no column '" + excerpt(column) + "' (its columns: " + column_list(header, width) + ")");
    }
  }
  s.column = int64_t(pick) + 1;
  if (s.header) s.column_name = header[pick];

  // The values, with the missing ones (blank lines, empty fields, NA) kept
  // in place until it is known whether they lie inside the series.
  struct Gap {
    int64_t line;
    std::string what;
  };
  std::vector<Gap> pending;  // missing values since the last value
  for (size_t i = body; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::string where = shown + ":" + std::to_string(line.number) + ": ";
    if (line.text.empty()) {
      pending.push_back({line.number, "a blank line inside the series (a gap in time?)"});
      continue;
    }
    Result<std::vector<std::string>> f = i == body && first_data ? std::move(*first_data) : fields_at(line);
    if (!f) return std::move(f).error();
    if (f->size() != width) {
      std::string hint;
      if (o.decimal == '.' && sep == ',' && reads_as_decimal_comma(line.text)) {
        hint = " (decimal commas? use --decimal ,)";
      }
      return data_error(where + "has " + std::to_string(f->size()) + " fields, the " +
                        (s.header ? "header " : "first line ") + std::to_string(width) + hint);
    }
    const std::string& t = (*f)[pick];
    if (is_missing(t)) {
      pending.push_back({line.number, std::string("a missing value") + (t.empty() ? "" : " (NA)") + " inside the series"});
      continue;
    }
    const std::optional<Number> n = parse_number(t, o.decimal, o.in_float);
    if (!n) {
      std::string hint;
      if (o.decimal == '.' && parse_number(t, ',', false).has_value()) hint = " (decimal commas? use --decimal ,)";
      return data_error(where + quoted_excerpt(t) + " is not a number" + hint);
    }
    if (n->out_of_range) {
      return data_error(where + quoted_excerpt(t) + " is out of the range of " +
                        (o.in_float ? "single precision (the classic arithmetic); --arithmetic double reads it"
                                    : "double precision"));
    }
    if (!std::isfinite(n->value)) return data_error(where + quoted_excerpt(t) + " is not a finite number");
    if (!pending.empty() && !s.values.empty()) {
      // Missing values between two values: a gap inside the series.
      if (!o.skip_blank) return data_error(shown + ":" + std::to_string(pending[0].line) + ": " + pending[0].what +
                                           "; --skip-blank reads past it");
      s.skipped += int64_t(pending.size());
    }
    pending.clear();
    if (s.values.empty()) s.first_line = line.number;
    s.last_line = line.number;
    s.values.push_back(n->value);
    s.lines.push_back(line.number);
  }
  if (s.values.empty()) return data_error(shown + ": holds no values" + (s.header ? " below its header" : ""));
  return s;
}

}  // namespace velm4::cli
