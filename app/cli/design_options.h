#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <string>

#include "velm4/design.h"

namespace velm4::cli {

// The options of the embedding and the kernel, the same for every command.
inline void add_embedding_options(CLI::App& app, Design& d) {
  app.add_option("--delay", d.delay, "Delay between the components of a delay vector")->capture_default_str();
  app.add_option("--dim", d.dim, "Embedding dimension: components per delay vector")->capture_default_str();
  app.add_option("--block", d.block, "Delay vectors per block")->capture_default_str();
  app.add_option("--bandwidth", d.bandwidth, "Bandwidth of the Gaussian kernel")->capture_default_str();
}

// --gap N or --gap auto ((dim - 1) x delay, blocks that share no
// observation) into d.gap, once the other options are in d; false for any
// other text.
inline bool parse_gap(const std::string& text, Design& d) {
  if (text == "auto") {
    d.gap = auto_gap(d);
    return true;
  }
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d.gap);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && d.gap >= 0;
}

}  // namespace velm4::cli
