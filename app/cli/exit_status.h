#pragma once

// The two ways a command fails, as the user reads them on standard error:
// a usage error (status 2, with the hint to --help) and a data or output
// failure (status 1).

#include <cstdio>
#include <string>

#include "app/cli/output.h"

namespace velm4::cli {

inline int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "velm4 %s: %s\nRun with --help for more information.\n", command, message.c_str());
  return 2;
}

// A failure is the command's last word: a signal that follows (mpirun
// stopping the other ranks of a job) adds no line of its own.
inline int failure(const char* command, const std::string& message) {
  clear_interrupt_note();
  std::fprintf(stderr, "velm4 %s: %s\n", command, message.c_str());
  return 1;
}

}  // namespace velm4::cli
