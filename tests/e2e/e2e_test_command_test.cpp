// `velm4 test` on files as a user has them: the statistic equals the
// library's for the same numbers in both arithmetics, columns of a table by
// name and by number, standard input, p-values that do not depend on the
// thread count, and every input error with its place, status and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "velm4/generator.h"
#include "velm4/statistic.h"

namespace {

// n uniform deviates of seed, written with 9 significant digits.
std::vector<std::string> column(int32_t seed, size_t n, double scale = 1.0) {
  velm4::Generator g(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", scale * double(g.uniform()));
    out.emplace_back(buf);
  }
  return out;
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

template <class T>
std::vector<T> numbers(const std::vector<std::string>& v) {
  std::vector<T> out;
  for (const std::string& s : v) {
    T x{};
    std::from_chars(s.data(), s.data() + s.size(), x);
    out.push_back(x);
  }
  return out;
}

TEST(E2ETest, TheStatisticIsTheLibrarysForTheSameNumbers) {
  ScratchDir dir;
  const auto a = column(11, 200), b = column(12, 170);
  write_file(dir.at("a.txt"), "# series a\n\n" + lines(a));
  write_file(dir.at("b.txt"), lines(b));
  for (const char* arithmetic : {"double", "classic"}) {
    SCOPED_TRACE(arithmetic);
    const RunResult r = run_in(dir, {"test", "a.txt", "b.txt", "--arithmetic", arithmetic, "--permutations", "0",
                                     "--block", "10", "--gap", "0", "--bandwidth", "0.5", "--json", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    velm4::Design d;
    d.arithmetic = std::string(arithmetic) == "double" ? velm4::Arithmetic::double_precision : velm4::Arithmetic::classic;
    velm4::Workspace ws(d);
    const velm4::Result<velm4::Statistic> s =
        d.arithmetic == velm4::Arithmetic::classic
            ? velm4::two_sample(std::span<const float>(numbers<float>(a)), std::span<const float>(numbers<float>(b)), d, ws)
            : velm4::two_sample(std::span<const double>(numbers<double>(a)), std::span<const double>(numbers<double>(b)), d, ws);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(j["s"].get<double>(), s->s);
    EXPECT_EQ(j["q"].get<double>(), s->q);
    EXPECT_EQ(j["sigma"].get<double>(), s->sigma);
    EXPECT_EQ(j["n1"], 200);
    EXPECT_EQ(j["nb2"], 16);
    EXPECT_TRUE(j["p_permutation"].is_null());
    EXPECT_DOUBLE_EQ(j["p_asymptotic"].get<double>(), 0.5 * std::erfc(s->s / std::sqrt(2.0)));
  }
}

TEST(E2ETest, ColumnsByNameAndNumberAndStandardInput) {
  ScratchDir dir;
  const auto a = column(21, 150), b = column(22, 150);
  std::string csv = "a,b\n", blanks = "first  second\n";
  for (size_t i = 0; i < a.size(); ++i) {
    csv += a[i] + "," + b[i] + "\n";
    blanks += a[i] + "   " + b[i] + "\n";
  }
  write_file(dir.at("data.csv"), csv);
  write_file(dir.at("data.txt"), blanks);
  write_file(dir.at("a.txt"), lines(a));
  write_file(dir.at("b.txt"), lines(b));
  auto s_of = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "test");
    for (const char* extra : {"--json", "-", "--seed", "5"}) args.emplace_back(extra);
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
    return std::to_string(j.value("s", 0.0)) + " " + std::to_string(j.value("p_permutation", 0.0));
  };
  const std::string files = s_of({"a.txt", "b.txt"});
  EXPECT_EQ(s_of({"data.csv:a", "data.csv:b"}), files);
  EXPECT_EQ(s_of({"data.csv:1", "data.csv:2"}), files);
  EXPECT_EQ(s_of({"data.txt:first", "data.txt:second"}), files);

  // Standard input through a file given as the child's standard input.
  RunOptions options;
  options.cwd = dir.path();
  options.args = {"test", "-", "b.txt", "--json", "-", "--seed", "5"};
  options.stdin_path = dir.at("a.txt");
  const RunResult r = run_velm4(options);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(std::to_string(j["s"].get<double>()) + " " + std::to_string(j["p_permutation"].get<double>()), files);
}

TEST(E2ETest, PermutationPValuesDoNotDependOnTheThreads) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(31, 400)));
  write_file(dir.at("b.txt"), lines(column(32, 400, 0.7)));
  std::string first;
  for (const int threads : {1, 2, 7, available_cpus()}) {
    const RunResult r = run_in(dir, {"test", "a.txt", "b.txt", "--block", "10", "--bandwidth", "0.5", "--threads",
                                     std::to_string(threads)});
    ASSERT_EQ(r.status, 0) << r.err;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << threads;
  }
  EXPECT_NE(first.find("p-value, block permutation (999 relabellings): 0.001 (smallest possible 0.001)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("p-value, asymptotic (approximate"), std::string::npos);
}

// The kernel the test used, and why, in the summary and the JSON: the
// exact one for short series, the features when asked (or, with auto, for
// long ones: the bound itself is the library's, tested there).
TEST(E2ETest, TheSummaryAndTheJsonSayWhichKernelAndWhy) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(51, 600)));
  write_file(dir.at("b.txt"), lines(column(52, 600)));
  struct Case {
    std::vector<std::string> args;
    std::string kernel, reason;
  };
  const Case cases[] = {
      // 2 x 27 blocks of 20 (gap 2), 1431 pairs x 400 values x 2 bandwidths.
      {{}, "exact", "1.14e+06 kernel values, at most 2e+09"},
      {{"--kernel", "features:64"}, "features:64", "as asked"},
      {{"--kernel", "exact"}, "exact", "as asked"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"test", "a.txt", "b.txt", "--block", "20", "--permutations", "99"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  kernel: " + c.kernel + " (" + c.reason + ")\n"), std::string::npos) << r.out;
    args.insert(args.end(), {"--json", "-"});
    const nlohmann::json j = nlohmann::json::parse(run_in(dir, args).out);
    EXPECT_EQ(j["design"]["kernel"], c.kernel);
    EXPECT_EQ(j["design"]["kernel_reason"], c.reason);
  }
}

