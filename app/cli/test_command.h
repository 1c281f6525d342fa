#pragma once

#include <string>

#include "velm4/design.h"

namespace CLI {
class App;
}

namespace velm4::cli {

// The options of `velm4 test`, as parsed.
struct TestOptions {
  Design design;
  std::string x, y;
  std::string gap = "0";
  std::string arithmetic = "double";
  std::string json, plot;
  int threads = 0;
  bool quiet = false;
};

CLI::App* add_test_command(CLI::App& app, TestOptions& options);
int run_test_command(TestOptions& options);

}  // namespace velm4::cli
