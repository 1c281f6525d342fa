// `velm4 test` on files as spreadsheets, R and pandas export them, on
// standard input, on series at any scale, and its warnings as values in the
// JSON: every dialect gives the numbers of the plain files, every doubtful
// file a clear error at its place with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "velm4/generator.h"

namespace {

// Fixed seeds make each run see the same series. Expected messages further down quote the first
// value of seed 61 (about 4.774e-4), so another seed or generator breaks those texts as well as
// the numbers.
std::vector<double> deviates(int32_t seed, size_t n) {
  velm4::Generator g(seed);
  std::vector<double> out(n);
  for (double& v : out) v = double(g.uniform());
  return out;
}

// v with 17 significant digits (the same double when read back), a
// decimal comma in place of the point when asked.
std::string text_of(double v, bool comma = false) {
  // The longest text of %.17g for a finite double is a sign, 17 digits, a point and an exponent
  // such as e-308: 24 characters, so 40 bytes leave room for the terminating NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (comma) {
    for (char& c : s) {
      if (c == '.') c = ',';
    }
  }
  return s;
}

// The product is rounded to a double before it is printed, so the file holds the scaled value as a
// double would. The last value ends its line too, which lets callers append further lines or blank
// ones directly.
std::string one_per_line(const std::vector<double>& v, double factor = 1.0) {
  std::string s;
  for (const double x : v) s += text_of(x * factor) + "\n";
  return s;
}

// Rows of a two-column table: prefix(i), x, sep, y, line end.
template <class Prefix>
std::string rows(const std::vector<double>& x, const std::vector<double>& y, const std::string& sep, Prefix prefix,
                 bool comma = false, const char* eol = "\n") {
  // The length of x decides the number of rows, so y must be at least as long. The separator after
  // a prefix belongs to the prefix itself: sep goes between x and y only, and an empty prefix adds
  // no column.
  std::string s;
  for (size_t i = 0; i < x.size(); ++i) s += prefix(i) + text_of(x[i], comma) + sep + text_of(y[i], comma) + eol;
  return s;
}

// "17" with its quotes, as R writes a row name. (Built step by step: GCC 12
// warns falsely about the concatenation of literals and a temporary.)
std::string quoted_number(size_t n) {
  std::string s = "\"";
  s += std::to_string(n);
  s += '"';
  return s;
}

const std::vector<double> X = deviates(61, 130), Y = deviates(62, 130);

// Empty output is parsed as {} so that a run that printed nothing is reported through its status
// and standard error and not through a parse exception. Output that is neither empty nor JSON
// still throws.
nlohmann::json json_of(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
}

// S and the permutation p-value of the plain files, for comparison.
nlohmann::json reference(const ScratchDir& dir) {
  // Both files stay in the folder after the call, and callers count on that: their own cases name
  // y.txt, and some x.txt, without writing them again.
  write_file(dir.at("x.txt"), one_per_line(X));
  write_file(dir.at("y.txt"), one_per_line(Y));
  return json_of(run_in(dir, {"test", "x.txt", "y.txt", "--gap", "auto", "--permutations", "99", "--json", "-"}));
}

