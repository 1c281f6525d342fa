#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <string>

#include "app/cli/whole_number.h"
#include "study/excerpt.h"
#include "velm4/design.h"

namespace velm4::cli {

// The design options as typed: each may name a rule instead of a value.
struct DesignText {
  std::string block = "10", bandwidth = "0.5", gap = "0", kernel = "exact";
  bool diff = false;
};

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

// The typed design options into d, once the other options are in it; the
// message of the first that is none of its forms, or "".
inline std::string parse_design(const DesignText& t, Design& d) {
  auto number = [](const std::string& s, double& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  if (t.block == "auto") {
    d.block_auto = true;
  } else if (!whole_number(t.block, d.block)) {
    return "--block: " + detail::quoted_excerpt(t.block) + " is neither a count of delay vectors nor auto";
  }
  if (t.bandwidth == "median") {
    d.bandwidth_rule = BandwidthRule::median;
  } else if (t.bandwidth == "auto") {
    d.bandwidth_rule = BandwidthRule::aggregated;
  } else if (!number(t.bandwidth, d.bandwidth)) {
    return "--bandwidth: " + detail::quoted_excerpt(t.bandwidth) + " is neither a number nor median or auto";
  }
  if (t.gap == "auto") {
    d.gap = auto_gap(d);
    d.gap_auto = true;
  } else if (!whole_number(t.gap, d.gap) || d.gap < 0) {
    return "--gap: " + detail::quoted_excerpt(t.gap) + " is neither a count of vectors nor auto";
  }
  d.diff = t.diff;
  if (t.kernel == "exact") {
    d.kernel = KernelRule::exact;
  } else if (t.kernel == "auto") {
    d.kernel = KernelRule::automatic;
  } else if (t.kernel == "features") {
    d.kernel = KernelRule::features;
  } else if (t.kernel.starts_with("features:") && whole_number(std::string_view(t.kernel).substr(9), d.features)) {
    d.kernel = KernelRule::features;
  } else {
    return "--kernel: " + detail::quoted_excerpt(t.kernel) + " is none of exact, features, features:D and auto";
  }
  return "";
}

// A design's block and bandwidth as its JSON shows them: the value, or the
// rule's name.
inline const char* bandwidth_rule_name(const Design& d) {
  return d.bandwidth_rule == BandwidthRule::median ? "median"
         : d.bandwidth_rule == BandwidthRule::aggregated ? "auto"
                                                         : "fixed";
}

}  // namespace velm4::cli
