// A program that links the library and calls setlocale (a Python or R
// session does): messages, documents and parsed options keep the C
// locale's '.' for decimals. Each is made in the C locale, then again in a
// locale whose decimal mark is a comma (de_DE.UTF-8, generated with
// localedef when the system has not installed it), and must not change.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "velm4/front/study_keys.h"
#include "velm4/front/study_results.h"
#include "velm4/front/test_results.h"
#include "velm4/design.h"
#include "velm4/generator.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace velm4::front {
namespace {

// Everything a binding hands its user that holds a number.
std::vector<std::string> documents() {
  std::vector<std::string> out;
  Design bad;
  bad.bandwidth = -2.5;
  out.push_back(join_rules(validate(bad)));
  Design huge;
  huge.nobs1 = huge.nobs2 = 81000;
  huge.block = 40000;
  out.push_back(statistic_memory_rule(huge, 1));

  // Options as typed: their numbers read in the C locale.
  const OptionsDesign typed =
      design_of_options({{"bandwidth", "0.25"}, {"x", "ar1:0.5"}, {"y", "henon:1.4,0.3"}, {"reps", "20"}}, true);
  out.push_back(typed.error);
  out.push_back(design_json(typed.design).dump());
  out.push_back(design_of_options({{"bandwidth", "0,25"}}, true).error);

  // A study: its document, summary and lines.
  Design d = typed.design;
  d.nobs1 = d.nobs2 = 120;
  d.dim = 1;
  d.block = 5;
  d.gap = 0;
  const CollectedStudy s = collect_study(d, DEFAULT_ALPHAS, 1, [] { return false; });
  out.push_back(s.error);
  out.push_back(s.json.dump());
  for (const Replication& r : s.reps) out.push_back(csv_line(r, d));
  out.push_back(bandwidth_words(d) + " " + block_words(d));
  Design p = d;
  p.permutations = 19;
  p.reps = 10;
  std::vector<float> ss;
  std::vector<double> pp;
  StudySink sink;
  sink.done = [&](const Replication& rep) {
    ss.push_back(float(rep.stat.s));
    pp.push_back(rep.stat.p_permutation);
    return Status{};
  };
  const Result<Summary> sum = run_study(p, sink);
  out.push_back(sum ? summary_text(p, results_of(*sum, ss, pp, DEFAULT_ALPHAS)) : sum.error().message);

  // A test with its warnings (few blocks, a level that wanders).
  std::vector<double> x(90), y(90);
  Generator g(3);
  for (size_t t = 0; t < x.size(); ++t) x[t] = g.uniform() + 0.05 * double(t);
  for (double& v : y) v = g.uniform();
  Design t;
  t.block = 10;
  t.gap = 0;
  t.bandwidth_rule = BandwidthRule::median;
  t.permutations = 99;
  Workspace ws(t);
  const Result<TestResult> r = run_test(std::span<const double>(x), std::span<const double>(y), t, ws, {"x", "y"});
  if (!r) {
    out.push_back(test_error_message(r.error()));
  } else {
    for (const Warning& w : r->warnings) out.push_back(w.message);
    out.push_back(test_json(*r, 90, 90, nlohmann::ordered_json::object(), nlohmann::ordered_json::object()).dump());
  }
  return out;
}

// Switches to a locale with a decimal comma, generated into generated
// when the system has none; false when there is none to be had.
bool comma_locale(const std::filesystem::path& generated) {
  auto comma = [] {
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::localeconv()->decimal_point[0] == ',';
  };
  if (comma()) return true;
  // Generated into a folder of this process's own, where glibc looks
  // first when LOCPATH names it.
  const std::filesystem::path& dir = generated;
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1) return false;
  ::setenv("LOCPATH", dir.c_str(), 1);
  return comma();
}

TEST(Locale, ADecimalCommaLocaleChangesNoMessageDocumentOrOption) {
  std::setlocale(LC_ALL, "C");
  const std::vector<std::string> c = documents();
  const std::filesystem::path generated =
      std::filesystem::temp_directory_path() / ("velm4-locale-" + std::to_string(::getpid()));
  const struct Remove {
    const std::filesystem::path& dir;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } remove{generated};
  if (!comma_locale(generated)) {
    GTEST_SKIP() << "no locale with a decimal comma here (de_DE.UTF-8 cannot be generated: Debian's locales)";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the locale is in force
  const std::vector<std::string> de = documents();
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(de.size(), c.size());
  for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(de[i], c[i]) << "document " << i;
  // The documents do say something with decimals.
  EXPECT_NE(c[0].find("-2.5"), std::string::npos) << c[0];
  EXPECT_NE(c[1].find("819.2 GB"), std::string::npos) << c[1];
}

}  // namespace
}  // namespace velm4::front
