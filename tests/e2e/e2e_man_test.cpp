// The man pages (docs/man): each renders without a warning, and its
// OPTIONS are exactly the options its command's --help lists, so that
// neither can change without the other. (Their examples are run with the
// README's, by e2e_readme_test.)
#include <gtest/gtest.h>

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

// The options a roff line names: runs of one or two escaped dashes (\-),
// a letter, then letters, digits and escaped dashes, unescaped (\-\-out\-dir
// is --out-dir). (Scanned by hand: std::regex trips GCC 12's
// maybe-uninitialized warning under the sanitizers.)
std::vector<std::string> options_in(const std::string& line) {
  std::vector<std::string> out;
  auto dash = [&](size_t at) { return line.compare(at, 2, "\\-") == 0; };
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (size_t at = 0; at < line.size();) {
    if (!dash(at)) {
      ++at;
      continue;
    }
    std::string name = "-";
    size_t end = at + 2;
    if (dash(end)) {
      name += '-';
      end += 2;
    }
    if (end >= line.size() || !(line[end] >= 'a' && line[end] <= 'z')) {
      at = end;
      continue;
    }
    while (end < line.size()) {
      if (word(line[end])) {
        name += line[end++];
      } else if (dash(end)) {
        name += '-';
        end += 2;
      } else {
        break;
      }
    }
    out.push_back(name);
    at = end;
  }
  return out;
}

// The options the page's OPTIONS section describes: those of its .TP
// headings.
std::set<std::string> page_options(const std::string& roff) {
  std::set<std::string> out;
  std::istringstream in(roff);
  bool options = false, heading = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) options = line == ".SH OPTIONS";
    if (!options) continue;
    if (line == ".TP") {
      heading = true;
      continue;
    }
    if (!heading) continue;
    heading = false;
    for (const std::string& o : options_in(line)) out.insert(o);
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
