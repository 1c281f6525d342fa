#pragma once

// A series from a file or standard input for `velm4 test`: a single column
// of numbers, or one column of a table with a header line.

#include <string>
#include <vector>

#include "velm4/error.h"

namespace velm4::cli {

struct Series {
  std::string name;            // as the user gave it (FILE or FILE:COLUMN)
  std::vector<double> values;  // correctly rounded to float first when in_float
};

// Reads a source ("FILE", "FILE:COLUMN", "-" or "-:COLUMN"). Numbers are read
// with the standard library's correctly rounded conversion, to float when
// in_float (then held exactly as doubles). Errors name the file, the line
// and the token; a table without a column, or an unknown column, is a usage
// error (status 2), everything else status 1.
Result<Series> read_series(const std::string& source, bool in_float);

}  // namespace velm4::cli