TEST(E2EInput, EveryDialectReadsTheSameNumbers) {
  // For tables without a row-name column: rows() then starts each line with x itself.
  auto none = [](size_t) { return std::string(); };
  const struct Case {
    // More than a label: the loop looks for the start "a shorter" to choose its checks, so
    // renaming that case would send it to the comparison with the reference.
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string column_name;  // of X, in the JSON ("" for null)
  } cases[] = {
      {"BOM without header", "\xEF\xBB\xBF" + one_per_line(X), {"f", "y.txt"}, ""},
      {"BOM with header", "\xEF\xBB\xBFx,y\r\n" + rows(X, Y, ",", none, false, "\r\n"), {"f:x", "f:y"}, "x"},
      {"R write.csv: quoted names, a row-name column",
       "\"\",\"x\",\"y, z\"\n" + rows(X, Y, ",", [](size_t i) { return quoted_number(i + 1) + ","; }),
       {"f:x", "f:y, z"}, "x"},
      {"pandas: an unnamed index column",
       ",x,y\n" + rows(X, Y, ",", [](size_t i) { return std::to_string(i) + ","; }), {"f:2", "f:y"}, "x"},
      {"R write.table: blanks, no name for the row names",
       "\"x\" \"y\"\n" + rows(X, Y, " ", [](size_t i) { return quoted_number(i + 1) + " "; }),
       {"f:x", "f:y"}, "x"},
      {"semicolons with decimal commas", "x;y\n" + rows(X, Y, ";", none, true), {"f:x", "f:y", "--decimal", ","}, "x"},
      {"tabs", "x\ty\n" + rows(X, Y, "\t", none), {"f:x", "f:y"}, "x"},
      {"classic Mac line endings (CR only)", "x,y\r" + rows(X, Y, ",", none, false, "\r"), {"f:x", "f:y"}, "x"},
      {"blank line inside, read past", one_per_line({X.begin(), X.begin() + 40}) + "\n\n" +
                                           one_per_line({X.begin() + 40, X.end()}) + "\n\n",
       {"f", "y.txt", "--skip-blank"}, ""},
      {"a shorter column: missing values at its end",
       "x,y\n" + rows(X, Y, ",", none) + "0.5,\n0.25,NA\n", {"f:y", "y.txt"}, "y"},
  };
  // One folder serves all the cases: f is overwritten for each, while y.txt from reference() stays
  // as the second series.
  ScratchDir dir;
  const nlohmann::json want = reference(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.at("f"), c.file);
    std::vector<std::string> args = {"test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The same gap and number of permutations as in reference(); without them S and the p-value
    // could not be expected to be equal.
    for (const char* extra : {"--gap", "auto", "--permutations", "99", "--json", "-"}) args.emplace_back(extra);
    const nlohmann::json j = json_of(run_in(dir, args));
    if (std::string(c.name).starts_with("a shorter")) {
      // f:y is Y: compared with y.txt, S is that of Y against itself.
      EXPECT_EQ(j["x"]["last_line"], 131);
      EXPECT_EQ(j["n1"], 130);
      continue;
    }
    EXPECT_EQ(j["s"], want["s"]);
    EXPECT_EQ(j["p_permutation"], want["p_permutation"]);
    // A default-constructed json is null, which is how a file without a header reports its column;
    // comparing with an empty string would fail.
    EXPECT_EQ(j["x"]["column_name"], c.column_name.empty() ? nlohmann::json() : nlohmann::json(c.column_name));
    EXPECT_EQ(j["x"]["header"], !c.column_name.empty());
  }
  // The blank lines read past are counted.
  write_file(dir.at("f"), one_per_line({X.begin(), X.begin() + 40}) + "\n\n" + one_per_line({X.begin() + 40, X.end()}));
  // Forty values, two blank lines and ninety values make 132 lines. This run leaves out --json to
  // get the text report; the next one asks for the JSON to read the same count there.
  const RunResult r = run_in(dir, {"test", "f", "y.txt", "--skip-blank", "--gap", "auto", "--permutations", "99"});
  EXPECT_EQ(json_of(run_in(dir, {"test", "f", "y.txt", "--skip-blank", "--json", "-"}))["x"]["skipped"], 2);
  EXPECT_NE(r.out.find("f: lines 1-132, 2 blank or missing skipped\n    130 values,"), std::string::npos) << r.out;
}

TEST(E2EInput, StandardInputForEitherSeries) {
  ScratchDir dir;
  const nlohmann::json want = reference(dir);
  write_file(dir.at("t.csv"), "x,y\n" + rows(X, Y, ",", [](size_t) { return std::string(); }));
  // The table cases read t.csv by name for one series and through standard input for the other, so
  // a column can be picked from either source, by name (-:x) or by number (-:2, which is y).
  const struct {
    std::vector<std::string> args;
    std::string stdin_file;
  } cases[] = {
      {{"-", "y.txt"}, "x.txt"},
      {{"x.txt", "-"}, "y.txt"},
      {{"-:x", "t.csv:y"}, "t.csv"},
      {{"t.csv:x", "-:2"}, "t.csv"},
      {{"/dev/stdin", "y.txt"}, "x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The options are filled in by hand here because the run needs a file behind its standard
    // input.
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"test", c.args[0], c.args[1], "--gap", "auto", "--permutations", "99", "--json", "-"};
    o.stdin_path = dir.at(c.stdin_file);
    const nlohmann::json j = json_of(run_velm4(o));
    EXPECT_EQ(j["s"], want["s"]);
    EXPECT_EQ(j["p_permutation"], want["p_permutation"]);
  }
}