// On a terminal the test shows where it is: a progress line on standard
// error, redrawn in place and cleared before the result, which is the same
// bytes as anywhere else; off a terminal, and with --quiet, none of it.
TEST(E2ETest, AProgressLineOnATerminalOnly) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(71, 30000)));
  write_file(dir.at("b.txt"), lines(column(72, 30000)));
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"test", "a.txt", "b.txt", "--threads", "2"};
  o.stderr_terminal = true;
  const RunResult shown = run_velm4(o);
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* stage : {"\rvelm4 test: features, bandwidth 1 of 2: ", "\rvelm4 test: features, bandwidth 2 of 2: ",
                            "\rvelm4 test: relabellings: "}) {
    EXPECT_NE(shown.err.find(stage), std::string::npos) << stage << " in " << shown.err;
  }
  const std::string cleared = "\r" + std::string(100, ' ') + "\r";
  ASSERT_GE(shown.err.size(), cleared.size());
  EXPECT_EQ(shown.err.substr(shown.err.size() - cleared.size()), cleared);

  const RunResult plain = run_in(dir, o.args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, shown.out);
  o.args.emplace_back("--quiet");
  const RunResult quiet = run_velm4(o);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// A whole number means on the command line what it means in a grid file
// and to the bindings: "010" is ten (CLI11 alone read it as eight).
TEST(E2ETest, WholeNumbersAreDecimalEverywhere) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(81, 300)));
  write_file(dir.at("b.txt"), lines(column(82, 300)));
  const RunResult leading = run_in(dir, {"test", "a.txt", "b.txt", "--dim", "010", "--permutations", "0099", "--json", "-"});
  const RunResult plain = run_in(dir, {"test", "a.txt", "b.txt", "--dim", "10", "--permutations", "99", "--json", "-"});
  ASSERT_EQ(leading.status, 0) << leading.err;
  EXPECT_EQ(leading.out, plain.out);
  EXPECT_EQ(nlohmann::json::parse(plain.out)["design"]["dim"], 10);
}

