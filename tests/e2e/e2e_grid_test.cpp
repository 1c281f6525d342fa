// `velm4 study` over a grid of designs: a grid file and command-line lists
// give the same folder, each design's files are those of its single run,
// a killed grid resumes to the same folder, bad grids are refused before
// anything is written, and the power curves are drawn from grid.csv.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

// Splits CSV lines at commas outside quotes.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

size_t column(const std::vector<std::string>& header, const std::string& name) {
  const auto it = std::find(header.begin(), header.end(), name);
  EXPECT_NE(it, header.end()) << name;
  return size_t(it - header.begin());
}

nlohmann::json json_of(const std::string& path) { return nlohmann::json::parse(read_file(path)); }

const char* const GRID =
    "{\"reps\": 40, \"nobs\": 150, \"gap\": \"auto\", \"permutations\": 19}\n"
    "\n"
    "{\"reps\": 30, \"nobs1\": 120, \"y\": \"henon:1.4,0.3\", \"arithmetic\": \"double\", \"bandwidth\": 0.25}\n"
    "{\"reps\": 20, \"nobs\": 300, \"x\": \"ar1:0.5\", \"y\": \"ar1:0.5\", \"block\": \"auto\", \"gap\": \"auto\"}\n";

TEST(E2EGrid, EachDesignWritesWhatItsSingleRunWrites) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"), GRID);
  const RunResult r = run_in(dir, {"study", "--grid", "g.jsonl", "--out-dir", "out", "--nobs2", "200", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Each line over the command line's values (--nobs2 200 where a line
  // leaves the lengths out), as the same design alone.
  const std::vector<std::vector<std::string>> alone = {
      {"--reps", "40", "--nobs", "150", "--gap", "auto", "--permutations", "19"},
      {"--reps", "30", "--nobs1", "120", "--nobs2", "200", "--y", "henon:1.4,0.3", "--arithmetic", "double",
       "--bandwidth", "0.25"},
      {"--reps", "20", "--nobs", "300", "--x", "ar1:0.5", "--y", "ar1:0.5", "--block", "auto", "--gap", "auto"},
  };
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE("design " + std::to_string(i + 1));
    std::vector<std::string> args = {"study", "--json", "a.json", "--csv", "a.csv", "--quiet"};
    args.insert(args.end(), alone[i].begin(), alone[i].end());
    const bool report = i < 2;  // a design with a rule has no fixed-layout report
    if (report) args.insert(args.end(), {"--report", "a.out"});
    ASSERT_EQ(run_in(dir, args).status, 0);
    const std::string stem = dir.at("out/design-" + std::to_string(i + 1));
    EXPECT_EQ(read_file(stem + ".json"), read_file(dir.at("a.json")));
    EXPECT_EQ(read_file(stem + ".csv"), read_file(dir.at("a.csv")));
    EXPECT_EQ(exists(stem + ".out"), report);
    if (report) {
      EXPECT_EQ(read_file(stem + ".out"), read_file(dir.at("a.out")));
    }
  }

  const auto rows = csv_rows(read_file(dir.at("out/grid.csv")));
  ASSERT_EQ(rows.size(), 4u);
  const auto& h = rows[0];
  EXPECT_EQ(h[0], "design");
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), h.size()) << i;
    const nlohmann::json j = json_of(dir.at("out/design-" + std::to_string(i) + ".json"));
    EXPECT_EQ(rows[i][column(h, "nobs1")], std::to_string(j["design"]["nobs1"].get<int>()));
    EXPECT_EQ(rows[i][column(h, "y")], j["design"]["y"].get<std::string>());  // unquoted from "henon:1.4,0.3"
    // The classic arithmetic's values are floats, written as such.
    EXPECT_FLOAT_EQ(std::stof(rows[i][column(h, "mean_s")]), j["mean"]["s"].get<float>());
    EXPECT_DOUBLE_EQ(std::stod(rows[i][column(h, "rate_1.645")]), j["rate"]["1.645"].get<double>());
    EXPECT_DOUBLE_EQ(std::stod(rows[i][column(h, "rate_se_3")]), j["rate_se"]["3"].get<double>());
    const std::string perm = rows[i][column(h, "perm_rate_0.05")];
    if (i == 1) {
      EXPECT_DOUBLE_EQ(std::stod(perm), j["perm_reject"]["0.05"].get<double>() / 40.0);
      EXPECT_DOUBLE_EQ(j["perm_rate"]["0.05"].get<double>(), j["perm_reject"]["0.05"].get<double>() / 40.0);
    } else {
      EXPECT_EQ(perm, "");
    }
  }
  EXPECT_EQ(rows[3][column(h, "block")], "auto");
  EXPECT_EQ(rows[2][column(h, "nobs2")], "200");
}

