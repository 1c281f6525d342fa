#pragma once

// A series from a file or standard input for `velm4 test`: a single column
// of numbers, or one column of a table (with or without a header line), as
// spreadsheets, R and pandas export them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velm4/error.h"

namespace velm4::cli {

struct ReadOptions {
  char sep = 0;          // 0: detected; ',', ';', '\t' or ' ' (runs of blanks)
  char decimal = '.';    // '.' or ','
  bool skip_blank = false;  // read past blank lines and missing values inside the series
  bool in_float = false;    // numbers rounded once, to single precision
};

struct Series {
  std::string name;    // as the user gave it (FILE, FILE:COLUMN, - or -:COLUMN)
  std::string shown;   // the file as messages name it ("standard input" for -)
  bool header = false;       // the first line named the columns
  int64_t header_line = 0;
  int64_t columns = 1;       // fields per line
  int64_t column = 1;        // the column read, from 1
  std::string column_name;   // its name in the header ("" without one)
  int64_t first_line = 0, last_line = 0;  // of the first and the last value
  int64_t skipped = 0;       // blank lines and missing values read past
  std::vector<double> values;
  std::vector<int64_t> lines;  // the line of each value
};

// Whether a path is standard input: -, /dev/stdin, /dev/fd/0 or
// /proc/self/fd/0.
bool is_standard_input(const std::string& path);

// A source split into its file and its column ("" when it names none):
// FILE:COLUMN when the part before the last colon is standard input or an
// existing file.
std::pair<std::string, std::string> split_source(const std::string& source);

// Reads a source. Numbers are read with the standard library's correctly
// rounded conversion. Errors name the file, the line and the token; what
// an option must settle (a table without a column, an unknown column, a
// file that reads both as decimal commas and as a table) is a usage error
// (status 2), everything else status 1.
Result<Series> read_series(const std::string& source, const ReadOptions& options);

}  // namespace velm4::cli
