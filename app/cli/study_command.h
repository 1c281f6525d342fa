#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/cli/front.h"

namespace CLI {
class App;
}

#include "velm4/communicator.h"

namespace velm4::cli {

// The options of `velm4 study`, as parsed. Every design option is kept as
// typed, one value or a list of them (a grid of designs).
struct StudyOptions {
  std::map<std::string, std::vector<std::string>> typed;  // design key -> values
  bool diff = false;
  std::string report, csv, json, plot;
  std::string grid, out_dir, plot_x;
  bool resume = false;
  std::string shard;  // K/N
  std::vector<double> alphas = DEFAULT_ALPHAS;
  bool quiet = false;
  int threads = 0;  // 0: the CPUs of the affinity mask
  Communicator* comm = nullptr;  // the processes of the run (none: one)
};

// Adds the `study` subcommand and its options to app.
CLI::App* add_study_command(CLI::App& app, StudyOptions& options);

// Runs a parsed `velm4 study`; returns the exit status (0, 1 for a data or
// output failure, 2 for a usage error found after parsing).
int run_study_command(StudyOptions& options, const CLI::App& command);

}  // namespace velm4::cli
