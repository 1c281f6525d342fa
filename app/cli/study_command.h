#pragma once

#include <string>
#include <vector>

#include "app/cli/design_options.h"
#include "velm4/design.h"

namespace CLI {
class App;
}

namespace velm4::cli {

// The options of `velm4 study`, as parsed.
struct StudyOptions {
  Design design;
  std::string x = "uniform", y = "uniform";
  std::string arithmetic = "classic";
  DesignText text;
  int32_t nobs = 100;
  std::string report, csv, json, plot;
  bool quiet = false;
  int threads = 0;  // 0: the CPUs of the affinity mask
};

// Adds the `study` subcommand and its options to app.
CLI::App* add_study_command(CLI::App& app, StudyOptions& options);

// Runs a parsed `velm4 study`; returns the exit status (0, 1 for a data or
// output failure, 2 for a usage error found after parsing).
int run_study_command(StudyOptions& options, const CLI::App& command);

}  // namespace velm4::cli
