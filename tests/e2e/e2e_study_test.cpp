// `velm4 study` and the command line as a user meets them: the outputs of
// a study and how they agree, other designs, size against power, and every
// kind of failure with its message, status and untouched files.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "velm4/report.h"

namespace {

// Splits on bare commas with no notion of quoting, so it fits only cells without commas. The
// header comes back as row 0, which is why callers count one row more than there are replications.
// An empty cell at the end of a line is dropped, since getline has nothing left to read there.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cs(line);
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// Reads straight to float, with no detour through double or the locale, so the value is the
// nearest float to the printed digits. The pointer check demands that the whole cell is the
// number: "0.5x" fails the test, but the function still returns and the caller goes on.
float as_float(const std::string& s) {
  float v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
  return v;
}

// An in-memory RecordSink, so that replication_record can be run on values from a CSV and its text
// compared with the records a report file holds.
class Collect final : public velm4::RecordSink {
 public:
  // Copies the bytes, so nothing here depends on the record's memory after the call. The default
  // Status it returns must count as ok(), which records_from_csv checks.
  velm4::Status put(std::string_view record) override {
    text.append(record);
    return {};
  }
  std::string text;
};

// The replication records the report must hold for the CSV's S column.
std::string records_from_csv(const std::string& csv) {
  Collect sink;
  const auto rows = csv_rows(csv);
  // Starts at 1 to pass over the header, and i then doubles as the replication's number. Cell 7 is
  // s, the eighth of the columns rep, seed, q, qxx, qyy, qxy, sigma, s.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(velm4::replication_record(sink, as_float(rows[i][7]), int64_t(i)).ok());
  }
  return sink.text;
}

// One run writes all three outputs, so the report can be held against the recorded one and the CSV
// and JSON against that same report.
TEST(E2EStudy, DefaultsGiveTheClassicReportAndAgreeingCsvAndJson) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--report", "r.out", "--csv", "r.csv", "--json", "r.json", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string report = read_file(dir.at("r.out"));
  EXPECT_TRUE(report == classic_report());
  const std::string csv = read_file(dir.at("r.csv"));
  const auto rows = csv_rows(csv);
  // The header and 1000 replications.
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "rep,seed,q,qxx,qyy,qxy,sigma,s\n");
  // Replication 1 runs on seed 12346, the design's seed 12345 plus the replication's number; by
  // the same rule the last row below has 12345 + 1000 = 13345.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "12346", "0.0028312802", "0.6262421", "0.6406609",
                                                "0.63203585", "0.0073663206", "0.38435474"}));
  EXPECT_EQ(rows[1000][1], "13345");
  // The S column is what the report's 1000 records print.
  const std::vector<std::string> records = split_records(report);
  std::string printed;
  // The replication records follow directly on the HEADER_RECORDS opening ones. The line end is
  // put back on each because the records made from the CSV carry theirs.
  for (size_t i = HEADER_RECORDS; i < HEADER_RECORDS + 1000; ++i) printed += records[i] + "\r\n";
  EXPECT_TRUE(records_from_csv(csv) == printed);

  const nlohmann::json j = nlohmann::json::parse(read_file(dir.at("r.json")));
  // The count appears in two outputs, as a number here and as printed text in the report, and both
  // must say 17.
  EXPECT_EQ(j["exceed"]["3"], 17);
  EXPECT_NE(report.find("TOTAL NUMBER OF S-VALUES > 3:            17"), std::string::npos);
  EXPECT_EQ(j["reps"], 1000);
  EXPECT_EQ(j["design"]["x"], "uniform");
  EXPECT_EQ(j["design"]["seed"], 12345);
  // Numbers read back to the bits the report rounds from.
  EXPECT_EQ(float(j["mean"]["s"].get<double>()), -0.021132564f);
  // The JSON number is read as a double and narrowed to float before the exact comparison, so
  // enough digits must have been written to find the same float again.
  EXPECT_EQ(float(j["sd"]["s"].get<double>()), 0.99855995f);
  for (const char* key : {"0.01", "0.05", "0.5", "0.95", "0.99"}) EXPECT_TRUE(j["quantiles"][key].is_number());
}

