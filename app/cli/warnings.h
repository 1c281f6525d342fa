#pragma once

// The library's warnings as the commands show them: one line each on
// standard error (whatever --quiet says) and an array in the JSON.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "velm4/warning.h"

namespace velm4::cli {

inline void print_warnings(const char* command, const std::vector<Warning>& warnings) {
  for (const Warning& w : warnings) std::fprintf(stderr, "velm4 %s: warning: %s\n", command, w.message.c_str());
}

inline nlohmann::ordered_json warnings_json(const std::vector<Warning>& warnings) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const Warning& w : warnings) a.push_back({{"code", w.code}, {"message", w.message}});
  return a;
}

}  // namespace velm4::cli
