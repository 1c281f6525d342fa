#pragma once

// The library's warnings as every document shows them: an array of code
// and message.

#include <nlohmann/json.hpp>
#include <vector>

#include "velm4/warning.h"

namespace velm4::front {

inline nlohmann::ordered_json warnings_json(const std::vector<Warning>& warnings) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const Warning& w : warnings) a.push_back({{"code", w.code}, {"message", w.message}});
  return a;
}

}  // namespace velm4::front