TEST(E2EGrid, ListsAreTheGridFileOfTheirCombinations) {
  ScratchDir dir;
  const std::vector<std::string> common = {"--reps", "25", "--gap", "auto", "--permutations", "9", "--alpha", "0.1,0.05"};
  std::vector<std::string> lists = {"study", "--nobs", "100,200", "--y", "uniform,henon:1.4,0.3", "--out-dir", "a"};
  lists.insert(lists.end(), common.begin(), common.end());
  const RunResult from_lists = run_in(dir, lists);
  ASSERT_EQ(from_lists.status, 0) << from_lists.err;
  EXPECT_EQ(from_lists.err, "");  // no progress where standard error is no terminal
  write_file(dir.at("g.jsonl"),
             "{\"nobs\": 100, \"y\": \"uniform\"}\n{\"nobs\": 100, \"y\": \"henon:1.4,0.3\"}\n"
             "{\"nobs\": 200, \"y\": \"uniform\"}\n{\"nobs\": 200, \"y\": \"henon:1.4,0.3\"}\n");
  std::vector<std::string> file = {"study", "--grid", "g.jsonl", "--out-dir", "b"};
  file.insert(file.end(), common.begin(), common.end());
  const RunResult from_file = run_in(dir, file);
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(snapshot(dir.at("a")), snapshot(dir.at("b")));
  const size_t folder = from_lists.out.find("4 designs into a");
  ASSERT_NE(folder, std::string::npos) << from_lists.out;
  std::string expected = from_lists.out;
  expected[folder + 15] = 'b';
  EXPECT_EQ(expected, from_file.out);

  // The levels: permutation rates at each alpha, asymptotic thresholds
  // z(1 - alpha) to three decimals and 3.
  const nlohmann::json j = json_of(dir.at("a/design-4.json"));
  EXPECT_EQ(j["design"]["y"], "henon:1.4,0.3");
  EXPECT_EQ(j["design"]["nobs1"], 200);
  for (const char* key : {"1.282", "1.645", "3"}) EXPECT_TRUE(j["rate"].contains(key)) << key;
  EXPECT_EQ(j["rate"].size(), 3u);
  for (const char* key : {"0.1", "0.05"}) {
    EXPECT_DOUBLE_EQ(j["perm_rate"][key].get<double>(), j["perm_reject"][key].get<double>() / 25.0) << key;
  }
  const auto header = csv_rows(read_file(dir.at("a/grid.csv")))[0];
  EXPECT_EQ(header.back(), "perm_rate_se_0.05");
}

// A grid over the kernel: each design's JSON names its kernel (the exact
// one by leaving it out, as older folders have it) and grid.csv tells the
// rows apart by it.
TEST(E2EGrid, AGridOverTheKernelTellsItsRowsApart) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "10", "--nobs", "300", "--arithmetic", "double", "--kernel",
                                   "exact,features:32", "--out-dir", "k"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(json_of(dir.at("k/design-1.json"))["design"].contains("kernel"));
  EXPECT_EQ(json_of(dir.at("k/design-2.json"))["design"]["kernel"], "features:32");
  const auto rows = csv_rows(read_file(dir.at("k/grid.csv")));
  ASSERT_EQ(rows.size(), 3u);
  const auto column = std::find(rows[0].begin(), rows[0].end(), "kernel") - rows[0].begin();
  ASSERT_LT(size_t(column), rows[0].size());
  EXPECT_EQ(rows[1][size_t(column)], "exact");
  EXPECT_EQ(rows[2][size_t(column)], "features:32");
}

