#pragma once

// What `velm4 test` reports, for every caller of the test (the command
// line, Python): the JSON document of a result, the shortest series a
// design takes, and the messages of the test's failures.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <span>
#include <vector>

#include "velm4/front/study_keys.h"
#include "velm4/test.h"

namespace velm4::front {

// The JSON of a result. x and y describe the series as the caller has
// them (a file's column, an array) and gain the summary of each.
nlohmann::ordered_json test_json(const TestResult& r, int64_t n1, int64_t n2, nlohmann::ordered_json x,
                                 nlohmann::ordered_json y);

// The fewest values a series needs for this design (the shortest block
// auto takes, the value the differences take), and the message for a
// series that has fewer; "" when it has enough.
int64_t needed_values(const Design& d);
std::string length_error(const Design& d, const std::string& name, int64_t n);

// The design of a binding's options (key -> value as the command line
// types it, see study_keys.h), checked as the command line checks it: a
// test's against the shortest series it takes, a study's with its own
// rules. error is "" or the message of the first bad value or the broken
// rules, after where.
struct OptionsDesign {
  Design design;
  std::string error;
};
OptionsDesign design_of_options(const KeyValues& options, bool study, const std::string& where = "");

// A series handed over as numbers (a NumPy array, an R vector): "" or the
// message about the first value the test cannot take, at name[i] with i
// counted from first (0 or 1). A NaN is a missing value (missing names
// it: "NaN", "NA"); in the classic arithmetic every value is rounded to
// single precision, which must hold it.
std::string take_series(std::vector<double>& values, const std::string& name, bool classic, int64_t first,
                        const std::string& missing);
// The same check without a copy, for values the double arithmetic takes as
// they are.
std::string series_error(std::span<const double> values, const std::string& name, bool classic, int64_t first,
                         const std::string& missing);

// A failed test as the user reads it (out_of_range errors still name
// their value: the caller knows where it came from).
std::string test_error_message(const Error& e);

// A binding's question whether its user has interrupted (Ctrl-C), as a
// statistic asks it (Workspace::stop_requested): put to the interpreter at
// most every 100 ms, between them answered false at the cost of a clock
// reading. The statistic's own thread asks, so the question is asked there.
StopRequested now_and_then(std::function<bool()> interrupted);

}  // namespace velm4::front
