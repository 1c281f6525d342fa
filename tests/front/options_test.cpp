// The table of options (velm4/front/options.h) is where the design's
// defaults are decided: Design{}, the typed DesignText and the keys
// language must say what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "velm4/front/options.h"
#include "velm4/front/study_keys.h"
#include "velm4/front/test_results.h"

namespace velm4::front {
namespace {

// The study's defaults typed as keys make Design{}, and so does nothing.
TEST(Options, TheStudyDefaultsAreTheDesignsDefaults) {
  KeyValues typed;
  for (const OptionRow& o : OPTIONS) {
    if (o.study_default == nullptr || o.name == "nobs") continue;  // nobs goes without nobs1 and nobs2
    typed[std::string(o.name)] = o.name == "diff" ? "false" : o.study_default;
  }
  Design from_table, from_nothing;
  ASSERT_FALSE(design_from(typed, from_table).has_value());
  ASSERT_FALSE(design_from({}, from_nothing).has_value());
  EXPECT_EQ(from_table, Design{});
  EXPECT_EQ(from_nothing, Design{});
  const DesignText t;
  EXPECT_EQ(t.block, option_row("block").study_default);
  EXPECT_EQ(t.bandwidth, option_row("bandwidth").study_default);
  EXPECT_EQ(t.gap, option_row("gap").study_default);
  EXPECT_EQ(t.kernel, option_row("kernel").study_default);
}

// The test's defaults are a valid design of their own (the rules see the
// shortest series the design takes).
TEST(Options, TheTestDefaultsMakeADesign) {
  KeyValues typed;
  for (const OptionRow& o : OPTIONS) {
    if (o.test_default != nullptr) typed[std::string(o.name)] = o.name == "diff" ? "false" : o.test_default;
  }
  const OptionsDesign d = design_of_options(typed, false);
  EXPECT_EQ(d.error, "");
  EXPECT_TRUE(d.design.block_auto);
  EXPECT_EQ(d.design.permutations, 999);
  EXPECT_EQ(d.design.arithmetic, Arithmetic::double_precision);
}

// A study's design keys are the table's study options; every option has
// its help, and the value form a flag has none of.
TEST(Options, TheKeysAreTheStudysOptions) {
  std::set<std::string> table, keys(DESIGN_KEYS.begin(), DESIGN_KEYS.end());
  for (const OptionRow& o : OPTIONS) {
    if (o.study_default != nullptr) table.insert(std::string(o.name));
    EXPECT_FALSE(o.help.empty()) << o.name;
    EXPECT_EQ(o.value.empty(), o.name == "diff") << o.name;
  }
  EXPECT_EQ(table, keys);
}

}  // namespace
}  // namespace velm4::front