// The scheduler's SIGTERM (or a Ctrl-C) in the middle of a grid: one line
// says it stopped, what is whole and how to go on; the program dies of the
// signal, only whole files remain, and going on as the line says ends the
// folder as an uninterrupted run does. A shard goes on by running again.
TEST(E2EGrid, AStoppedGridSaysHowToGoOnAndGoesOn) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"),
             "{\"reps\": 20}\n{\"nobs\": 2400, \"reps\": 300}\n{\"y\": \"logistic:4\", \"reps\": 50}\n");
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--quiet", "--out-dir", "u"}).status, 0);
  struct Case {
    int sig;
    std::vector<std::string> extra;  // beside the grid
    std::string line;
    std::vector<std::string> again;  // what goes on
  };
  const std::vector<Case> cases = {
      {SIGTERM, {}, "velm4 study: stopped by SIGTERM: the designs finished are whole in r; the same command with "
                    "--resume continues the grid\n", {"--resume"}},
      {SIGINT, {"--shard", "2/2"}, "velm4 study: stopped by SIGINT: the designs finished are whole in r; the same "
                                   "command continues the shard\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir run;
    write_file(run.at("g.jsonl"), read_file(dir.at("g.jsonl")));
    std::vector<std::string> args = {"study", "--grid", "g.jsonl", "--threads", "2", "--quiet", "--out-dir", "r"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunOptions o;
    o.cwd = run.path();
    o.args = args;
    o.signal = c.sig;
    o.signal_after_ms = 400;
    const RunResult stopped = run_velm4(o);
    EXPECT_EQ(stopped.status, 128 + c.sig) << stopped.err;
    EXPECT_TRUE(stopped.err.ends_with(c.line)) << stopped.err;
    EXPECT_FALSE(exists(run.at("r/design-2.json")));
    for (const auto& [name, what] : snapshot(run.at("r"))) {
      EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
    }
    args.insert(args.end(), c.again.begin(), c.again.end());
    const RunResult went_on = run_in(run, args);
    ASSERT_EQ(went_on.status, 0) << went_on.err;
    if (c.extra.empty()) {
      EXPECT_EQ(snapshot(run.at("r")), snapshot(dir.at("u")));
    } else {
      // The second shard's design, as the whole grid computes it.
      EXPECT_EQ(read_file(run.at("r/design-2.csv")), read_file(dir.at("u/design-2.csv")));
      EXPECT_EQ(read_file(run.at("r/design-2.json")), read_file(dir.at("u/design-2.json")));
    }
  }
}

// A design's file that cannot be written is named by its path, not by an
// option the user never gave (--report, --csv): here the second design's
// report meets a limit on the size of files.
TEST(E2EGrid, AFailedWriteNamesTheDesignsFile) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"), "{\"reps\": 20}\n{\"reps\": 40}\n");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"study", "--grid", "g.jsonl", "--quiet", "--out-dir", "r"};
  o.fsize = 2048;  // the first design's report takes 1833 bytes, the second's more
  o.ignore_sigxfsz = true;
  const RunResult r = run_velm4(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velm4 study: design 2: cannot write r/design-2.out: File too large\n");
  EXPECT_TRUE(exists(dir.at("r/design-1.json")));
  for (const auto& [name, what] : snapshot(dir.at("r"))) {
    EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
    EXPECT_EQ(name.find("design-2"), std::string::npos) << name;
  }
}

