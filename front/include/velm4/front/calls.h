#pragma once

// A test, a study and a grid as a binding runs them, in one call each:
// the options as the keys language types them, the design they make and
// its checks, the run and its JSON document. A binding only moves values
// in (its arrays, its options) and out (the document, the columns, an
// error for its own exception); every number and message is the front's
// or the library's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velm4/front/study_keys.h"
#include "velm4/study.h"

namespace velm4::front {

// A series as a binding hands it over: a copy of its values (the call
// rounds them to single precision for the classic arithmetic), its name in
// messages and documents, and the index its first value has where the
// caller counts (NumPy 0 plus the missing values left out before it, R 1).
struct SeriesArg {
  std::vector<double> values;
  std::string name;
  int64_t first = 0;
};

// "" or the message about the first level that is not between 0 and 1.
std::string alphas_error(const std::vector<double>& alphas);

// The test of x against y: the JSON document (with its warnings), or error
// "" and the message of the first bad option, value, length or failure.
// missing names a missing value in messages ("NaN", "NA"). interrupted()
// is asked from the calling thread between tiles and relabellings (at most
// every 100 ms); a true answer stops the test, which then says interrupted.
struct TestCall {
  nlohmann::ordered_json json;
  bool interrupted = false;
  std::string error;
};
TestCall test_call(const KeyValues& options, SeriesArg x, SeriesArg y, int threads, const std::string& missing,
                   const std::function<bool()>& interrupted = {});

// One study: its design, every replication (for the columns of its CSV,
// csv_columns) and the JSON document. interrupted() is asked from the
// calling thread between replications (at most every 100 ms); a true
// answer stops the study, which then says interrupted.
struct StudyCall {
  Design design;
  std::vector<Replication> reps;
  nlohmann::ordered_json json;
  bool interrupted = false;
  std::string error;
};
StudyCall study_call(const KeyValues& options, const std::vector<double>& alphas, int threads,
                     const std::function<bool()>& interrupted);

// A grid: every design (common's values under each design's own, merged)
// checked before the first runs, then each one's study; the grid's columns
// and each design's row of values in them, and the warnings of each design
// (numbered from 1). A message names its design ("design 2: ...").
struct GridWarning {
  size_t design;
  std::string code, message;
};
struct GridCall {
  std::vector<std::string> columns;
  std::vector<nlohmann::ordered_json> rows;
  std::vector<GridWarning> warnings;
  bool interrupted = false;
  std::string error;
};
GridCall grid_call(const std::vector<KeyValues>& designs, const KeyValues& common, const std::vector<double>& alphas,
                   int threads, const std::function<bool()>& interrupted);

}  // namespace velm4::front
