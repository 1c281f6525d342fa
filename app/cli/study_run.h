#pragma once

// One design of `velm4 study` run into its outputs: the report, the CSV,
// the JSON, the figure and the summary, each written whole or not at all.
// A single study and every design of a grid go through here, so a design
// of a grid writes the same bytes as the same design run alone.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/front.h"
#include "velm4/communicator.h"
#include "velm4/design.h"

namespace velm4::cli {

struct DesignOutputs {
  std::string report, csv, json, plot;  // "" none, "-" standard output
  bool summary = false;                 // the summary on standard output
  // Messages name the files by their options (--csv s.csv); a grid's by
  // their paths alone (r/design-2.csv), which the user gave no option for.
  bool by_option = true;
};

struct RunContext {
  int threads = 1;
  std::vector<double> alphas = DEFAULT_ALPHAS;
  std::string label = "study";  // messages read "velm4 LABEL: ..."
  bool progress = false;        // this design's own progress line on standard error
  std::function<void(int64_t)> on_replication;  // after each replication, with its number
  // The processes of the run: each computes its share, rank 0 alone
  // writes (the others call run_design with the same design and write
  // nothing); offset spreads the replications of a grid's designs.
  Communicator* comm = nullptr;
  int64_t offset = 0;
};

struct DesignRun {
  int status = 0;               // 0, or 1 for a data or output failure
  nlohmann::ordered_json json;  // the study's JSON document, when status is 0
};

// Shows the design's warnings, opens every output (a folder that does not
// exist fails here, before any work), runs the replications and commits
// the outputs in the order report, CSV, JSON, figure, summary.
DesignRun run_design(const Design& d, const DesignOutputs& outputs, const RunContext& context);

}  // namespace velm4::cli
