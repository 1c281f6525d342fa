// Figures through gnuplot: each kind in SVG and PNG, their content checked
// (the bars and points drawn, the PNG's size), the histogram's bins against
// counts computed here from the CSV of the same run, and the errors that
// leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

// Occurrences of what between the markers from and to.
size_t count_between(const std::string& text, const std::string& from, const std::string& to, const std::string& what) {
  const size_t a = text.find(from);
  const size_t b = text.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return 0;
  size_t n = 0;
  for (size_t at = text.find(what, a); at != std::string::npos && at < b; at = text.find(what, at + 1)) ++n;
  return n;
}

// A loose well-formedness check: the XML declaration, the root element
// closed at the end, every group closed.
void expect_svg(const std::string& svg) {
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  size_t open = 0, close = 0;
  for (size_t at = svg.find("<g"); at != std::string::npos; at = svg.find("<g", at + 1)) open += svg[at + 2] == ' ' || svg[at + 2] == '>';
  for (size_t at = svg.find("</g>"); at != std::string::npos; at = svg.find("</g>", at + 1)) ++close;
  EXPECT_EQ(open, close);
}

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// The documented bin rule, computed from the CSV's S column.
std::vector<int64_t> bins_from_csv(const std::string& csv) {
  std::vector<double> s;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::string cell = line.substr(line.rfind(',') + 1);
    float v = 0;
    std::from_chars(cell.data(), cell.data() + cell.size(), v);
    s.push_back(v);
  }
  std::sort(s.begin(), s.end());
  auto q = [&](double p) {
    const double h = double(s.size() - 1) * p;
    const size_t i = size_t(h);
    return i + 1 < s.size() ? s[i] + (h - double(i)) * (s[i + 1] - s[i]) : s.back();
  };
  const double iqr = q(0.75) - q(0.25), lo = s.front(), hi = s.back();
  const int64_t k = std::clamp<int64_t>(int64_t(std::ceil((hi - lo) / (2 * iqr / std::cbrt(double(s.size()))))), 10, 60);
  std::vector<int64_t> counts(size_t(k), 0);
  for (const double v : s) ++counts[size_t(std::min<int64_t>(k - 1, int64_t((v - lo) / ((hi - lo) / double(k)))))];
  return counts;
}

TEST(E2EPlot, AStudysFigureInSvgAndPng) {
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--reps", "300", "--plot", "s.svg", "--json", "s.json", "--csv", "s.csv",
                                   "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = read_file(dir.at("s.svg"));
  expect_svg(svg);
  const nlohmann::json j = nlohmann::json::parse(read_file(dir.at("s.json")));
  const std::vector<int64_t> counts = j["histogram"]["counts"].get<std::vector<int64_t>>();
  EXPECT_EQ(counts, bins_from_csv(read_file(dir.at("s.csv"))));
  const size_t nonzero = size_t(std::count_if(counts.begin(), counts.end(), [](int64_t c) { return c > 0; }));
  // One polygon per drawn bar and one for the legend's sample; one point
  // per replication and one for the legend.
  EXPECT_EQ(count_between(svg, "id=\"gnuplot_plot_1a\"", "id=\"gnuplot_plot_2a\"", "<polygon"), nonzero + 1);
  EXPECT_EQ(count_between(svg, "id=\"gnuplot_plot_1b\"", "id=\"gnuplot_plot_2b\"", "<use"), 301u);
  EXPECT_NE(svg.find("rejection rates: S > 1.645"), std::string::npos);
  EXPECT_NE(svg.find("Normal QQ plot of S"), std::string::npos);

  const RunResult png = run_in(dir, {"study", "--reps", "50", "--plot", "s.png", "--quiet"});
  ASSERT_EQ(png.status, 0) << png.err;
  const std::string bytes = read_file(dir.at("s.png"));
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(bytes, 16), 1200u);
  EXPECT_EQ(be32(bytes, 20), 700u);
}

TEST(E2EPlot, ATestsFigureMarksTheObservedS) {
  ScratchDir dir;
  std::string a, b;
  for (int i = 0; i < 200; ++i) {
    a += std::to_string((i * 37 % 101) / 101.0) + "\n";
    b += std::to_string((i * 53 % 97) / 97.0) + "\n";
  }
  write_file(dir.at("a.txt"), a);
  write_file(dir.at("b.txt"), b);
  for (const char* name : {"t.svg", "t.png"}) {
    // A fixed design: the figure, not the rules, is under test.
    const RunResult r = run_in(dir, {"test", "a.txt", "b.txt", "--permutations", "199", "--block", "10", "--gap", "auto",
                                     "--bandwidth", "0.5", "--plot", name, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string svg = read_file(dir.at("t.svg"));
  expect_svg(svg);
  EXPECT_NE(svg.find("observed S = "), std::string::npos);
  EXPECT_NE(svg.find("permutation p = "), std::string::npos);
  EXPECT_NE(svg.find("asymptotic p = "), std::string::npos);
  EXPECT_NE(svg.find("kernel exact: "), std::string::npos);
  EXPECT_GE(count_between(svg, "id=\"gnuplot_plot_1\"", "id=\"gnuplot_plot_2\"", "<polygon"), 11u);
  // The defaults' max-z over bandwidths has no asymptotic p-value: the key
  // says so, as the text and the JSON do (not "nan").
  ASSERT_EQ(run_in(dir, {"test", "a.txt", "b.txt", "--permutations", "99", "--plot", "auto.svg", "--quiet"}).status, 0);
  const std::string aggregated = read_file(dir.at("auto.svg"));
  EXPECT_NE(aggregated.find("asymptotic p: none"), std::string::npos);
  EXPECT_EQ(aggregated.find("nan"), std::string::npos);
  ASSERT_EQ(run_in(dir, {"test", "a.txt", "b.txt", "--permutations", "99", "--kernel", "features:32", "--plot",
                         "features.svg", "--quiet"})
                .status,
            0);
  EXPECT_NE(read_file(dir.at("features.svg")).find("kernel features:32: as asked"), std::string::npos);
  EXPECT_EQ(be32(read_file(dir.at("t.png")), 16), 1200u);
}

TEST(E2EPlot, ErrorsComeBeforeTheWorkAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"unknown extension", {"study", "--plot", "s.pdf", "--csv", "s.csv"}, {}, 2,
       "--plot s.pdf: the format comes from the extension, .svg or .png"},
      {"missing folder", {"study", "--plot", "nowhere/s.svg"}, {}, 1, "cannot write --plot nowhere/s.svg: the folder nowhere does not exist"},
      {"no gnuplot", {"study", "--plot", "s.svg", "--csv", "s.csv"}, {"PATH=/nonexistent"}, 1,
       "--plot needs gnuplot, which is not installed here (Debian: apt-get install gnuplot-nox)"},
      {"test without permutations", {"test", "a.txt", "a.txt", "--permutations", "0", "--plot", "t.svg"}, {}, 2,
       "--plot shows the permutation distribution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.txt"), "1\n2\n3\n");
    const auto before = snapshot(dir.path());
    const RunResult r = run_in(dir, c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
