#pragma once

// What `velm4 test` reports, for every caller of the test (the command
// line, Python): the JSON document of a result, the shortest series a
// design takes, and the messages of the test's failures.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "velm4/test.h"

namespace velm4::cli {

// The JSON of a result. x and y describe the series as the caller has
// them (a file's column, an array) and gain the summary of each.
nlohmann::ordered_json test_json(const TestResult& r, int64_t n1, int64_t n2, nlohmann::ordered_json x,
                                 nlohmann::ordered_json y);

// The fewest values a series needs for this design (the shortest block
// auto takes, the value the differences take), and the message for a
// series that has fewer; "" when it has enough.
int64_t needed_values(const Design& d);
std::string length_error(const Design& d, const std::string& name, int64_t n);

// A failed test as the user reads it (out_of_range errors still name
// their value: the caller knows where it came from).
std::string test_error_message(const Error& e);

}  // namespace velm4::cli