TEST(E2EStudy, SummaryOnStandardOutputOrTheJsonAlone) {
  ScratchDir dir;
  const RunResult summary = run_in(dir, {"study", "--reps", "50"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("velm4 study: 50 replications, X uniform (100 values), Y uniform (100 values)"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("S > 3 "), std::string::npos);
  EXPECT_EQ(summary.err, "");  // no progress: standard error is no terminal

  // parse throws on any text before or after the document, so a summary printed along with the
  // JSON would fail the test.
  const RunResult json = run_in(dir, {"study", "--reps", "50", "--json", "-"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);  // nothing but the JSON
  EXPECT_EQ(j["reps"], 50);
  EXPECT_EQ(snapshot(dir.path()).size(), 0u);  // no file anywhere
}

// Checks designs away from the defaults, where no recorded report exists: the header must state
// the chosen values, and the report and the CSV of one run must agree on S.
TEST(E2EStudy, OtherDesignsShowThemselvesAndTheirOutputsAgree) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> header;  // record contents the header must hold
  };
  // The spaces are part of what is compared. The bandwidth shows seven significant digits, so 0.3
  // reads 0.3000000 and 1.5 reads 1.500000.
  const Case cases[] = {
      {{"--nobs1", "120", "--nobs2", "90", "--delay", "2", "--dim", "4", "--block", "7", "--bandwidth", "0.3"},
       {"  NTAU (DELAY) =            2", "  NDIM (EMBEDDING DIM) =           4", "  BLOCK LENGTH =            7",
        "  BANDWIDTH =   0.3000000    ", "  NOBS1  =          120  NOBS2 =           90"}},
      {{"--nobs", "300", "--block", "20", "--x", "normal", "--y", "ar1:0.3", "--seed", "1"},
       {"  BLOCK LENGTH =           20", "  NOBS1  =          300  NOBS2 =          300"}},
      {{"--dim", "1", "--block", "5", "--bandwidth", "1.5", "--x", "henon:1.4,0.3", "--y", "logistic:4"},
       {"  NDIM (EMBEDDING DIM) =           1", "  BANDWIDTH =    1.500000    "}},
  };
  for (const Case& c : cases) {
    // A folder for each design, so that no file of the design before can stand in for one this run
    // failed to write.
    ScratchDir dir;
    std::vector<std::string> args = {"study", "--reps", "20", "--report", "r.out", "--csv", "r.csv", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> records = split_records(read_file(dir.at("r.out")));
    // 20 records are the replications'; the other 19 come after them, whatever the design.
    ASSERT_EQ(records.size(), HEADER_RECORDS + 20 + 19);
    for (const std::string& line : c.header) {
      // The search ends at the header's last record, and that end is also what find returns for a
      // miss. The same text further down the report does not count.
      EXPECT_NE(std::find(records.begin(), records.begin() + HEADER_RECORDS, line), records.begin() + HEADER_RECORDS)
          << line;
    }
    EXPECT_EQ(records[14], "  NUMBER OF REPLICATIONS =           20");
    std::string printed;
    for (size_t i = HEADER_RECORDS; i < HEADER_RECORDS + 20; ++i) printed += records[i] + "\r\n";
    EXPECT_TRUE(records_from_csv(read_file(dir.at("r.csv"))) == printed);
  }
}

TEST(E2EStudy, PowerAgainstADifferentProcessFarExceedsTheSize) {
  ScratchDir dir;
  // Two calls differ in Y alone: X, the seed and the number of replications stay the same. The
  // status check is an EXPECT because an ASSERT returns without a value, which a lambda returning
  // double cannot do.
  auto rate = [&](const std::string& y) {
    const RunResult r = run_in(dir, {"study", "--reps", "200", "--y", y, "--json", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)["rate"]["1.645"].get<double>();
  };
  const double size = rate("uniform");
  const double power = rate("logistic:4");
  // Both bounds are loose on purpose of the small sample: 200 replications move a rate in steps of
  // 0.005, so the test asks for a wide gap and not for exact rates.
  EXPECT_LT(size, 0.15);
  EXPECT_GT(power, size + 0.2);
}

// Each failure: its status, its message, and nothing written or changed
// (an earlier classic report and an earlier output file included).
TEST(E2EStudy, FailuresLeaveEveryFileAsItWas) {
  // message is looked for anywhere in standard error, so an entry may be just the telling part of
  // a line. In the table status 2 goes with a command line or design that is refused, and status 1
  // with outputs that cannot be written or a replication that fails.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The invalid design breaks three rules at once and must hear of all three in one message. Its
  // 22 comes from the defaults block 10, dim 3 and delay 1: 2 x 10 + (3 - 1) x 1.
  const Case cases[] = {
      {"unknown command", {"foo"}, 2, "velm4: unknown command 'foo'"},
      {"no command", {"--bogus"}, 2, "velm4: unknown option '--bogus'"},
      {"unknown option", {"study", "--reps", "5", "--bogus", "--csv", "old.csv"}, 2, "--bogus"},
      {"a mistyped option", {"study", "--rep", "5", "--csv", "old.csv"}, 2, "--rep (did you mean --reps?)"},
      {"a mistyped test option", {"test", "a", "b", "--permutation", "99"}, 2, "(did you mean --permutations?)"},
      {"bad number", {"study", "--reps", "many", "--csv", "old.csv"}, 2, "--reps"},
      {"nobs with nobs1", {"study", "--nobs", "50", "--nobs1", "40"}, 2, "--nobs: sets both lengths: it goes without nobs1 and nobs2"},
      {"a list of nobs with nobs2", {"study", "--nobs", "50,60", "--nobs2", "40"}, 2, "--nobs: sets both lengths"},
      {"invalid design",
       {"study", "--nobs1", "10", "--bandwidth", "0", "--reps", "1", "--csv", "old.csv"},
       2,
       "velm4 study: invalid design: bandwidth must be a positive finite number (it is 0); nobs1 = 10 is too "
       "short for two blocks: it must be at least 2 x block + (dim - 1) x delay = 22; reps must be between 2 and "
       "16777216 (it is 1)\n"},
      {"unknown process", {"study", "--y", "gauss", "--csv", "old.csv"}, 2, "--y: unknown process 'gauss'"},
      {"bad process parameter", {"study", "--x", "ar1:1.5"}, 2, "--x: ar1:PHI needs a number with |PHI| < 1"},
      {"two outputs on stdout", {"study", "--csv", "-", "--json", "-"}, 2, "only one output can go to standard output"},
      {"one file twice", {"study", "--csv", "old.csv", "--json", "old.csv"}, 2, "two outputs name the same file"},
      {"missing folder", {"study", "--reps", "5", "--csv", "old.csv", "--json", "nowhere/s.json"}, 1,
       "velm4 study: cannot write --json nowhere/s.json: the folder nowhere does not exist\n"},
      {"output is a folder", {"study", "--reps", "5", "--report", "VODAV"}, 1, "cannot write --report VODAV: it is a folder"},
      {"failing replication", {"study", "--reps", "5", "--x", "logistic:2", "--csv", "old.csv", "--report", "new.out"},
       1, "velm4 study: replication 1 (seed 12346): logistic:2: the orbit keeps settling on a fixed point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Besides holding the earlier report, this folder is what the case "output is a folder" names
    // as its --report.
    make_dir(dir.at("VODAV"));
    write_file(dir.at(REPORT_REL), "an earlier report\r\n");
    write_file(dir.at("old.csv"), "an earlier csv\n");
    // Taken after the earlier files are in place and before the run, so that a changed, removed or
    // added file shows as a difference at the end of the loop.
    const auto before = snapshot(dir.path());
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // A failure stays short: two lines at the most, even when the message lists several problems.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(E2EStudy, HelpAndVersionTouchNothing) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  write_file(dir.at(REPORT_REL), "an earlier report\r\n");
  const auto before = snapshot(dir.path());
  // The first list spells out its type because the loop's element type is deduced from it; a bare
  // {"-h"} gives the compiler nothing to deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"study", "--help"}, {"--version"}}) {
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "");
    if (args[0] == "--version") {
      // The version, then the build: one process or MPI, and the vector kernel.
      EXPECT_EQ(r.out.rfind("velm4 1.0\nbuild: ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("; vector units: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(" portable; in use: "), std::string::npos) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    } else if (args[0] == "study") {
      // Options listed with =VALUE pin the default the help shows, so changing a default means
      // changing this list too.
      for (const char* option : {"--reps INT=1000", "--nobs INT=100", "--nobs1", "--nobs2", "--delay INT=1",
                                 "--dim INT=3", "--block TEXT=10", "--bandwidth TEXT=0.5", "--gap TEXT=0", "--seed INT=12345",
                                 "--x TEXT=uniform", "--y TEXT=uniform", "--report", "--csv", "--json", "--quiet",
                                 "--grid", "--out-dir", "--resume", "--alpha FLOAT=0.05,0.01"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
      }
    } else {
      EXPECT_NE(r.out.find("study"), std::string::npos);
    }
  }
  // One comparison covers all four runs, since they share the folder.
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(E2EStudy, AnOutputFileIsReplacedWhole) {
  ScratchDir dir;
  // Far longer than the CSV of three replications: if the file were overwritten in place without
  // being cut, the leftover x's would show as an extra row beyond the header and 3 records.
  write_file(dir.at("s.csv"), std::string(100000, 'x'));
  const RunResult r = run_in(dir, {"study", "--reps", "3", "--csv", "s.csv", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_rows(read_file(dir.at("s.csv")));
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);  // no temporary file left beside it
}

// An interrupted study removes its temporary files, says so on one line
// and dies of the signal; the earlier output file stays as it was.
TEST(E2EStudy, ASignalLeavesTheEarlierFilesAsTheyWere) {
  for (const int sig : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    write_file(dir.at("s.csv"), "an earlier csv\n");
    const auto before = snapshot(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    // The study has to be still at work when the signal comes after 300 ms. If it ended sooner,
    // the status would not be the signal's, so a much smaller design would break the test.
    options.args = {"study", "--nobs", "3000", "--reps", "1000", "--csv", "s.csv", "--json", "s.json", "--quiet"};
    options.signal = sig;
    options.signal_after_ms = 300;
    const RunResult r = run_velm4(options);
    // The shell's convention for a death by signal: 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    // The newline in front requires the message to begin a line of its own, after whatever was
    // written to standard error before it.
    EXPECT_TRUE(r.err.ends_with(std::string("\nvelm4 study: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                ": nothing was written (files of an earlier run are as they were)\n"))
        << r.err;
    // s.csv must hold its earlier text, and s.json, which did not exist, must not have appeared.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Workers that cannot allocate their workspace (blocks of 1000: 512 MB
// each) leave the replications to those that could, with the same bytes;
// when none can, the study says so. Before, the bad_alloc on a worker
// thread terminated the program.
TEST(E2EStudy, WorkersWithoutMemoryLeaveTheirReplicationsToTheOthers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
#else
  ScratchDir dir;
  const std::vector<std::string> design = {"study", "--nobs", "4000", "--block", "1000", "--gap", "0",
                                           "--bandwidth", "0.5", "--reps", "4", "--csv", "s.csv", "--quiet"};
  // The reference: one thread and no limit on the address space.
  std::vector<std::string> one = design;
  one.insert(one.end(), {"--threads", "1"});
  ASSERT_EQ(run_in(dir, one).status, 0);
  const std::string alone = read_file(dir.at("s.csv"));
  // Removed so that a limited run cannot pass on this file, and so that the folder is empty when
  // the failing case looks for leftovers.
  std::filesystem::remove(dir.at("s.csv"));
  struct Case {
    uint64_t address_space;
    int status;
    std::string err;
  };
  // The shift by 20 turns MiB into bytes. Eight workspaces of 512 MB would need about 4 GB: the
  // first limit has room for some of them but not all, the second for none.
  const std::vector<Case> cases = {
      {uint64_t{1536} << 20, 0, ""},
      {uint64_t{400} << 20, 1,
       "velm4 study: no thread could take the working storage of a replication: the machine's memory is short; use "
       "fewer threads (--threads)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address_space);
    RunOptions o;
    o.cwd = dir.path();
    o.args = design;
    o.args.insert(o.args.end(), {"--threads", "8"});
    o.address_space = c.address_space;
    const RunResult r = run_velm4(o);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An exact match: when some workers do get their storage, the study says nothing of those that
    // did not.
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir.at("s.csv")), alone);
      std::filesystem::remove(dir.at("s.csv"));
    } else {
      EXPECT_TRUE(snapshot(dir.path()).empty());  // no s.csv, no temporary file
    }
  }
#endif
}

// Every output of a study, and a failing study's message, the same bytes
// for 1, 2, 7 and all threads.
TEST(E2EStudy, EveryThreadCountGivesTheSameBytes) {
  const std::vector<std::vector<std::string>> designs = {
      {"--reps", "200"},
      {"--reps", "30", "--nobs", "300", "--block", "15", "--x", "normal", "--y", "ar1:0.4"},
      {"--reps", "40", "--dim", "1", "--block", "5", "--bandwidth", "2", "--x", "henon:1.4,0.3", "--y", "logistic:4"},
  };
  for (const std::vector<std::string>& design : designs) {
    std::string reference;
    for (const int threads : {1, 2, 7, available_cpus()}) {
      ScratchDir dir;
      std::vector<std::string> args = {"study", "--threads", std::to_string(threads), "--report", "r.out",
                                       "--csv", "r.csv", "--json", "r.json"};
      args.insert(args.end(), design.begin(), design.end());
      const RunResult r = run_in(dir, args);
      // Status, console and files go into one string, so a single comparison covers them all. The
      // paths are relative, so the scratch folder's name does not enter through the arguments.
      std::string all = std::to_string(r.status) + "\n" + r.out + r.err;
      for (const char* f : {"r.out", "r.csv", "r.json"}) {
        // A failing study may leave no files; its status and message are then still compared.
        if (exists(dir.at(f))) all += read_file(dir.at(f));
      }
      // The run with one thread comes first and becomes the reference. The string is never empty,
      // as it starts with the status, so later runs cannot replace it.
      if (reference.empty()) reference = all;
      EXPECT_TRUE(all == reference) << threads << " threads: " << design[1];
    }
  }
}

// The double arithmetic from the command line, and the warning of a
// classic design whose block pairs outgrow single precision.
TEST(E2EStudy, ArithmeticDoubleAndTheClassicWarning) {
  ScratchDir dir;
  const RunResult wide = run_in(dir, {"study", "--reps", "20", "--arithmetic", "double", "--json", "-"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  const nlohmann::json j = nlohmann::json::parse(wide.out);
  EXPECT_EQ(j["design"]["arithmetic"], "double");
  const RunResult classic = run_in(dir, {"study", "--reps", "20", "--json", "-"});
  // The same draws in both arithmetics, so at this small size the means may differ by rounding
  // only.
  EXPECT_NEAR(j["mean"]["s"].get<double>(), nlohmann::json::parse(classic.out)["mean"]["s"].get<double>(), 1e-4);

  const RunResult big = run_in(dir, {"study", "--reps", "2", "--nobs", "1200", "--quiet"});
  EXPECT_EQ(big.status, 0);
  // The count can be worked out: 1200 values with dim 3 and delay 1 leave 1198 points, or 119
  // whole blocks of 10. Each series gives 119 x 118 / 2 = 7021 pairs within itself and the two
  // together 119 x 119 = 14161, in all 28203. The warning appears in spite of --quiet.
  EXPECT_EQ(big.err,
            "velm4 study: warning: 28203 block pairs are more than single-precision sums carry accurately (about "
            "20000); use --arithmetic double\n");
  // The same design has as many block pairs, but the warning belongs to the single-precision sums,
  // so double must stay silent.
  const RunResult big_double = run_in(dir, {"study", "--reps", "2", "--nobs", "1200", "--quiet", "--arithmetic", "double"});
  EXPECT_EQ(big_double.err, "");
  const RunResult bad = run_in(dir, {"study", "--arithmetic", "quad"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--arithmetic"), std::string::npos) << bad.err;
}

}  // namespace