TEST(E2ETest, ErrorsNameTheirPlaceAndWriteNothing) {
  struct Case {
    const char* name;
    std::string a;  // contents of a.txt
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string good = lines(column(41, 100));
  const Case cases[] = {
      {"missing file", good, {"test", "a.txt", "none.txt"}, 1, "velm4 test: none.txt: cannot read: No such file or directory\n"},
      {"not a number", good + "0.5\n2.5e\n", {"test", "a.txt", "b.txt"}, 1, "velm4 test: a.txt:102: \"2.5e\" is not a number\n"},
      {"NaN", good + "nan\n", {"test", "a.txt", "b.txt"}, 1, "velm4 test: a.txt:101: \"nan\" is not a finite number\n"},
      {"infinity", "inf\n" + good, {"test", "a.txt", "b.txt"}, 1, "velm4 test: a.txt:1: \"inf\" is not a finite number\n"},
      {"NA", good + "NA\n0.5\n", {"test", "a.txt", "b.txt"}, 1,
       "velm4 test: a.txt:101: a missing value (NA) inside the series; --skip-blank reads past it\n"},
      {"empty field", "x,y\n1,2\n,3\n" + std::string("4,5\n"), {"test", "a.txt:x", "b.txt"}, 1,
       "velm4 test: a.txt:3: a missing value inside the series; --skip-blank reads past it\n"},
      {"empty series", "# nothing\n\n", {"test", "a.txt", "b.txt"}, 1, "velm4 test: a.txt: holds no values\n"},
      {"too short", lines(column(42, 21)), {"test", "a.txt", "b.txt", "--block", "10", "--gap", "0"}, 1,
       "velm4 test: a.txt has 21 values, fewer than the 22 this design needs for two blocks (2 x block + gap + "
       "(dim - 1) x delay)\n"},
      {"constant", lines(std::vector<std::string>(120, "7")), {"test", "a.txt", "a.txt"}, 1, "have no spread"},
      {"negative variance", [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += i % 2 == 0 ? "0.3\n" : "0.6\n";
         return t;
       }(),
       {"test", "a.txt", "a.txt", "--arithmetic", "classic", "--block", "10", "--gap", "0", "--bandwidth", "0.5"}, 1,
       "velm4 test: the variance estimate of Q is negative: S is undefined for this design and these series"},
      {"table without column", "p q\n1 2\n3 4\n", {"test", "a.txt", "b.txt"}, 2,
       "velm4 test: a.txt is a table with the columns p, q; name one as a.txt:COLUMN\n"},
      {"unknown column", "p q\n1 2\n3 4\n", {"test", "a.txt:r", "b.txt"}, 2, "velm4 test: a.txt has no column 'r' (its columns: p, q)\n"},
      {"both standard input", good, {"test", "-", "-"}, 2, "only one of X and Y can be standard input"},
      {"bad gap", good, {"test", "a.txt", "b.txt", "--gap", "some"}, 2, "--gap: \"some\" is neither a count of vectors nor auto"},
      {"bad design", good, {"test", "a.txt", "b.txt", "--bandwidth", "-1"}, 2, "invalid design: bandwidth must be a positive finite number"},
      // Whole numbers are read as grids and the bindings read them: decimal only.
      {"hex dim", good, {"test", "a.txt", "b.txt", "--dim", "0x3"}, 2, "--dim: \"0x3\" is not a whole number"},
      {"huge seed", good, {"test", "a.txt", "b.txt", "--seed", "99999999999999999999"}, 2,
       "--seed: \"99999999999999999999\" is not a whole number"},
      {"too many permutations", good, {"test", "a.txt", "b.txt", "--permutations", "10000001"}, 2,
       "invalid design: permutations must be at most 10000000 (it is 10000001)"},
      {"bad kernel", good, {"test", "a.txt", "b.txt", "--kernel", "fourier"}, 2,
       "velm4 test: --kernel: \"fourier\" is none of exact, features, features:D and auto\n"},
      {"odd features", good, {"test", "a.txt", "b.txt", "--kernel", "features:31"}, 2,
       "invalid design: features must be an even number from 2 to 8192 (it is 31)"},
      {"classic features", good, {"test", "a.txt", "b.txt", "--kernel", "features", "--arithmetic", "classic"}, 2,
       "invalid design: the features kernel needs the double arithmetic (the classic one computes the exact kernel "
       "only)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.txt"), c.a);
    write_file(dir.at("b.txt"), good);
    const auto before = snapshot(dir.path());
    std::vector<std::string> args = c.args;
    for (const char* extra : {"--json", "out.json", "--quiet"}) args.emplace_back(extra);
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(E2ETest, RunningOutOfMemoryIsAMessageAndTouchesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#else
  // Blocks of 1000 vectors: a tile of 32 block pairs holds 32 x 1000^2
  // kernel values of the exact kernel (1 GB), which the machine has but an
  // address space of 256 MiB has not.
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(61, 81000)));
  write_file(dir.at("b.txt"), lines(column(62, 81000)));
  const auto before = snapshot(dir.path());
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"test",         "a.txt", "b.txt",  "--block",     "1000",  "--gap", "0", "--bandwidth",
            "0.5",          "--permutations", "0", "--json", "r.json", "--threads", "1", "--kernel", "exact"};
  o.address_space = uint64_t{256} << 20;
  const RunResult r = run_velm4(o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("velm4: out of memory: ", 0), 0u) << r.err;
  EXPECT_TRUE(snapshot(dir.path()) == before);  // no r.json, no temporary file
#endif
}

