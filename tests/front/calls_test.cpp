// The one calls of a test, a study and a grid, as the bindings make them:
// what each refuses and where its message says the fault is (the caller's
// own index of a value), and what a grid hands back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velm4/front/calls.h"

namespace velm4::front {
namespace {

// The values come from a formula, not a generator, so equal n and phase give the same series in
// every run. The phase shifts the sine term only; the cosine term is common to all series.
std::vector<double> noise(size_t n, double phase) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(double(i) * 1.7 + phase) + 0.3 * std::cos(double(i * i) * 0.37);
  return v;
}

// The cases that need another setting copy this map and change one key, so a refusal comes from
// that key or from the data.
const KeyValues QUICK = {{"block", "10"}, {"gap", "0"}, {"bandwidth", "0.5"}, {"kernel", "exact"},
                         {"permutations", "0"}, {"arithmetic", "double"}};

TEST(Calls, ATestIsRefusedWithTheFirstFaultAtTheCallersIndex) {
  struct Case {
    const char* what;
    KeyValues options;
    std::vector<double> x, y;
    // The number the caller gives its first value. A message's index is first plus the position:
    // the NaN at position 4 is x[4] when first is 0 and x[5] when it is 1.
    int64_t first;
    std::string message;  // its start
  };
  std::vector<double> gap = noise(200, 0);
  gap[4] = std::nan("");
  std::vector<double> huge = noise(200, 1);
  // Finite as a double but far above the largest float (about 3.4e38), so the case pairs it with
  // the classic arithmetic. With first = 3, position 7 is reported as y[10].
  huge[7] = 1e300;
  KeyValues classic = QUICK;
  classic["arithmetic"] = "classic";
  KeyValues bad_block = QUICK;
  bad_block["block"] = "ten";
  const Case cases[] = {
      {"a bad option", bad_block, noise(200, 0), noise(200, 1), 0, "block: \"ten\" is neither"},
      {"a missing value, counted from 0", QUICK, gap, noise(200, 1), 0, "x[4]: a missing value (NA) inside"},
      {"a missing value, counted from 1", QUICK, gap, noise(200, 1), 1, "x[5]: a missing value (NA) inside"},
      {"a value past single precision", classic, noise(200, 0), huge, 3, "y[10]: 1e+300 is out of the range"},
      {"a series too short", QUICK, noise(200, 0), noise(5, 1), 0, "y has 5 values, fewer than the"},
  };
  for (const Case& c : cases) {
    const TestCall r = test_call(c.options, {c.x, "x", c.first}, {c.y, "y", c.first}, 1, "NA");
    // Only the start is compared, so the rest of a message may change. An empty error, meaning
    // nothing was refused, fails here too.
    EXPECT_EQ(r.error.substr(0, c.message.size()), c.message) << c.what << ": " << r.error;
  }
}

TEST(Calls, ATestGivesItsDocumentWithTheSeriesNamesAndLengths) {
  // The two lengths differ so that n1 and n2 exchanged would show.
  const TestCall r = test_call(QUICK, {noise(300, 0), "a", 0}, {noise(250, 2), "b", 0}, 2, "NaN");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.json["n1"], 300);
  EXPECT_EQ(r.json["n2"], 250);
  EXPECT_EQ(r.json["x"]["source"], "a");
  EXPECT_EQ(r.json["y"]["source"], "b");
  EXPECT_TRUE(r.json["warnings"].is_array());
}

TEST(Calls, AStudyAndAGridCheckTheirLevelsAndDesigns) {
  auto never = [] { return false; };
  EXPECT_EQ(study_call({{"reps", "5"}}, {0.05, 2}, 1, never).error, "alpha: every level is between 0 and 1, not 2");
  EXPECT_EQ(study_call({{"nobs", "50"}, {"nobs2", "60"}}, {0.05}, 1, never).error,
            "nobs: sets both lengths: it goes without nobs1 and nobs2");
  // Designs are counted from 1 in messages. The first design is valid, yet one bad design leaves
  // the whole grid without rows.
  const GridCall unknown = grid_call({{{"reps", "5"}}, {{"blok", "5"}}}, {}, {0.05}, 1, never);
  EXPECT_EQ(unknown.error, "design 2: unknown key \"blok\"");
  EXPECT_TRUE(unknown.rows.empty());
  // A design's own length replaces the common one it covers.
  const GridCall g = grid_call({{{"nobs1", "60"}}, {{"nobs", "80"}}}, {{"reps", "4"}, {"nobs", "70"}}, {0.05}, 1, never);
  ASSERT_EQ(g.error, "");
  ASSERT_EQ(g.rows.size(), 2u);
  // Gives columns.size() for an absent name, which is past the end of a row; hence the assertion
  // on nobs2 before the rows are indexed.
  auto column = [&](const std::string& name) {
    for (size_t i = 0; i < g.columns.size(); ++i) {
      if (g.columns[i] == name) return i;
    }
    return g.columns.size();
  };
  ASSERT_LT(column("nobs2"), g.columns.size());
  // Design 1 sets only nobs1, so the common nobs of 70 still supplies nobs2. Design 2's own nobs
  // of 80 takes the place of the 70.
  EXPECT_EQ(g.rows[0][column("nobs1")], 60);
  EXPECT_EQ(g.rows[0][column("nobs2")], 70);
  EXPECT_EQ(g.rows[1][column("nobs1")], 80);
  EXPECT_EQ(g.rows[1][column("design")], 2);
}

// An interrupt asked for stops a study, which then says so and no error.
TEST(Calls, AnInterruptedStudySaysSo) {
  // The callback asks for the stop at every call, and the repetitions are many enough that a study
  // ignoring it would return all 100000.
  const StudyCall r = study_call({{"reps", "100000"}, {"nobs", "400"}}, {0.05}, 1, [] { return true; });
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.error, "");
  EXPECT_LT(r.reps.size(), 100000u);
}

}  // namespace
}  // namespace velm4::front
