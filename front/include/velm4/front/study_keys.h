#pragma once

// The keys of a study's design, as the study's JSON "design" and a grid
// file name them, and the design they make. The command line, a grid file
// and a list of values all go through design_from, so that a design means
// the same whichever way it was given.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velm4/design.h"
#include "velm4/front/options.h"

namespace velm4::front {

// In the order of the study JSON's "design" (nobs first: both lengths).
inline const std::vector<std::string> DESIGN_KEYS = {"nobs",  "nobs1", "nobs2",     "reps",       "seed",
                                                     "delay", "dim",   "block",     "gap",        "bandwidth",
                                                     "arithmetic", "x", "y", "permutations", "diff",
                                                     "kernel"};

bool is_design_key(const std::string& key);

// The design options as typed: each may name a rule instead of a value.
// (The study's defaults: the test sets its own.)
struct DesignText {
  std::string block = option_row("block").study_default, bandwidth = option_row("bandwidth").study_default,
              gap = option_row("gap").study_default, kernel = option_row("kernel").study_default;
  bool diff = false;
};

// The typed design options into d, once the other options are in it; the
// message of the first that is none of its forms ("--block: ..."), or "".
std::string parse_design(const DesignText& t, Design& d);

// A design's bandwidth rule as its JSON names it.
const char* bandwidth_rule_name(const Design& d);

// Key -> value as typed ("100", "auto", "ar1:0.5", "true").
using KeyValues = std::map<std::string, std::string>;

struct KeyError {
  std::string key, message;
};

// nobs sets both lengths: one design's values with nobs and nobs1 or nobs2
// are refused (whoever gave them: options, a grid file's line, a binding's
// keywords), rather than one of them silently winning.
std::optional<KeyError> lengths_error(const KeyValues& values);

// The design of these values over the defaults (nobs sets both lengths,
// nobs1 and nobs2 then one each); the first value that is none of its
// key's forms. The design's rules are validate()'s.
std::optional<KeyError> design_from(const KeyValues& values, Design& d);

// over's values on top of base's; a length in over replaces the lengths
// of base it covers (nobs both, nobs1 or nobs2 one).
KeyValues merged(KeyValues base, const KeyValues& over);

// The items of a list as typed on the command line: split at commas, for
// x and y only at a comma that starts a process name (henon:1.4,0.3 is one
// process, logistic:3.8,logistic:4 two).
std::vector<std::string> split_list(const std::string& key, const std::vector<std::string>& typed);

}  // namespace velm4::front