// A resumed folder whose kept files do not hold up (a JSON that parses and
// matches its design but lacks a value the grid reads, holds one of another
// type or a rate that is not its count's; a CSV or report cut short or
// emptied beside an intact JSON): the design runs again, and the folder
// ends as an uninterrupted run leaves it. Nothing aborts.
TEST(E2EGrid, AResumedFolderWhoseFilesDoNotHoldUpRunsThoseDesignsAgain) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"), "{\"reps\": 20}\n{\"reps\": 20, \"permutations\": 19, \"gap\": 2}\n");
  const std::vector<std::string> args = {"study", "--grid", "g.jsonl", "--quiet", "--out-dir", "r", "--resume"};
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--quiet", "--out-dir", "u"}).status, 0);
  const auto whole = snapshot(dir.at("u"));
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* what;
    const char* file;  // of design 2
    std::function<std::string(std::string)> damage;
  };
  auto edit = [](std::function<void(Json&)> change) {
    return [change](std::string text) {
      Json j = Json::parse(text);
      change(j);
      return j.dump(2) + "\n";
    };
  };
  const std::vector<Case> cases = {
      {"a mean of null", "json", edit([](Json& j) { j["mean"] = nullptr; })},
      {"no mean of S", "json", edit([](Json& j) { j["mean"].erase("s"); })},
      {"an sd without s", "json", edit([](Json& j) { j["sd"].erase("s"); })},
      {"a rate that is text", "json", edit([](Json& j) { j["rate"]["1.645"] = "x"; })},
      {"a rate that is not its count's", "json", edit([](Json& j) { j["rate"]["1.645"] = 0.5; })},
      {"no permutation rates", "json", edit([](Json& j) { j.erase("perm_rate"); })},
      {"a permutation s.e. of null", "json", edit([](Json& j) { j["perm_rate_se"]["0.05"] = nullptr; })},
      {"a count past the replications", "json", edit([](Json& j) { j["exceed"]["3"] = 21; })},
      {"replications as text", "json", edit([](Json& j) { j["reps"] = "20"; })},
      {"a program that is a number", "json", edit([](Json& j) { j["program"] = 5; })},
      {"an array", "json", [](std::string) { return std::string("[]\n"); }},
      {"a CSV cut short", "csv", [](std::string t) { return t.substr(0, t.size() / 2); }},
      {"an empty CSV", "csv", [](std::string) { return std::string(); }},
      {"a CSV without its last line", "csv", [](std::string t) { return t.substr(0, t.rfind('\n', t.size() - 2) + 1); }},
      {"a report cut short", "out", [](std::string t) { return t.substr(0, t.size() - 7); }},
      {"an empty report", "out", [](std::string) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.at("r"));
    std::filesystem::copy(dir.at("u"), dir.at("r"));
    const std::string damaged = dir.at(std::string("r/design-2.") + c.file);
    write_file(damaged, c.damage(read_file(damaged)));
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(dir.at("r")), whole);
  }
}

