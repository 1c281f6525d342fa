// The examples of the README, the manual's pages and the man pages: every
// line of a fenced block (of a man page's .EX ... .EE) that starts with
// "$ velm4 " is run in a scratch directory that holds the examples, and
// what it prints (standard error, then standard output) must be the text
// the page shows below it, so that no example goes stale.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

struct Example {
  int line;  // of the command in README.md
  std::vector<std::string> args;
  std::string shown;
};

// A man page's line as it reads: its escapes \- (a minus), \e (a
// backslash), \(aq (a quote) and \& (nothing) taken for what they print.
std::string unescaped(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
    } else if (line[i + 1] == '-') {
      out += '-';
      ++i;
    } else if (line[i + 1] == 'e') {
      out += '\\';
      ++i;
    } else if (line[i + 1] == '&') {
      ++i;
    } else if (line.compare(i, 4, "\\(aq") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::vector<Example> examples_of(const std::string& readme, bool man = false) {
  std::vector<Example> out;
  std::istringstream in(readme);
  bool fenced = false;
  Example* open = nullptr;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (man ? line.starts_with(".EX") || line.starts_with(".EE") : line.starts_with("```")) {
      fenced = !fenced;
      open = nullptr;
      continue;
    }
    if (man) line = unescaped(line);
    if (!fenced) continue;
    if (line.starts_with("$ ")) {
      open = nullptr;
      if (!line.starts_with("$ velm4 ")) continue;
      Example e{number, {}, {}};
      std::istringstream words(line.substr(8));
      for (std::string w; words >> w;) e.args.push_back(w);
      out.push_back(std::move(e));
      open = &out.back();
    } else if (open != nullptr) {
      open->shown += line + "\n";
    }
  }
  return out;
}

// The README, every page of the manual in docs/ and the man pages in
// docs/man, each page's examples in order in a scratch directory of its
// own.
std::vector<std::string> pages() {
  std::vector<std::string> out = {VELM4_README};
  std::vector<std::string> docs;
  for (const auto& f : std::filesystem::directory_iterator(VELM4_DOCS)) {
    if (f.path().extension() == ".md") docs.push_back(f.path().string());
  }
  for (const auto& f : std::filesystem::directory_iterator(std::string(VELM4_DOCS) + "/man")) {
    if (f.path().extension() == ".1") docs.push_back(f.path().string());
  }
  std::sort(docs.begin(), docs.end());
  out.insert(out.end(), docs.begin(), docs.end());
  return out;
}

TEST(E2EReadme, EveryExampleShowsWhatItPrints) {
  size_t total = 0;
  for (const std::string& page : pages()) {
    const std::vector<Example> examples = examples_of(read_file(page), page.ends_with(".1"));
    total += examples.size();
    ScratchDir dir;
    ASSERT_EQ(::symlink(VELM4_EXAMPLES, dir.at("examples").c_str()), 0);
    const std::string name = std::filesystem::path(page).filename().string();
    for (const Example& e : examples) {
      std::string command = "velm4";
      for (const std::string& a : e.args) command += " " + a;
      SCOPED_TRACE(name + ":" + std::to_string(e.line) + ": " + command);
      const RunResult r = run_in(dir, e.args);
      EXPECT_EQ(r.err + r.out, e.shown);
    }
  }
  // (A parser that found none would pass vacuously.)
  EXPECT_GE(total, 5u);
}

}  // namespace
