// The JSON documents against their schemas (docs/schema): every kind of
// document the commands write holds its schema (run_velm4 checks each run's
// too, in every suite), the schemas refuse a document with a key renamed,
// missing or added, and docs/formats.md names every key they know and the
// CSV's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "velm4/warning.h"

namespace {

#ifndef VELM4_SCHEMAS
#error "VELM4_SCHEMAS must name docs/schema"
#endif

// A folder with the examples' series and a grid file of designs that
// name the keys a line may set.
void prepare(const ScratchDir& dir) {
  for (const char* name : {"a.txt", "b.txt", "data.csv"}) {
    write_file(dir.at(name), read_file(std::string(VELM4_EXAMPLES) + "/" + name));
  }
  write_file(dir.at("g.jsonl"),
             "{\"nobs\": 120, \"block\": \"auto\", \"bandwidth\": \"median\", \"kernel\": \"features:32\", "
             "\"arithmetic\": \"double\"}\n"
             "{\"nobs1\": 100, \"nobs2\": \"90\", \"diff\": true, \"gap\": \"auto\", \"y\": \"ar1:0.5\", \"seed\": 7}\n");
}

struct Case {
  std::string what;
  std::vector<std::string> args;
  std::string kind;                   // the schema of its documents
  std::vector<std::string> files;     // besides standard output with --json -
  std::vector<std::string> pointers;  // in its first document: what the case is there to cover
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"the test's defaults: aggregated bandwidths, the block rule, permutations",
       {"test", "a.txt", "b.txt", "--json", "-"}, "test", {},
       {"/bandwidths/1/z", "/design/block_source", "/design/median_bandwidth"}},
      {"a classic fixed design without permutations",
       {"test", "a.txt", "b.txt", "--arithmetic", "classic", "--block", "10", "--gap", "0", "--bandwidth", "0.5",
        "--permutations", "0", "--json", "-"},
       "test", {}, {"/p_asymptotic"}},
      {"the median bandwidth in the classic arithmetic",
       {"test", "a.txt", "b.txt", "--arithmetic", "classic", "--bandwidth", "median", "--permutations", "99",
        "--json", "r.json"},
       "test", {"r.json"}, {"/design/median_bandwidth", "/p_permutation"}},
      {"the features kernel on the differences",
       {"test", "a.txt", "b.txt", "--kernel", "features:64", "--diff", "--permutations", "19", "--json", "-"}, "test",
       {}, {"/design/kernel"}},
      {"warnings", {"test", "a.txt", "b.txt", "--block", "40", "--gap", "0", "--bandwidth", "0.5", "--json", "-"},
       "test", {}, {"/warnings/1/code"}},
      {"columns of a table by name",
       {"test", "data.csv:station_a", "data.csv:3", "--permutations", "0", "--bandwidth", "median", "--json", "-"},
       "test", {}, {"/x/column_name", "/y/column_name"}},
      {"a classic study", {"study", "--reps", "20", "--json", "-"}, "study", {}, {"/histogram/counts/0"}},
      {"a double study with every rule and permutations",
       {"study", "--reps", "10", "--nobs", "150", "--arithmetic", "double", "--block", "auto", "--bandwidth", "auto",
        "--gap", "auto", "--permutations", "19", "--alpha", "0.1,0.05", "--json", "-"},
       "study", {}, {"/perm_rate_se/0.1", "/design/block_rule", "/warnings"}},
      {"the median bandwidth, the differences, the features kernel",
       {"study", "--reps", "10", "--arithmetic", "double", "--bandwidth", "median", "--diff", "--kernel",
        "features:32", "--y", "ar1:0.5", "--json", "s.json", "--csv", "s.csv"},
       "study", {"s.json"}, {"/design/diff", "/design/kernel"}},
      {"a grid over both arithmetics, with permutations",
       {"study", "--reps", "10", "--nobs", "100,200", "--arithmetic", "classic,double", "--permutations", "9",
        "--gap", "auto", "--out-dir", "grid", "--quiet"},
       "study", {"grid/design-1.json", "grid/design-2.json", "grid/design-3.json", "grid/design-4.json"},
       {"/perm_reject"}},
      {"a grid file", {"study", "--grid", "g.jsonl", "--reps", "10", "--out-dir", "file", "--quiet"}, "study",
       {"file/design-1.json", "file/design-2.json"}, {"/design/kernel", "/design/bandwidth_rule"}},
  };
  return all;
}

// Each case's documents, as files in dir (standard output saved as
// NAME.out.json); the first is the case's own.
std::vector<std::string> documents_of(const ScratchDir& dir, const Case& c, size_t number) {
  const RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
  std::vector<std::string> paths;
  if (std::find(c.args.begin(), c.args.end(), "-") != c.args.end()) {
    paths.push_back(dir.at("case-" + std::to_string(number) + ".out.json"));
    write_file(paths.back(), r.out);
  }
  for (const std::string& f : c.files) paths.push_back(dir.at(f));
  return paths;
}

TEST(E2ESchema, EveryKindOfDocumentHoldsItsSchema) {
  ScratchDir dir;
  prepare(dir);
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.what);
    const std::vector<std::string> paths = documents_of(dir, c, i);
    ASSERT_FALSE(paths.empty());
    for (const std::string& p : paths) ASSERT_TRUE(exists(p)) << p;
    EXPECT_EQ(schema_problems(c.kind, paths), "");
    const nlohmann::json first = nlohmann::json::parse(read_file(paths[0]));
    for (const std::string& p : c.pointers) EXPECT_TRUE(first.contains(nlohmann::json::json_pointer(p))) << p;
  }
  // The grid file the study took is one too.
  EXPECT_EQ(schema_problems("grid", {dir.at("g.jsonl"), std::string(VELM4_EXAMPLES) + "/g.jsonl"}), "");
}

