#pragma once

// What `velm4 study` writes besides the report: the CSV line of a
// replication, the JSON document and the human summary of a study.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velm4/study.h"

namespace velm4::front {

// The CSV's header: rep,seed,q,qxx,qyy,qxy,sigma,s, then p_perm with
// permutations, block with --block auto and bandwidth with a bandwidth rule
// (each replication's own).
std::string csv_header(const Design& d);
// The levels of the rejection rates (--alpha) and the thresholds of S they
// give the asymptotic test: z(1 - alpha) to three decimals (1.645 and 2.326
// for 0.05 and 0.01), and 3 always, the classic report's third count.
inline const std::vector<double> DEFAULT_ALPHAS = {0.05, 0.01};
double threshold_of(double alpha);
std::vector<double> thresholds_of(const std::vector<double>& alphas);
inline constexpr double QUANTILES[] = {0.01, 0.05, 0.5, 0.95, 0.99};
inline constexpr const char* QUANTILE_KEYS[] = {"0.01", "0.05", "0.5", "0.95", "0.99"};

// The shortest decimal that reads back to the same float (double).
std::string shortest_double(double v);
std::string shortest(float v);

// The columns of csv_header(d) over a whole study, for the bindings: each
// its name, what its values are (replication counts and block lengths,
// seeds, the classic arithmetic's floats, doubles) and the values.
struct Column {
  enum class Kind { count, seed, single, real };
  std::string name;
  Kind kind;
  std::vector<double> values;
};
std::vector<Column> csv_columns(const Design& d, const std::vector<Replication>& reps);

// One CSV line (LF ended) of a replication, with the columns of
// csv_header(d).
std::string csv_line(const Replication& r, const Design& d);

// What a study leaves for the JSON and the summary: the summary, S of
// every replication, and the rejections at each threshold and level.
struct StudyResults {
  Summary summary;
  std::vector<float> s;
  std::vector<double> thresholds;  // thresholds_of(alphas)
  std::vector<int64_t> exceed;     // S strictly above each threshold
  std::vector<double> alphas;
  std::vector<double> p_perm;        // each replication's permutation p-value, if any
  std::vector<int64_t> perm_reject;  // p_perm <= each alpha
};
StudyResults results_of(const Summary& summary, std::vector<float> s, std::vector<double> p_perm = {},
                        const std::vector<double>& alphas = DEFAULT_ALPHAS);

// A rate and its Monte Carlo standard error, sqrt(p (1 - p) / n).
struct Rate {
  double p, se;
};
Rate rate_of(int64_t count, int64_t n);

// The program's version (the project's, which --version prints), and what
// wrote a study's JSON ("program"): a grid resumes only the designs this
// version wrote. Every JSON document's "version" is VERSION.
inline constexpr const char* VERSION = VELM4_VERSION;
inline constexpr const char* PROGRAM = "velm4 " VELM4_VERSION;

// A study design's block and bandwidth as its summary and figure name
// them: the value, or the rule ("auto", "median").
std::string block_words(const Design& d);
std::string bandwidth_words(const Design& d);

// A whole study as a binding runs it: every replication kept, the JSON
// document, and interrupted() asked after each replication (at most every
// 100 ms) from the calling thread; a true answer stops the study (the
// result then says interrupted). error is "" or the study's message.
struct CollectedStudy {
  std::vector<Replication> reps;
  nlohmann::ordered_json json;
  bool interrupted = false;
  std::string error;
};
CollectedStudy collect_study(const Design& d, const std::vector<double>& alphas, int threads,
                             const std::function<bool()>& interrupted);

// The design as a grid file shows it, and the form a grid compares and
// lists its designs in.
nlohmann::ordered_json design_json(const Design& d);
// A design_json form as the study's JSON writes it: with the rules beside
// the values they set, block_rule after block and bandwidth_rule after
// bandwidth, the keys of the test's design of the same meaning.
nlohmann::ordered_json document_design(const nlohmann::ordered_json& shape);
// Whether the design of a study's JSON read back from a file is this
// design_json form: as document_design writes it, or without the rules'
// keys, as the builds before them wrote it (their grids still resume).
bool is_design_of(const nlohmann::ordered_json& written, const nlohmann::ordered_json& shape);
// Keys in the order written here.
nlohmann::ordered_json study_json(const Design& d, const StudyResults& r);
std::string summary_text(const Design& d, const StudyResults& r);

// A CSV field: numbers as the shortest decimal (a float's own digits when
// the value is one), a text quoted when it holds a comma or a quote, null
// empty.
std::string csv_field(const nlohmann::ordered_json& v);

// The columns of grid.csv, and design i's values in them (from its JSON:
// parameters, moments, rates; no permutation rates: null).
std::vector<std::string> grid_columns(const std::vector<double>& thresholds, const std::vector<double>& alphas);
std::vector<nlohmann::ordered_json> grid_values(size_t i, const nlohmann::ordered_json& study,
                                                const std::vector<double>& thresholds,
                                                const std::vector<double>& alphas);
// Whether a study's JSON read back from a file holds every value the grid
// takes from it (grid_values, the figure, the summary) with its type, and
// rates that are those of its counts for the design's replications: a
// resumed grid runs a design again whose JSON does not.
bool holds_grid_values(const nlohmann::ordered_json& study, const std::vector<double>& thresholds,
                       const std::vector<double>& alphas);

}  // namespace velm4::front
