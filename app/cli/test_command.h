#pragma once

#include <string>
#include <vector>

#include "app/cli/design_options.h"
#include "velm4/design.h"

namespace CLI {
class App;
}

#include "velm4/communicator.h"

namespace velm4::cli {

// The options of `velm4 test`, as parsed.
struct TestOptions {
  Design design;
  std::string x, y;
  DesignText text;
  std::string arithmetic;  // the table of options' default until parsed
  std::string json, plot;
  std::string sep, decimal = ".";
  bool skip_blank = false;
  int threads = 0;
  bool quiet = false;
  Communicator* comm = nullptr;  // the processes of the run (none: one)
};

// CLI11 takes every word that begins with '-' for an option, so a column
// of standard input (-:COLUMN) is handed to it behind STDIN_COLUMN_MARK,
// which the test command takes off again.
inline constexpr char STDIN_COLUMN_MARK = '\x1e';
void mark_stdin_columns(std::vector<std::string>& args);

CLI::App* add_test_command(CLI::App& app, TestOptions& options);
int run_test_command(TestOptions& options);

}  // namespace velm4::cli