TEST(E2EGrid, AKilledGridResumesToTheSameFolder) {
  ScratchDir dir;
  // The second design runs long enough to be killed in the middle.
  write_file(dir.at("g.jsonl"),
             "{\"reps\": 20}\n{\"nobs\": 2400, \"reps\": 300}\n{\"y\": \"logistic:4\", \"reps\": 50}\n");
  const std::vector<std::string> args = {"study", "--grid", "g.jsonl", "--threads", "2", "--quiet", "--out-dir"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = args;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  RunOptions killed;
  killed.cwd = dir.path();
  killed.args = with({"r"});
  killed.signal = SIGKILL;
  killed.signal_after_ms = 300;
  ASSERT_EQ(run_velm4(killed).status, 128 + SIGKILL);
  ASSERT_TRUE(exists(dir.at("r/design-1.json")));
  ASSERT_FALSE(exists(dir.at("r/design-2.json")));
  struct stat first;
  ASSERT_EQ(::stat(dir.at("r/design-1.csv").c_str(), &first), 0);

  // Without --resume the folder is not mixed into.
  const auto before = snapshot(dir.at("r"));
  const RunResult refused = run_in(dir, with({"r"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "velm4 study: --out-dir r is not empty: --resume continues the grid it holds; or give an "
                         "empty or new folder\n");
  EXPECT_EQ(snapshot(dir.at("r")), before);

  const RunResult resumed = run_in(dir, with({"r", "--resume"}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  ASSERT_EQ(run_in(dir, with({"u"})).status, 0);
  EXPECT_EQ(snapshot(dir.at("r")), snapshot(dir.at("u")));
  struct stat kept;
  ASSERT_EQ(::stat(dir.at("r/design-1.csv").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, first.st_ino);
  EXPECT_EQ(kept.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

  // A grid that changed a design is another grid: refused, the folder as
  // it was (even the temporaries a killed run left).
  const std::string grid = read_file(dir.at("g.jsonl"));
  write_file(dir.at("g.jsonl"),
             "{\"reps\": 20}\n{\"nobs\": 2400, \"reps\": 300}\n{\"y\": \"logistic:3.8\", \"reps\": 50}\n");
  ASSERT_EQ(::stat(dir.at("r/design-2.csv").c_str(), &first), 0);
  write_file(dir.at("r/.grid.csv.backup"), "mine\n");
  write_file(dir.at("r/.design-3.csv.velm4-Ab12Cd"), "left by a killed run\n");
  const auto planted = snapshot(dir.at("r"));
  const RunResult changed = run_in(dir, with({"r", "--resume"}));
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "velm4 study: --out-dir r holds another grid: design-3.json has y logistic:4 where design 3 "
                         "of this grid has logistic:3.8; --resume continues only the grid a folder holds: give another "
                         "folder\n");
  EXPECT_EQ(snapshot(dir.at("r")), planted);
  // A resume removes the temporaries a killed run left, and only those: a
  // user's hidden file that looks alike stays.
  write_file(dir.at("g.jsonl"), grid);
  const RunResult again = run_in(dir, with({"r", "--resume"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir.at("r/.grid.csv.backup")), "mine\n");
  EXPECT_FALSE(exists(dir.at("r/.design-3.csv.velm4-Ab12Cd")));
  ASSERT_EQ(::stat(dir.at("r/design-2.csv").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, first.st_ino);
}

// A folder as the build before the design's rule keys (block_rule,
// bandwidth_rule) wrote it, kept in tests/fixtures/grid-1.0: this build
// resumes it, keeping every design and rebuilding grid.csv to the same
// bytes, and still tells another grid from it by the key that differs.
// (Written by velm4 1.0: a new version runs such a folder's designs again.)
TEST(E2EGrid, AFolderWrittenBeforeTheRuleKeysResumes) {
  const std::string stored = std::string(VELM4_FIXTURES) + "/grid-1.0";
  ASSERT_FALSE(json_of(stored + "/design-4.json")["design"].contains("block_rule"));
  ScratchDir dir;
  make_dir(dir.at("grid"));
  for (const auto& e : std::filesystem::directory_iterator(stored)) {
    write_file(dir.at("grid/" + e.path().filename().string()), read_file(e.path().string()));
  }
  // (The folder's designs have the gap 2, which --gap auto gives these
  // designs too; the command names it, so that a --gap auto whose rule
  // may spread the blocks is not asked to keep them.)
  const std::vector<std::string> grid = {"study", "--reps", "20", "--nobs", "80", "--block", "10,auto", "--gap", "2",
                                         "--permutations", "9", "--out-dir", "grid", "--resume", "--bandwidth"};
  auto with = [&](const std::string& bandwidths) {
    std::vector<std::string> a = grid;
    a.push_back(bandwidths);
    return a;
  };
  // (The lock file a resume leaves aside.)
  auto files = [&] {
    std::map<std::string, std::string> tree = snapshot(dir.at("grid"));
    tree.erase("/.velm4.lock");
    return tree;
  };
  const auto before = files();
  const RunResult other = run_in(dir, with("0.5,0.25"));
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "velm4 study: --out-dir grid holds another grid: design-2.json has bandwidth median where "
                       "design 2 of this grid has 0.25; --resume continues only the grid a folder holds: give another "
                       "folder\n");
  EXPECT_EQ(files(), before);

  const RunResult r = run_in(dir, with("0.5,median"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4 designs into grid (grid.csv; 4 kept from an earlier run)\n"), std::string::npos) << r.out;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(read_file(dir.at("grid/grid.csv")), read_file(stored + "/grid.csv"));
}

TEST(E2EGrid, AResumeOfAnotherGridIsRefused) {
  // Each a grid or levels that differ from those the folder holds (three
  // designs at the default levels): nothing of it is touched.
  struct Case {
    std::vector<std::string> args;
    std::string why;
  };
  const std::vector<Case> cases = {
      {{"--nobs", "100,200"}, "design-3.json is past the 2 designs of this one"},
      {{"--nobs", "100,300,400"}, "design-2.json has nobs1 200 where design 2 of this grid has 300"},
      {{"--nobs", "100,200,400", "--y", "logistic:4"}, "design-1.json has y uniform where design 1 of this grid has logistic:4"},
      {{"--nobs", "100,200,400", "--alpha", "0.1"}, "design-1.json was run at --alpha 0.05,0.01"},
  };
  ScratchDir dir;
  const std::vector<std::string> base = {"study", "--reps", "20", "--out-dir", "power", "--quiet"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  ASSERT_EQ(run_in(dir, with({"--nobs", "100,200,400", "--plot", "power.svg"})).status, 0);
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--resume");
    const RunResult r = run_in(dir, with(args));
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.err, "velm4 study: --out-dir power holds another grid: " + c.why +
                         "; --resume continues only the grid a folder holds: give another folder\n");
    EXPECT_EQ(snapshot(dir.path()), before) << c.why;
  }
  // The same grid resumes (all kept).
  EXPECT_EQ(run_in(dir, with({"--nobs", "100,200,400", "--resume"})).status, 0);
}

TEST(E2EGrid, ABadGridIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string line3;
    std::string message;
  };
  const Case cases[] = {
      {"{\"blok\": 5}", "g.jsonl:3: unknown key \"blok\" (the keys are nobs, nobs1, nobs2, reps, seed, delay, dim, "
                        "block, gap, bandwidth, arithmetic, x, y, permutations, diff, kernel)"},
      {"{\"block\": \"ten\"}", "g.jsonl:3: key \"block\": \"ten\" is neither a count of delay vectors nor auto"},
      {"{\"y\": \"gauss\"}", "g.jsonl:3: key \"y\": unknown process 'gauss'"},
      {"{\"permutations\": [9]}", "g.jsonl:3: key \"permutations\": [9] is neither a number nor a string"},
      {"{\"block\": 60}", "g.jsonl:3: invalid design: nobs1 = 100 is too short for two blocks"},
      {"{\"nobs\": 100, \"nobs1\": 90}", "g.jsonl:3: key \"nobs\" sets both lengths"},
      {"nobs=100", "g.jsonl:3: not a JSON object of design keys"},
      // Quoted as a short excerpt on one line: a deep value once took the
      // stack with it, a key with a newline split the message.
      {"{\"permutations\": " + std::string(5000, '[') + std::string(5000, ']') + "}",
       "g.jsonl:3: key \"permutations\": [[[[[...]]]]] is neither a number nor a string"},
      {"{\"blok\\nx\": 5}", "g.jsonl:3: unknown key \"blok\\nx\" (the keys are"},
      {"{\"" + std::string(500, 'k') + "\": 5}", "g.jsonl:3: unknown key \"" + std::string(56, 'k') + "... (the keys"},
      // A value typed is quoted so too (a process, a count, a choice).
      {"{\"y\": \"logistic" + std::string(500, 'a') + "\"}",
       "g.jsonl:3: key \"y\": unknown process 'logistic" + std::string(32, 'a') + "...' (choose"},
      {"{\"x\": \"ar1:\\u001b[2J\"}", "g.jsonl:3: key \"x\": ar1:PHI needs a number with |PHI| < 1, not '\\x1b[2J'"},
      {"{\"block\": \"" + std::string(300, '9') + "x\"}",
       "g.jsonl:3: key \"block\": \"" + std::string(40, '9') + "...\" is neither a count of delay vectors nor auto"},
      {"{\"reps\": \"2\\r0\"}", "g.jsonl:3: key \"reps\": \"2\\x0d0\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line3);
    ScratchDir dir;
    write_file(dir.at("g.jsonl"), std::string("{\"reps\": 20}\n{\"nobs\": 200}\n") + c.line3 + "\n");
    const auto before = snapshot(dir.path());
    const RunResult r = run_in(dir, {"study", "--grid", "g.jsonl", "--out-dir", "out", "--plot", "p.svg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("velm4 study: ") + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // the message and the hint
    EXPECT_EQ(snapshot(dir.path()), before);
  }

  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {{"--nobs", "100,200"}, "a grid of designs writes into a folder: give --out-dir DIR"},
      {{"--nobs", "100,abc", "--out-dir", "o"}, "--nobs: \"abc\" is not a whole number"},
      {{"--nobs", "100,20", "--out-dir", "o"}, "design 2 (--nobs 20): invalid design: nobs1 = 20 is too short"},
      {{"--grid", "g.jsonl", "--nobs", "100,200", "--out-dir", "o"}, "--grid and lists of values (--nobs 100,200)"},
      {{"--nobs", "100,200", "--out-dir", "o", "--csv", "s.csv"}, "--csv is for one design"},
      {{"--nobs", "100,200", "--out-dir", "o", "--plot", "p.svg", "--plot-x", "y"}, "--plot-x y: not a key that varies"},
      {{"--alpha", "0.05,1"}, "--alpha: every level is between 0 and 1, not 1"},
      {{"--resume"}, "--resume continues a grid: it needs --out-dir"},
  };
  for (const auto& [args, message] : usage) {
    SCOPED_TRACE(message);
    ScratchDir dir;
    write_file(dir.at("g.jsonl"), "{\"reps\": 20}\n");
    const auto before = snapshot(dir.path());
    std::vector<std::string> a = {"study"};
    a.insert(a.end(), args.begin(), args.end());
    const RunResult r = run_in(dir, a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("velm4 study: " + message, 0), 0u) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }

  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--nobs", "100,200", "--out-dir", "missing/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velm4 study: cannot create --out-dir missing/out: the folder missing does not exist\n");
  EXPECT_TRUE(snapshot(dir.path()).empty());
}

// The text of an SVG's labels (tics, key, titles), in order.
std::vector<std::string> svg_labels(const std::string& svg) {
  std::vector<std::string> labels;
  for (size_t at = svg.find("<tspan"); at != std::string::npos; at = svg.find("<tspan", at + 1)) {
    const size_t from = svg.find('>', at) + 1;
    std::string text = svg.substr(from, svg.find("</tspan>", from) - from);
    text.erase(0, text.find_first_not_of(' '));
    labels.push_back(text);
  }
  return labels;
}

TEST(E2EGrid, TheFiguresAxesFitRatesAndSizesThatDouble) {
  // (sizes, x tics): sizes that double get a log axis with a tic at each,
  // others a linear axis with gnuplot's tics between them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"100,200,400", {"100", "200", "400"}},
      {"100,150,200", {}},
  };
  for (const auto& [sizes, xtics] : cases) {
    ScratchDir dir;
    const RunResult r = run_in(dir, {"study", "--reps", "30", "--nobs", sizes, "--y", "uniform,logistic:4", "--out-dir",
                                     "g", "--plot", "p.svg", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> labels = svg_labels(read_file(dir.at("p.svg")));
    // The y axis: rates, ending at 1 (the power reaches it), not at the
    // tic after it.
    const std::vector<std::string> ytics = {"0", "0.2", "0.4", "0.6", "0.8", "1"};
    ASSERT_GE(labels.size(), ytics.size());
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 6), ytics) << sizes;
    const auto axis_end = std::find(labels.begin(), labels.end(), "rejection rate");
    ASSERT_NE(axis_end, labels.end());
    const std::vector<std::string> shown(labels.begin() + 6, axis_end);
    if (!xtics.empty()) {
      EXPECT_EQ(shown, xtics) << sizes;
    } else {
      EXPECT_GT(shown.size(), 3u) << sizes;
      EXPECT_NE(std::find(shown.begin(), shown.end(), "120"), shown.end()) << sizes;
    }
    // The nominal level is drawn first, under the curves that run along it.
    const auto key = std::find(labels.begin(), labels.end(), "nominal level 0.05");
    ASSERT_NE(key, labels.end());
    EXPECT_EQ(key[1], "y uniform: S > 1.645") << sizes;
  }
}

TEST(E2EGrid, ThePowerCurvesAreDrawnFromTheGrid) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "30", "--nobs", "100,200", "--y", "uniform,logistic:4",
                                   "--gap", "auto", "--permutations", "9", "--out-dir", "g", "--plot", "p.svg",
                                   "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = read_file(dir.at("p.svg"));
  for (const char* title : {"against nobs", "y uniform: S > 1.645", "y logistic:4: permutation p ≤ 0.05",
                            "nominal level 0.05"}) {
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  }
  // One block of points per value of y, nobs ascending, the rates those of
  // grid.csv.
  const auto rows = csv_rows(read_file(dir.at("g/grid.csv")));
  const size_t rate = column(rows[0], "rate_1.645"), perm = column(rows[0], "perm_rate_0.05");
  std::istringstream dat(read_file(dir.at("g/plot.dat")));
  std::vector<std::vector<std::string>> points;
  std::vector<std::string> curves;
  for (std::string line; std::getline(dat, line);) {
    if (line.starts_with("# y ")) curves.push_back(line.substr(2));
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    points.emplace_back();
    for (std::string w; words >> w;) points.back().push_back(w);
  }
  EXPECT_EQ(curves, (std::vector<std::string>{"y uniform", "y logistic:4"}));
  ASSERT_EQ(points.size(), 4u);
  // Designs in grid order: (100, uniform), (100, logistic), (200, uniform), (200, logistic).
  const size_t design_of_point[] = {1, 3, 2, 4};
  for (size_t p = 0; p < 4; ++p) {
    const auto& row = rows[design_of_point[p]];
    EXPECT_EQ(points[p][1], "\"" + row[column(rows[0], "nobs1")] + "\"");
    EXPECT_DOUBLE_EQ(std::stod(points[p][2]), std::stod(row[rate]));
    EXPECT_DOUBLE_EQ(std::stod(points[p][4]), std::stod(row[perm]));
  }
}

TEST(E2EGrid, ShardsWriteOneFolderThatTheCollectingRunCompletes) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"), "{\"nobs\": 100}\n{\"nobs\": 200}\n{\"y\": \"logistic:4\"}\n"
                                "{\"nobs\": 150, \"permutations\": 9, \"gap\": \"auto\"}\n{\"reps\": 7}\n");
  // The two tasks of a job array at once, into a folder neither made.
  const std::string velm4 = VELM4_BINARY;
  const std::string grid = " study --grid g.jsonl --reps 30 --out-dir shared --shard ";
  RunOptions both;
  both.cwd = dir.path();
  both.binary = "/bin/sh";
  both.args = {"-c", velm4 + grid + "1/2 > one.txt & " + velm4 + grid + "2/2 > two.txt & wait"};
  ASSERT_EQ(run_velm4(both).status, 0);
  EXPECT_EQ(read_file(dir.at("one.txt")), "velm4 study: shard 1/2 of 5 designs into shared: ran 1 3 5\n");
  EXPECT_EQ(read_file(dir.at("two.txt")), "velm4 study: shard 2/2 of 5 designs into shared: ran 2 4\n");
  EXPECT_FALSE(exists(dir.at("shared/grid.csv")));
  const auto shards = snapshot(dir.at("shared"));
  EXPECT_EQ(shards.size(), 16u);  // each design its JSON, CSV and report, and the lock

  const RunResult collect = run_in(dir, {"study", "--grid", "g.jsonl", "--reps", "30", "--out-dir", "shared", "--resume"});
  ASSERT_EQ(collect.status, 0) << collect.err;
  EXPECT_NE(collect.out.find("(grid.csv; 5 kept from an earlier run)"), std::string::npos) << collect.out;
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--reps", "30", "--out-dir", "plain", "--quiet"}).status, 0);
  EXPECT_EQ(snapshot(dir.at("shared")), snapshot(dir.at("plain")));

  // A shard run again keeps what is whole.
  const RunResult again = run_in(dir, {"study", "--grid", "g.jsonl", "--reps", "30", "--out-dir", "shared", "--shard", "2/2"});
  EXPECT_EQ(again.out, "velm4 study: shard 2/2 of 5 designs into shared: none run; 2 kept from an earlier run\n");
  for (const char* bad : {"0/2", "3/2", "2", "a/b"}) {
    const RunResult r = run_in(dir, {"study", "--grid", "g.jsonl", "--out-dir", "shared", "--shard", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(": K/N with 1 <= K <= N"), std::string::npos) << r.err;
  }
}

}  // namespace