// A document with one key renamed, left out or joined by another, or a
// value of another type: each is refused, at its place.
TEST(E2ESchema, ARenamedMissingOrAddedKeyIsRefused) {
  ScratchDir dir;
  prepare(dir);
  struct Source {
    size_t c;                           // the case whose first document is changed
    std::vector<std::string> keys;      // renamed, then removed
    std::vector<std::string> objects;   // each given a key of no schema
  };
  const std::vector<Source> sources = {
      {0,
       {"/version", "/design/block_rule", "/design/nobs1", "/design/kernel_reason", "/design/block_source",
        "/bandwidths", "/bandwidths/0/p_permutation", "/p_permutation", "/p_min", "/x/lag1", "/y/first_line",
        "/warnings"},
       {"", "/design", "/x", "/bandwidths/0"}},
      {4, {"/warnings/0/code"}, {"/warnings/0"}},
      {7,
       {"/program", "/design/bandwidth_rule", "/design/block_rule", "/design/x", "/design/reps", "/mean/s", "/sd/q",
        "/quantiles/0.5", "/histogram/counts", "/perm_rate", "/rate_se", "/alpha"},
       {"", "/design", "/mean", "/histogram", "/quantiles"}},
  };
  std::vector<std::pair<std::string, std::string>> changed;  // (path, what was changed)
  std::vector<std::string> paths;
  int n = 0;
  for (const Source& s : sources) {
    const Case& c = cases()[s.c];
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(read_file(documents_of(dir, c, s.c)[0]));
    auto save = [&](const nlohmann::ordered_json& j, const std::string& what) {
      paths.push_back(dir.at("changed-" + std::to_string(++n) + ".json"));
      write_file(paths.back(), j.dump(2));
      changed.emplace_back(paths.back(), c.kind + " document, " + what);
    };
    for (const std::string& key : s.keys) {
      const nlohmann::ordered_json::json_pointer at(key);
      ASSERT_TRUE(doc.contains(at)) << key;
      nlohmann::ordered_json renamed = doc, removed = doc;
      nlohmann::ordered_json& parent = renamed[at.parent_pointer()];
      const nlohmann::ordered_json value = parent[at.back()];
      parent.erase(at.back());
      parent[at.back() + "_"] = value;
      save(renamed, key + " renamed");
      removed[at.parent_pointer()].erase(at.back());
      save(removed, key + " removed");
      nlohmann::ordered_json retyped = doc;
      retyped[at] = value.is_string() ? nlohmann::ordered_json(1) : nlohmann::ordered_json("1");
      save(retyped, key + " of another type");
    }
    for (const std::string& object : s.objects) {
      nlohmann::ordered_json added = doc;
      added[nlohmann::ordered_json::json_pointer(object)]["unknown"] = 1;
      save(added, object + "/unknown added");
    }
  }
  // One run of the checker per schema, each document named in what it says.
  for (const std::string kind : {"test", "study"}) {
    std::vector<std::string> mine;
    for (const auto& [path, what] : changed) {
      if (what.starts_with(kind + " ")) mine.push_back(path);
    }
    const std::string problems = schema_problems(kind, mine);
    for (const auto& [path, what] : changed) {
      if (what.starts_with(kind + " ")) {
        EXPECT_NE(problems.find(path + ": "), std::string::npos) << what;
      }
    }
  }
}

// Every key the schemas know, gathered from their properties.
void keys_of(const nlohmann::json& schema, std::set<std::string>& keys) {
  if (schema.is_object()) {
    for (const auto& [k, v] : schema.items()) {
      if (k == "properties" && v.is_object()) {
        for (const auto& [name, sub] : v.items()) keys.insert(name);
      }
      keys_of(v, keys);
    }
  } else if (schema.is_array()) {
    for (const auto& v : schema) keys_of(v, keys);
  }
}

// The warnings' codes the schema knows are the library's.
TEST(E2ESchema, TheWarningsCodesAreTheLibrarys) {
  const nlohmann::json common = nlohmann::json::parse(read_file(std::string(VELM4_SCHEMAS) + "/common.schema.json"));
  const nlohmann::json& codes = common["$defs"]["warnings"]["items"]["properties"]["code"]["enum"];
  std::set<std::string> schema(codes.begin(), codes.end()), library;
  for (const std::string_view c : velm4::DESIGN_WARNINGS) library.emplace(c);
  for (const std::string_view c : velm4::SERIES_WARNINGS) library.emplace(c);
  EXPECT_EQ(schema, library);
}

TEST(E2ESchema, TheFormatsPageNamesEveryKeyAndColumn) {
  const std::string page = read_file(std::string(VELM4_DOCS) + "/formats.md");
  std::set<std::string> keys;
  for (const char* name : {"common", "design", "test", "study", "grid"}) {
    keys_of(nlohmann::json::parse(read_file(std::string(VELM4_SCHEMAS) + "/" + name + ".schema.json")), keys);
  }
  EXPECT_GT(keys.size(), 60u);
  for (const std::string& k : keys) EXPECT_NE(page.find("`" + k + "`"), std::string::npos) << k;
  // The CSV's header with every column a design can add.
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "2", "--nobs", "150", "--permutations", "9", "--block", "auto",
                                   "--gap", "auto", "--bandwidth", "median", "--csv", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(header, "rep,seed,q,qxx,qyy,qxy,sigma,s,p_perm,block,gap,bandwidth,warned");
  EXPECT_NE(page.find(header), std::string::npos);
}

}  // namespace
