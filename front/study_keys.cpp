/*
 * Turns the typed key and value pairs of a design into a Design, or into a key and a message when
 * a value cannot be read. design_from is the main path: it resets the design, refuses clashing
 * lengths, reads the plain numbers, the arithmetic and the processes, and hands the options that
 * may name a rule to parse_design. That step comes last because an automatic gap is worked out
 * from the design read so far. merged and split_list work on the text alone, before any of it is
 * parsed.
 */
#include "velm4/front/study_keys.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "study/excerpt.h"
#include "velm4/front/whole_number.h"

namespace velm4::front {
namespace {

template <class T>
bool whole(const std::string& s, T& v) {
  return whole_number(s, v);
}

}  // namespace

bool is_design_key(const std::string& key) {
  return std::find(DESIGN_KEYS.begin(), DESIGN_KEYS.end(), key) != DESIGN_KEYS.end();
}

std::optional<KeyError> lengths_error(const KeyValues& values) {
  if (values.count("nobs") > 0 && (values.count("nobs1") > 0 || values.count("nobs2") > 0)) {
    return KeyError{"nobs", "sets both lengths: it goes without nobs1 and nobs2"};
  }
  return std::nullopt;
}

std::optional<KeyError> design_from(const KeyValues& v, Design& d) {
  // Values left by an earlier call are dropped here. After an error d is only partly filled, so a
  // caller must not use it.
  d = Design{};
  if (std::optional<KeyError> e = lengths_error(v)) return e;
  auto get = [&](const char* key) -> const std::string* {
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &it->second;
  };
  // The type of field sets the range: a number too large for it gets the same message as text that
  // is no number. An absent key leaves the default in place.
  auto count = [&](const char* key, auto& field) -> std::optional<KeyError> {
    const std::string* s = get(key);
    if (s != nullptr && !whole(*s, field)) return KeyError{key, detail::quoted_excerpt(*s) + " is not a whole number"};
    return std::nullopt;
  };
  if (const std::string* n = get("nobs")) {
    if (!whole(*n, d.nobs1)) return KeyError{"nobs", detail::quoted_excerpt(*n) + " is not a whole number"};
    d.nobs2 = d.nobs1;
  }
  // The braced list runs each count before the loop looks at a result, so with several bad values
  // the one reported is the first in this list, not the first typed.
  for (auto e : {count("nobs1", d.nobs1), count("nobs2", d.nobs2), count("reps", d.reps), count("seed", d.seed),
                 count("delay", d.delay), count("dim", d.dim), count("permutations", d.permutations)}) {
    if (e) return e;
  }
  if (const std::string* a = get("arithmetic")) {
    if (*a != "classic" && *a != "double") return KeyError{"arithmetic", detail::quoted_excerpt(*a) + " is neither classic nor double"};
    d.arithmetic = *a == "double" ? Arithmetic::double_precision : Arithmetic::classic;
  }
  for (const char* key : {"x", "y"}) {
    if (const std::string* p = get(key)) {
      Result<Process> pr = parse_process(*p);
      if (!pr) return KeyError{key, pr.error().message};
      (std::string(key) == "x" ? d.x : d.y) = *pr;
    }
  }
  // Needs delay and dim in d already: parse_design passes d to auto_gap for the gap rule, (dim -
  // 1) x delay, so dim 3 and delay 2 give 4.
  DesignText text;
  if (const std::string* s = get("block")) text.block = *s;
  if (const std::string* s = get("bandwidth")) text.bandwidth = *s;
  if (const std::string* s = get("gap")) text.gap = *s;
  if (const std::string* s = get("kernel")) text.kernel = *s;
  if (const std::string* s = get("diff")) {
    if (*s != "true" && *s != "false") return KeyError{"diff", detail::quoted_excerpt(*s) + " is neither true nor false"};
    text.diff = *s == "true";
  }
  if (std::string bad = parse_design(text, d); !bad.empty()) {
    // "--block: ..." names its key already.
    const size_t colon = bad.find(": ");
    // For "--block: ..." the colon is at 7, so the key is the 5 characters from 2 and the message
    // starts at 9. This relies on parse_design opening each message with "--", the key and ": ".
    return KeyError{bad.substr(2, colon - 2), bad.substr(colon + 2)};
  }
  return std::nullopt;
}

KeyValues merged(KeyValues base, const KeyValues& over) {
  if (over.count("nobs") > 0) {
    base.erase("nobs1");
    base.erase("nobs2");
  } else if ((over.count("nobs1") > 0 || over.count("nobs2") > 0) && base.count("nobs") > 0) {
    // A single length over a common nobs splits it first: base nobs=100 with nobs1=200 on top
    // gives nobs1=200 and nobs2=100. nobs itself has to go, or lengths_error would refuse the
    // result.
    base.emplace("nobs1", base["nobs"]);
    base.emplace("nobs2", base["nobs"]);
    base.erase("nobs");
  }
  for (const auto& [k, value] : over) base[k] = value;
  return base;
}

std::vector<std::string> split_list(const std::string& key, const std::vector<std::string>& typed) {
  std::vector<std::string> items;
  const bool process = key == "x" || key == "y";
  for (const std::string& t : typed) {
    size_t start = 0;
    // i runs one past the last character so that the final item is pushed too; an empty text gives
    // one empty item. For x and y a comma splits only before a letter: "henon:1.4,0.3,normal"
    // gives "henon:1.4,0.3" and "normal".
    for (size_t i = 0; i <= t.size(); ++i) {
      if (i < t.size() && (t[i] != ',' || (process && (i + 1 >= t.size() || !std::isalpha(static_cast<unsigned char>(t[i + 1])))))) {
        continue;
      }
      items.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

std::string parse_design(const DesignText& t, Design& d) {
  // The number must use up the whole text, so "0.5x" and an empty text are refused; from_chars
  // ignores the locale and takes only a decimal point.
  auto number = [](const std::string& s, double& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  // A rule only sets its flag and leaves the number in d.block as it was, so readers must look at
  // block_auto first. The bandwidth rules below do the same with d.bandwidth.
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
    // "features" alone keeps the D already in d; "features:512" reads 512 from position 9, just
    // after the colon, and "features:" fails because whole_number refuses an empty text.
    d.kernel = KernelRule::features;
  } else if (t.kernel.starts_with("features:") && whole_number(std::string_view(t.kernel).substr(9), d.features)) {
    d.kernel = KernelRule::features;
  } else {
    return "--kernel: " + detail::quoted_excerpt(t.kernel) + " is none of exact, features, features:D and auto";
  }
  return "";
}

const char* bandwidth_rule_name(const Design& d) {
  return d.bandwidth_rule == BandwidthRule::median ? "median"
         : d.bandwidth_rule == BandwidthRule::aggregated ? "auto"
                                                         : "fixed";
}

}  // namespace velm4::front
