#pragma once

// The two ways a command fails, as the user reads them on standard error:
// a usage error (status 2, with the hint to --help) and a data or output
// failure (status 1).

#include <cstdio>
#include <string>

namespace velm4::cli {

inline int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "velm4 %s: %s\nRun with --help for more information.\n", command, message.c_str());
  return 2;
}

inline int failure(const char* command, const std::string& message) {
  std::fprintf(stderr, "velm4 %s: %s\n", command, message.c_str());
  return 1;
}

}  // namespace velm4::cli