// Helper threads that cannot allocate their tile's scratch (8 threads of
// 92 MB each in an address space of 400 MiB) leave their tiles to the
// others: the same statistic as one thread's, not an abort.
TEST(E2ETest, HelpersWithoutMemoryLeaveTheirTilesToTheOthers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#else
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(65, 12000)));
  write_file(dir.at("b.txt"), lines(column(66, 12000)));
  const std::vector<std::string> args = {"test", "a.txt", "b.txt", "--block", "300", "--gap", "0", "--bandwidth",
                                         "0.5", "--permutations", "0", "--json", "-", "--threads"};
  std::vector<std::string> one = args, eight = args;
  one.push_back("1");
  eight.push_back("8");
  const RunResult alone = run_in(dir, one);
  ASSERT_EQ(alone.status, 0) << alone.err;
  RunOptions o;
  o.cwd = dir.path();
  o.args = eight;
  o.address_space = uint64_t{400} << 20;
  const RunResult r = run_velm4(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, alone.out);
#endif
}

// A test the machine has not the memory for is refused before its storage
// is taken, with the way out: shorter blocks, fewer threads or no
// permutations, whichever takes the most.
TEST(E2ETest, ATestTooLargeForTheMachineIsRefusedWithTheWayOut) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(63, 81000)));
  write_file(dir.at("b.txt"), lines(column(64, 81000)));
  const auto before = snapshot(dir.path());
  struct Case {
    std::vector<std::string> args;
    std::string way;
  };
  const std::vector<Case> cases = {
      {{"--block", "40000"},
       "; use shorter blocks (--block); the features kernel (--kernel features) needs none of it; the classic "
       "arithmetic takes half\n"},
      {{"--block", "40000", "--arithmetic", "classic", "--threads", "1"}, "; use shorter blocks (--block)\n"},
      {{"--block", "1000", "--threads", "4096", "--permutations", "0"},
       "; use fewer threads (--threads) or shorter blocks (--block); the features kernel (--kernel features) needs "
       "none of it; the classic arithmetic takes half\n"},
  };
  for (const Case& c : cases) {
    // (The exact kernel: with auto these designs take the features.)
    std::vector<std::string> args = {"test",   "a.txt", "b.txt",  "--gap",   "0",     "--bandwidth",
                                     "0.5",    "--json", "r.json", "--kernel", "exact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_in(dir, args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("velm4 test: each statistic of this design needs ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.way)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(snapshot(dir.path()) == before);  // no r.json, no temporary file
  }
}

// A column's name from the file is shown as a short readable excerpt: a
// terminal's escapes went to the terminal, a long name cut the summary's
// line short.
TEST(E2ETest, TheSummaryQuotesAColumnsNameAsAnExcerpt) {
  ScratchDir dir;
  const std::vector<std::string> a = column(67, 120), b = column(68, 120);
  std::string table = "t\x1b[2J," + std::string(600, 'n') + "\n";
  for (size_t i = 0; i < a.size(); ++i) table += a[i] + "," + b[i] + "\n";
  write_file(dir.at("t.csv"), table);
  const RunResult r = run_in(dir, {"test", "t.csv:1", "t.csv:2", "--permutations", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  t.csv:1: column 1 \"t\\x1b[2J\" of 2 (header on line 1), lines 2-121\n    120 values"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  t.csv:2: column 2 \"" + std::string(40, 'n') + "...\" of 2 (header on line 1), lines 2-121\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(E2ETest, WarningsGoToStandardError) {
  ScratchDir dir;
  write_file(dir.at("a.txt"), lines(column(51, 60)));
  write_file(dir.at("b.txt"), lines(column(52, 60)));
  const RunResult r = run_in(dir, {"test", "a.txt", "b.txt", "--block", "10", "--gap", "0", "--bandwidth", "0.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("velm4 test: warning: fewer than 10 blocks in a series (5 and 5)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--gap auto"), std::string::npos);
  EXPECT_NE(r.out.find("exact, all 252 relabellings"), std::string::npos) << r.out;
}

// The permutation p-value's size for iid series with the gap, measured by
// a study: near the nominal 5% (a wide bound: 400 replications).
TEST(E2ETest, StudyPermutationsWithTheGapHoldTheirSize) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "400", "--permutations", "99", "--gap", "auto", "--json", "-",
                                   "--csv", "s.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const double rate = j["perm_reject"]["0.05"].get<double>() / 400.0;
  EXPECT_GT(rate, 0.015);
  EXPECT_LT(rate, 0.095);
  EXPECT_EQ(j["design"]["gap"], 2);
  const std::string csv = read_file(dir.at("s.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "rep,seed,q,qxx,qyy,qxy,sigma,s,p_perm");
}

}  // namespace
