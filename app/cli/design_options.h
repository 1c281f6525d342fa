#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/front.h"
#include "velm4/front/options.h"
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

// An option's values limited to its row's choices ("classic,double").
inline CLI::Validator choices_of(const OptionRow& row) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= row.choices.size();) {
    const size_t comma = std::min(row.choices.find(',', at), row.choices.size());
    names.emplace_back(row.choices.substr(at, comma - at));
    at = comma + 1;
  }
  return CLI::IsMember(names);
}

// The design options of `velm4 test`, made from their rows of the table
// of options (velm4/front/options.h): each field set to the test's default
// before CLI11 captures it for the help.
inline void add_test_design_options(CLI::App& app, Design& d, DesignText& t, std::string& arithmetic) {
  auto add = [&app](std::string_view name, auto& field) {
    const OptionRow& row = option_row(name);
    return app.add_option("--" + std::string(name), field, std::string(help_of(row, true)));
  };
  auto count = [&](std::string_view name, auto& field) {
    whole_number(std::string_view(option_row(name).test_default), field);
    add(name, field)->transform(whole_option())->capture_default_str();
  };
  auto text = [&](std::string_view name, std::string& field) {
    const OptionRow& row = option_row(name);
    field = row.test_default;
    CLI::Option* o = add(name, field)->capture_default_str();
    if (!row.choices.empty()) o->check(choices_of(row));
  };
  count("delay", d.delay);
  count("dim", d.dim);
  text("block", t.block);
  text("bandwidth", t.bandwidth);
  text("gap", t.gap);
  t.diff = false;
  app.add_flag("--diff", t.diff, std::string(help_of(option_row("diff"), true)));
  text("kernel", t.kernel);
  text("arithmetic", arithmetic);
  count("permutations", d.permutations);
  count("seed", d.seed);
}

}  // namespace velm4::cli
