#pragma once

// A grid of study designs: from a file of JSON lines or from lists of
// values on the command line, run one design after the other into a
// folder (design-i.json, design-i.csv, design-i.out, grid.csv), resumable,
// with the rejection rates drawn against the key that varies.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/front.h"
#include "velm4/communicator.h"

namespace velm4::cli {

// A key given a list of values on the command line.
struct GridKey {
  std::string key;
  std::vector<std::string> values;
};

struct GridRequest {
  KeyValues base;              // the command line's single values
  std::vector<GridKey> lists;  // in the order typed: the last varies fastest
  std::string file;            // --grid FILE (or lists)
  std::string out_dir, plot, plot_x;
  bool resume = false;
  std::vector<double> alphas;
  bool quiet = false;
  int threads = 1;
  // --shard K/N: only the designs i with i mod N = K - 1 (a job array's
  // task), into a folder other shards may be writing; no grid.csv.
  int shard = 0, shards = 0;
  Communicator* comm = nullptr;  // the processes of the run (none: one)
};

// The designs' values: each line of the file over the base, or every
// combination of the lists; "" or the usage error, naming the line (or
// the combination) and the key.
struct GridDesign {
  KeyValues values;
  std::string where;  // "FILE:3" or "design 4 (--nobs 200 --y logistic:4)"
};

// Runs a whole grid; the exit status (2 for a usage error found before
// anything is written, 1 for a data or output failure).
int run_grid(const GridRequest& request);

// The readers of run_grid, for the fuzzing targets. A grid file's text (path
// names it in messages) as designs over base: nothing, or the usage error
// (status 2).
std::optional<std::string> grid_file_designs(const std::string& path, const std::string& text, const KeyValues& base,
                                             std::vector<GridDesign>& out);
// A design's files as a resumed grid finds them: its JSON when they are
// whole and were written for this design (its JSON form, as design_json
// gives it) and these levels; nothing, and the design runs again, otherwise.
std::optional<nlohmann::ordered_json> kept_design(const std::string& json_path, const std::string& csv_path,
                                                  const std::string& report_path, const nlohmann::ordered_json& design,
                                                  const std::vector<double>& alphas);

}  // namespace velm4::cli
