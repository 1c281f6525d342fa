// The man pages (docs/man): each renders without a warning, and its
// OPTIONS are exactly the options its command's --help lists, so that
// neither can change without the other. (Their examples are run with the
// README's, by e2e_readme_test.)
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

#ifndef VELM4_GROFF
#error "VELM4_GROFF must name groff (Debian's groff-base)"
#endif

struct Page {
  std::string file;
  std::vector<std::string> help;  // the arguments that print its command's help
  std::vector<std::string> commands;  // the subcommands it must name
};

const std::vector<Page> PAGES = {
    {"velm4.1", {"--help"}, {"test", "study"}},
    {"velm4-test.1", {"test", "--help"}, {}},
    {"velm4-study.1", {"study", "--help"}, {}},
};

std::string page_text(const Page& p) { return read_file(std::string(VELM4_DOCS) + "/man/" + p.file); }

// The options a --help lists: the first words of its option lines
// ("  -h,--help ...", "  --nobs INT=100 ... Excludes: --nobs1").
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> out;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  -")) continue;
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    std::istringstream names(first);
    for (std::string name; std::getline(names, name, ',');) out.insert(name);
  }
  return out;
}

// The options the page's OPTIONS section describes: those of its .TP
// headings, unescaped (\-\-out\-dir is --out-dir).
std::set<std::string> page_options(const std::string& roff) {
  std::set<std::string> out;
  std::istringstream in(roff);
  bool options = false, heading = false;
  const std::regex option(R"((?:\\-){1,2}[a-z](?:[a-z0-9]|\\-)*)");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) options = line == ".SH OPTIONS";
    if (!options) continue;
    if (line == ".TP") {
      heading = true;
      continue;
    }
    if (!heading) continue;
    heading = false;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
      out.insert(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
    }
  }
  return out;
}

TEST(E2EMan, EveryPageRendersWithoutAWarning) {
  for (const Page& p : PAGES) {
    SCOPED_TRACE(p.file);
    RunOptions groff;
    groff.cwd = std::string(VELM4_DOCS) + "/man";
    groff.binary = VELM4_GROFF;
    groff.args = {"-man", "-Tutf8", "-ww", "-z", p.file};
    const RunResult r = run_velm4(groff);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The page names its command in its title and its synopsis.
    const std::string roff = page_text(p);
    EXPECT_TRUE(roff.starts_with(".TH VELM4")) << roff.substr(0, 40);
    EXPECT_NE(roff.find(".SH SYNOPSIS"), std::string::npos);
  }
}

TEST(E2EMan, EachPageDescribesTheOptionsItsHelpLists) {
  for (const Page& p : PAGES) {
    SCOPED_TRACE(p.file);
    ScratchDir dir;
    const RunResult help = run_in(dir, p.help);
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> listed = help_options(help.out);
    ASSERT_GE(listed.size(), 3u) << help.out;
    const std::string roff = page_text(p);
    EXPECT_EQ(page_options(roff), listed);
    for (const std::string& c : p.commands) EXPECT_NE(roff.find(".B " + c + "\n"), std::string::npos) << c;
  }
}

}  // namespace
