#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "app/cli/front.h"
#include "velm4/design.h"

namespace velm4::cli {

// An integer option read by whole_number, as a grid or a binding reads it
// (CLI11's own reading takes "010" for eight and "0x3" for three): the text
// is checked and handed on in its plain decimal form.
inline CLI::Validator whole_option() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        long long v = 0;
        if (!whole_number(s, v)) return "\"" + s + "\" is not a whole number";
        s = std::to_string(v);
        return "";
      },
      "INT", "whole number");
}

// The options of the embedding and the kernel, the same for every command.
inline void add_embedding_options(CLI::App& app, Design& d, DesignText& t) {
  app.add_option("--delay", d.delay, "Delay between the components of a delay vector")
      ->transform(whole_option())
      ->capture_default_str();
  app.add_option("--dim", d.dim, "Embedding dimension: components per delay vector")
      ->transform(whole_option())
      ->capture_default_str();
  app.add_option("--block", t.block, "Delay vectors per block, or auto (from the memory of the series' values, sizes and delay vectors)")
      ->capture_default_str();
  app.add_option("--bandwidth", t.bandwidth,
                 "Bandwidth of the Gaussian kernel; median (the median heuristic) or auto (the min-p test over "
                 "0.25, 0.5 and 1 x the median)")
      ->capture_default_str();
  app.add_option("--gap", t.gap, "Delay vectors dropped between consecutive blocks, or auto ((dim - 1) x delay)")
      ->capture_default_str();
  app.add_flag("--diff", t.diff, "Test the first differences of the series");
  app.add_option("--kernel", t.kernel,
                 "exact (every pair of delay vectors), features[:D] (D random Fourier features, 256 by default: "
                 "time linear in the length; double arithmetic) or auto (exact while it is cheap, features beyond)")
      ->capture_default_str();
}

}  // namespace velm4::cli
