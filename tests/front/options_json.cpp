// The table of options and the warning codes as JSON, for the script that
// holds every copy of them to it (check_options.py).
#include <cstdio>

#include <nlohmann/json.hpp>

#include "velm4/front/options.h"
#include "velm4/warning.h"

int main() {
  nlohmann::ordered_json j;
  j["options"] = nlohmann::ordered_json::array();
  for (const velm4::front::OptionRow& o : velm4::front::OPTIONS) {
    auto text = [](const char* s) { return s == nullptr ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s); };
    j["options"].push_back({{"name", std::string(o.name)},
                            {"value", std::string(o.value)},
                            {"choices", std::string(o.choices)},
                            {"study_default", text(o.study_default)},
                            {"test_default", text(o.test_default)}});
  }
  j["warnings"] = nlohmann::ordered_json::array();
  for (const std::string_view c : velm4::WARNING_CODES) j["warnings"].push_back(std::string(c));
  std::puts(j.dump(2).c_str());
  return 0;
}