TEST(E2EInput, DoubtfulInputIsAnErrorAtItsPlaceAndWritesNothing) {
  // A valid series, for the cases whose fault lies in the options or in standard input, and as the
  // remainder of the file after a mistyped first line.
  const std::string good = one_per_line(X);
  const struct Case {
    const char* name;
    // A std::string can hold NUL bytes, which the UTF-16 case needs: it passes the length 6
    // explicitly, since a plain literal would be cut at its first NUL.
    std::string file;  // f
    std::vector<std::string> args;
    // In these cases 2 goes with a request that has to name its column, format or input
    // differently, and 1 with content or a stream that cannot be read as asked.
    int status;
    // Places count lines from 1: sixteen values before the blank line put it at f:17. For the
    // classic arithmetic, 4.77e-4 times 1e25 is 4.77e21, which single precision holds, but its
    // square of about 2.3e43 is beyond the limit of 3.4e38; times 1e-300 the value itself is out
    // of range.
    std::string message;  // the whole of standard error's first line
    bool closed_stdin = false;
    bool folder_stdin = false;
  } cases[] = {
      {"decimal commas or two columns", "0,5\n0,25\n1,75\n", {"f", "y.txt"}, 2,
       "velm4 test: f: its lines read both as numbers with decimal commas and as two columns (\"0,5\"); say which "
       "with --decimal , or --sep ,"},
      {"a header of one name over decimal commas", "x\n0,5\n0,25\n", {"f", "y.txt"}, 1,
       "velm4 test: f:2: has 2 fields, the header 1 (decimal commas? use --decimal ,)"},
      {"decimal commas without --decimal", "x;y\n0,5;1,5\n", {"f:x", "y.txt"}, 1,
       "velm4 test: f:2: \"0,5\" is not a number (decimal commas? use --decimal ,)"},
      {"a mistyped first value", "2.5e\n" + good, {"f", "y.txt"}, 1, "velm4 test: f:1: \"2.5e\" is not a number"},
      {"a blank line inside", one_per_line({X.begin(), X.begin() + 16}) + "\n" + one_per_line({X.begin() + 16, X.end()}),
       {"f", "y.txt"}, 1, "velm4 test: f:17: a blank line inside the series (a gap in time?); --skip-blank reads past it"},
      {"a quote not closed", "x,y\n\"1,2\n", {"f:x", "y.txt"}, 1, "velm4 test: f:2: a quoted field is not closed on its line"},
      {"two columns of one name", "a,b,a\n1,2,3\n", {"f:a", "y.txt"}, 2,
       "velm4 test: f has 2 columns named 'a' (columns 1 and 3); name the one you mean by its number"},
      {"UTF-16", std::string("\xFF\xFE" "1\0\n\0", 6), {"f", "y.txt"}, 1,
       "velm4 test: f: is UTF-16 text; save it as UTF-8 or plain text"},
      {"comma both separator and decimal mark", good, {"f", "y.txt", "--sep", ",", "--decimal", ","}, 2,
       "velm4 test: --sep , and --decimal , cannot go together: a comma would be both"},
      {"standard input closed", good, {"-", "y.txt"}, 1, "velm4 test: standard input: cannot read: Bad file descriptor",
       true},
      {"a folder on standard input", good, {"y.txt", "-:x"}, 1,
       "velm4 test: standard input: cannot read: Is a directory", false, true},
      {"standard input twice", good, {"/dev/stdin", "/proc/self/fd/0"}, 2,
       "velm4 test: only one of X and Y can be standard input"},
      {"the classic arithmetic, squares beyond single precision", one_per_line(X, 1e25), {"f", "y.txt", "--arithmetic", "classic"},
       1, "velm4 test: f:1: 4.7740847e+21: a value too large for the classic arithmetic: its sum of squares overflows single "
          "precision; --arithmetic double holds it"},
      // Names from the file and the command line as short readable
      // excerpts: a terminal's escapes, a carriage return and a long name
      // went into the message as they were, every column of a wide table
      // too.
      {"a header with escapes, and no column named", "t\x1b[2J,x\ry," + std::string(100, 'n') + "\n1,2,3\n", {"f", "y.txt"}, 2,
       "velm4 test: f is a table with the columns \"t\\x1b[2J\", \"x\\x0dy\", \"" + std::string(40, 'n') +
           "...\"; name one as f:COLUMN"},
      {"a column typed with escapes", "a,b\n1,2\n", {"f:\x1b[2J", "y.txt"}, 2,
       "velm4 test: f has no column '\\x1b[2J' (its columns: a, b)"},
      {"a table of 500 columns", [] {
         std::string t;
         for (int i = 0; i < 500; ++i) {
           if (i > 0) t += ',';
           t += "column";
           t += std::to_string(i);
         }
         t += '\n';
         // 499 commas separate 500 empty fields, so the row is as wide as the header and the width
         // cannot be what is complained about.
         t.append(499, ',');
         t += '\n';
         return t;
       }(),
       {"f", "y.txt"}, 2,
       "velm4 test: f is a table with the columns column0, column1, column2, column3, column4, column5, column6, "
       "column7, column8, column9, column10, column11, column12, column13, column14, column15, column16, column17, "
       "... (500 columns); name one as f:COLUMN"},
      {"the classic arithmetic, beyond single precision", one_per_line(X, 1e-300), {"f", "y.txt", "--arithmetic", "classic"},
       1, "velm4 test: f:1: \"4.7740849549882112e-304\" is out of the range of single precision (the classic "
          "arithmetic); --arithmetic double reads it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that nothing left by one run can show up in the snapshots of
    // the next.
    ScratchDir dir;
    write_file(dir.at("f"), c.file);
    write_file(dir.at("y.txt"), one_per_line(Y));
    // Taken after the inputs are written and before the run, so any difference later comes from
    // the program.
    const auto before = snapshot(dir.path());
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"test"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    // Asking for out.json gives the program something to write; without it an unchanged folder
    // would prove little.
    for (const char* extra : {"--json", "out.json", "--quiet"}) o.args.emplace_back(extra);
    o.stdin_closed = c.closed_stdin;
    // The scratch folder itself is opened as standard input, which yields the "Is a directory"
    // error on reading.
    if (c.folder_stdin) o.stdin_path = dir.path();
    const RunResult r = run_velm4(o);
    EXPECT_EQ(r.status, c.status);
    // Without a line end in the output, find returns npos and the whole text is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(E2EInput, AnEndlessDeviceIsRefusedAtItsFirstNulByte) {
  // /dev/zero was read without end (2 GB in 3 s) before its NUL bytes
  // were looked at; as a series and as a grid.
  ScratchDir dir;
  write_file(dir.at("y.txt"), one_per_line(Y));
  RunOptions o;
  o.cwd = dir.path();
  // Bounds the run, so that reading without end shows up as a failure and does not hang the test.
  o.timeout_seconds = 30;
  o.args = {"test", "/dev/zero", "y.txt"};
  RunResult r = run_velm4(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velm4 test: /dev/zero:1: holds a NUL byte: not a text file\n");
  // The same options serve again with new arguments, keeping the folder and the time limit. As a
  // grid the device gives status 2, where as a series it gave 1, and the output folder must not
  // have been created.
  o.args = {"study", "--grid", "/dev/zero", "--out-dir", "out"};
  r = run_velm4(o);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(exists(dir.at("out")));
}

TEST(E2EInput, TheScaleOfTheDataDoesNotChangeTheResult) {
  ScratchDir dir;
  const nlohmann::json want = reference(dir);
  const struct {
    double factor;
    // True for a power of two: it changes only the exponent of a value, so the digits and with
    // them S stay identical. The other factors round each product in its last place.
    bool exact;
  } cases[] = {{1e-300, false}, {0x1p-900, true}, {1e300, false}, {1e160, false}};
  // These scales put squares out of the range of a double: (0.5e160)^2 would be 2.5e319, above
  // about 1.8e308, and squares near 1e-600 would vanish to zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    write_file(dir.at("xs.txt"), one_per_line(X, c.factor));
    write_file(dir.at("ys.txt"), one_per_line(Y, c.factor));
    const nlohmann::json j =
        json_of(run_in(dir, {"test", "xs.txt", "ys.txt", "--gap", "auto", "--permutations", "99", "--json", "-"}));
    if (c.exact) {
      EXPECT_EQ(j["s"], want["s"]);
    } else {
      // The tolerance is relative to S, to allow for the rounded products and no more.
      EXPECT_NEAR(j["s"].get<double>(), want["s"].get<double>(), 1e-12 * std::fabs(want["s"].get<double>()));
    }
    // Compared without tolerance for every factor: the rounding that may move S slightly must not
    // change the p-value.
    EXPECT_EQ(j["p_permutation"], want["p_permutation"]);
    // The standard deviation grows with the data, so it is divided by the factor before it is
    // compared with that of the plain series.
    EXPECT_NEAR(j["x"]["sd"].get<double>() / c.factor, want["x"]["sd"].get<double>(), 1e-12);
  }
}

TEST(E2EInput, WarningsReachTheJsonAndStandardErrorWithAndWithoutQuiet) {
  ScratchDir dir;
  write_file(dir.at("x.txt"), one_per_line({X.begin(), X.begin() + 60}));
  write_file(dir.at("y.txt"), one_per_line({Y.begin(), Y.begin() + 60}));
  // Sixty values hold 6 blocks of 10, which brings few_blocks; the second case, with 15 blocks of
  // 4 and an automatic gap, expects no warning.
  const std::vector<std::string> test = {"test", "x.txt", "y.txt", "--json", "out.json", "--block", "10", "--gap", "0", "--bandwidth", "0.5"};
  // The last case differs from this one only in leaving out --nobs 1200, so the warning has to
  // come from that option.
  const std::vector<std::string> study = {"study", "--reps", "3", "--nobs", "1200", "--json", "out.json"};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> codes;
  } cases[] = {
      {test, {"few_blocks", "overlapping_blocks"}},
      {{"test", "x.txt", "y.txt", "--json", "out.json", "--gap", "auto", "--block", "4", "--bandwidth", "0.5"}, {}},
      {study, {"classic_precision"}},
      {{"study", "--reps", "3", "--json", "out.json"}, {}},
  };
  for (const auto& c : cases) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(c.args[0] + (quiet ? " --quiet" : ""));
      std::vector<std::string> args = c.args;
      if (quiet) args.emplace_back("--quiet");
      const RunResult r = run_in(dir, args);
      // Stops here on failure, because out.json might be absent or still be the one from the run
      // before.
      ASSERT_EQ(r.status, 0) << r.err;
      const nlohmann::json j = nlohmann::json::parse(read_file(dir.at("out.json")));
      // The list must be present as an array even when there is nothing to warn about.
      ASSERT_TRUE(j["warnings"].is_array());
      std::vector<std::string> codes;
      std::string lines;
      for (const nlohmann::json& w : j["warnings"]) {
        codes.push_back(w["code"]);
        // Standard error is rebuilt from the messages in the JSON, so the two can only agree if
        // they carry the same warnings, in the same words and order.
        lines += "velm4 " + c.args[0] + ": warning: " + w["message"].get<std::string>() + "\n";
      }
      EXPECT_EQ(codes, c.codes);
      EXPECT_EQ(r.err, lines);  // every warning, once, whatever --quiet says
      // --quiet silences the report on standard output, and without it there must be one.
      EXPECT_EQ(r.out.empty(), quiet);
    }
  }
}

}  // namespace
