#pragma once

// What `velm4 study` writes besides the report: the CSV line of a
// replication, the JSON document and the human summary of a study.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velm4/study.h"

namespace velm4::cli {

// The CSV's header: rep,seed,q,qxx,qyy,qxy,sigma,s, then p_perm with
// permutations, block with --block auto and bandwidth with a bandwidth rule
// (each replication's own).
std::string csv_header(const Design& d);
// The thresholds of the rejection counts, as their JSON keys.
inline constexpr double THRESHOLDS[] = {1.645, 2.326, 3.0};
inline constexpr const char* THRESHOLD_KEYS[] = {"1.645", "2.326", "3"};
inline constexpr double QUANTILES[] = {0.01, 0.05, 0.5, 0.95, 0.99};
inline constexpr const char* QUANTILE_KEYS[] = {"0.01", "0.05", "0.5", "0.95", "0.99"};

// The shortest decimal that reads back to the same float (double).
std::string shortest_double(double v);
std::string shortest(float v);

// One CSV line (LF ended) of a replication, with the columns of
// csv_header(d).
std::string csv_line(const Replication& r, const Design& d);

// What a study leaves for the JSON and the summary: the summary, and S of
// every replication.
struct StudyResults {
  Summary summary;
  std::vector<float> s;
  int64_t exceed[3] = {0, 0, 0};  // S strictly above each threshold
  std::vector<double> p_perm;     // each replication's permutation p-value, if any
  int64_t perm_reject[2] = {0, 0};  // p_perm <= 0.05 and <= 0.01
};
StudyResults results_of(const Summary& summary, std::vector<float> s, std::vector<double> p_perm = {});

// Keys in the order written here.
nlohmann::ordered_json study_json(const Design& d, const StudyResults& r);
std::string summary_text(const Design& d, const StudyResults& r);

}  // namespace velm4::cli
