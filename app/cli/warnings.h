#pragma once

// The library's warnings as the commands show them: one line each on
// standard error (whatever --quiet says) and an array in the JSON.

#include <cstdio>
#include <vector>

#include "app/cli/front.h"
#include "velm4/front/warnings.h"

namespace velm4::cli {

inline void print_warnings(const char* command, const std::vector<Warning>& warnings) {
  for (const Warning& w : warnings) std::fprintf(stderr, "velm4 %s: warning: %s\n", command, w.message.c_str());
}

}  // namespace velm4::cli
