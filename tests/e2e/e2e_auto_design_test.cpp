// `velm4 test` with its defaults chooses the design from the data: the
// JSON says which block and bandwidths it took, --diff is the test of the
// differenced files, a random walk is flagged, and `velm4 study` runs the
// same rules in every replication (the CSV's block column).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "velm4/generator.h"
#include "velm4/process.h"
#include "velm4/warning.h"

namespace {

std::vector<double> draws(const char* process, int32_t seed, size_t n) {
  velm4::Generator g(seed);
  std::vector<float> v(n);
  EXPECT_TRUE(velm4::generate(*velm4::parse_process(process), g, v).ok());
  return {v.begin(), v.end()};
}

std::string lines_of(const std::vector<double>& v) {
  std::string s;
  char buf[40];
  for (const double x : v) {
    std::snprintf(buf, sizeof buf, "%.17g\n", x);
    s += buf;
  }
  return s;
}

nlohmann::json run_json(const ScratchDir& dir, std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), "test");
  args.emplace_back("--json");
  args.emplace_back("-");
  const RunResult r = run_in(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  if (err != nullptr) *err = r.err;
  return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
}

TEST(E2EAutoDesign, TheDefaultsSayWhatTheyChose) {
  ScratchDir dir;
  write_file(dir.at("x.txt"), lines_of(draws("ar1:0.5", 1, 600)));
  write_file(dir.at("y.txt"), lines_of(draws("ar1:0.5", 2, 600)));
  const nlohmann::json j = run_json(dir, {"x.txt", "y.txt"});
  const nlohmann::json& d = j["design"];
  EXPECT_EQ(d["block_rule"], "politis-white");
  EXPECT_GE(d["block"].get<int>(), 10);
  EXPECT_EQ(d["block"].get<int>(), std::max(10, d["block_wanted"].get<int>()));
  EXPECT_EQ(d["gap"], 2);
  EXPECT_EQ(d["bandwidth"], "auto");
  ASSERT_EQ(j["bandwidths"].size(), 2u);
  const double median = d["median_bandwidth"].get<double>();
  // The chosen bandwidth has the largest z score (the largest S among
  // equal ones), and the test's p-value, which pays for the choice, is no
  // smaller than its own.
  size_t best = 0;
  const double multiples[] = {0.3, 0.6};
  for (size_t i = 0; i < 2; ++i) {
    const nlohmann::json& b = j["bandwidths"][i];
    EXPECT_DOUBLE_EQ(b["bandwidth"].get<double>(), median * multiples[i]);
    const nlohmann::json& c = j["bandwidths"][best];
    if (b["z"] > c["z"] || (b["z"] == c["z"] && b["s"] > c["s"])) best = i;
  }
  EXPECT_EQ(j["s"], j["bandwidths"][best]["s"]);
  EXPECT_GE(j["p_permutation"].get<double>(), j["bandwidths"][best]["p_permutation"].get<double>());
  EXPECT_TRUE(j["p_asymptotic"].is_null());

  // One rule at a time: the median heuristic alone has an asymptotic
  // p-value; a fixed block keeps its value.
  const nlohmann::json m = run_json(dir, {"x.txt", "y.txt", "--bandwidth", "median", "--block", "40"});
  EXPECT_EQ(m["design"]["bandwidth"].get<double>(), median);
  EXPECT_EQ(m["design"]["block"], 40);
  EXPECT_EQ(m["design"]["block_rule"], "fixed");
  EXPECT_TRUE(m["p_asymptotic"].is_number());
  EXPECT_FALSE(m.contains("bandwidths"));
}

TEST(E2EAutoDesign, DiffIsTheTestOfTheDifferences) {
  ScratchDir dir;
  std::vector<double> x = draws("normal", 3, 500), y = draws("normal", 4, 500);
  for (size_t i = 1; i < x.size(); ++i) x[i] += x[i - 1], y[i] += y[i - 1];
  std::vector<double> dx, dy;
  for (size_t i = 1; i < x.size(); ++i) dx.push_back(x[i] - x[i - 1]), dy.push_back(y[i] - y[i - 1]);
  write_file(dir.at("x.txt"), lines_of(x));
  write_file(dir.at("y.txt"), lines_of(y));
  write_file(dir.at("dx.txt"), lines_of(dx));
  write_file(dir.at("dy.txt"), lines_of(dy));

  // The random walks are flagged, with the way out.
  std::string err;
  const nlohmann::json walks = run_json(dir, {"x.txt", "y.txt", "--permutations", "99"}, &err);
  int flagged = 0;
  for (const nlohmann::json& w : walks["warnings"]) flagged += w["code"] == "nonstationary";
  EXPECT_EQ(flagged, 2);
  EXPECT_NE(err.find("velm4 test: warning: x.txt looks non-stationary (Dickey-Fuller t = "), std::string::npos) << err;
  EXPECT_NE(err.find("test the first differences with --diff"), std::string::npos);

  const nlohmann::json diff = run_json(dir, {"x.txt", "y.txt", "--diff", "--permutations", "99"}, &err);
  const nlohmann::json direct = run_json(dir, {"dx.txt", "dy.txt", "--permutations", "99"});
  EXPECT_EQ(err, "");
  EXPECT_EQ(diff["s"], direct["s"]);
  EXPECT_EQ(diff["p_permutation"], direct["p_permutation"]);
  EXPECT_EQ(diff["design"]["block"], direct["design"]["block"]);
  EXPECT_EQ(diff["design"]["diff"], true);
}

TEST(E2EAutoDesign, AStudyChoosesTheBlockOfEveryReplication) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "6", "--nobs", "800", "--x", "ar1:0.9", "--y", "ar1:0.9",
                                   "--block", "auto", "--gap", "auto", "--bandwidth", "median", "--arithmetic",
                                   "double", "--csv", "s.csv", "--json", "s.json", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = read_file(dir.at("s.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "rep,seed,q,qxx,qyy,qxy,sigma,s,block,gap,bandwidth,warned");
  int rows = 0;
  for (size_t at = csv.find('\n') + 1; at < csv.size(); at = csv.find('\n', at) + 1, ++rows) {
    const std::string row = csv.substr(at, csv.find('\n', at) - at);
    std::vector<std::string> fields;
    for (size_t from = 0, comma; from <= row.size(); from = comma + 1) {
      comma = std::min(row.find(',', from), row.size());
      fields.push_back(row.substr(from, comma - from));
    }
    ASSERT_EQ(fields.size(), 12u) << row;
    EXPECT_GT(std::stoi(fields[8]), 20) << row;  // AR(1) 0.9 at n = 800: the rule's block is far above the floor
    // The gap is auto's 2, or as long as the block where the rule spread the blocks.
    EXPECT_TRUE(fields[9] == "2" || fields[9] == fields[8]) << row;
    // The warnings of the replication's series, one bit each.
    EXPECT_LT(std::stoul(fields[11]), 1u << std::size(velm4::SERIES_WARNINGS)) << row;
  }
  EXPECT_EQ(rows, 6);
  const nlohmann::json j = nlohmann::json::parse(read_file(dir.at("s.json")));
  EXPECT_EQ(j["design"]["block"], "auto");
  EXPECT_EQ(j["design"]["bandwidth"], "median");

  // Replications too short for their memory are counted in one warning.
  const RunResult short_series =
      run_in(dir, {"study", "--reps", "4", "--nobs", "200", "--x", "ar1:0.95", "--y", "ar1:0.95", "--block", "auto",
                   "--gap", "auto", "--arithmetic", "double", "--json", "-", "--quiet"});
  ASSERT_EQ(short_series.status, 0) << short_series.err;
  const nlohmann::json w = nlohmann::json::parse(short_series.out)["warnings"];
  ASSERT_GE(w.size(), 1u) << w;
  EXPECT_EQ(w[0]["code"], "short_for_memory");
  EXPECT_NE(w[0]["message"].get<std::string>().find("in 4 of 4 replications"), std::string::npos) << w;
  for (const nlohmann::json& each : w) {
    EXPECT_NE(std::find(std::begin(velm4::SERIES_WARNINGS), std::end(velm4::SERIES_WARNINGS), each["code"].get<std::string>()),
              std::end(velm4::SERIES_WARNINGS))
        << each;
  }
  EXPECT_NE(short_series.err.find("warning: in 4 of 4 replications"), std::string::npos) << short_series.err;

  // A fixed-layout report is of one design.
  const auto before = snapshot(dir.path());
  const RunResult report = run_in(dir, {"study", "--block", "auto", "--report", "r.out"});
  EXPECT_EQ(report.status, 2);
  EXPECT_NE(report.err.find("--report writes the fixed-layout report of one design"), std::string::npos) << report.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
