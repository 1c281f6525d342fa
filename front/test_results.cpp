/*
 * Holds the steps around a two-series test that face the user: turning options into a checked
 * design, refusing series that are too short or hold unusable values, wording the test's errors,
 * and laying its result out as JSON. Checks report through strings, where an empty one means that
 * nothing is wrong. The length a design needs is worked out in one place and serves both the check
 * of the design and the message about a short series. Nothing here computes a statistic; results
 * arrive finished and are only arranged.
 */
#include "velm4/front/test_results.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "velm4/front/study_keys.h"
#include "velm4/front/study_results.h"
#include "velm4/front/warnings.h"
#include "velm4/design_rules.h"

namespace velm4::front {

// Takes x and y by value as JSON objects begun by the caller, adds the series summaries to them
// and moves them into the result. Keys keep the order of insertion, so moving a statement here
// changes the written output.
nlohmann::ordered_json test_json(const TestResult& r, int64_t n1, int64_t n2, nlohmann::ordered_json x,
                                 nlohmann::ordered_json y) {
  const Statistic& st = r.stat;
  const Design& used = r.design;
  const bool permuted = used.permutations > 0;
  const bool aggregated = !r.bandwidths.empty();
  // A NaN becomes null in the object itself, so code that reads the object sees the same null as a
  // reader of the written text.
  auto number_or_null = [](double v) { return std::isnan(v) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v); };
  nlohmann::ordered_json j;
  j["version"] = VERSION;
  // (nobs1 and nobs2, the study's keys, are the series' lengths: n1, n2.)
  j["design"] = {{"nobs1", n1},
                 {"nobs2", n2},
                 {"delay", used.delay},
                 {"dim", used.dim},
                 {"block", used.block},
                 {"block_rule", r.block_rule},
                 {"gap", used.gap},
                 {"gap_rule", used.gap_auto ? "auto" : "fixed"},
                 {"bandwidth", aggregated ? nlohmann::ordered_json("auto") : nlohmann::ordered_json(used.bandwidth)},
                 {"bandwidth_rule", bandwidth_rule_name(used)},
                 {"diff", used.diff},
                 {"kernel", kernel_name(used)},
                 {"kernel_reason", r.kernel_reason},
                 {"arithmetic", used.arithmetic == Arithmetic::classic ? "classic" : "double"},
                 {"permutations", used.permutations},
                 {"seed", used.seed}};
  // These keys are left out, not null, when the block was given: readers must test for their
  // presence.
  if (used.block_auto) {
    j["design"]["block_wanted"] = r.block_wanted;
    j["design"]["block_source"] = r.block_source;
  }
  if (used.bandwidth_rule != BandwidthRule::fixed) j["design"]["median_bandwidth"] = r.median_bandwidth;
  j["n1"] = n1;
  j["n2"] = n2;
  j["nb1"] = st.nb1;
  j["nb2"] = st.nb2;
  j["q"] = st.q;
  j["qxx"] = st.qxx;
  j["qyy"] = st.qyy;
  j["qxy"] = st.qxy;
  j["sigma"] = st.sigma;
  j["s"] = st.s;
  if (aggregated) {
    j["bandwidths"] = nlohmann::ordered_json::array();
    for (const BandwidthResult& b : r.bandwidths) {
      j["bandwidths"].push_back({{"bandwidth", b.bandwidth},
                                 {"q", b.q},
                                 {"sigma", b.sigma},
                                 {"s", b.s},
                                 {"p_permutation", number_or_null(b.p_permutation)},
                                 {"z", number_or_null(b.z)}});
    }
  }
  j["p_asymptotic"] = number_or_null(r.p_asymptotic);
  // Without relabellings the p-value and its smallest possible value are null, so that no leftover
  // number passes for a result.
  j["p_permutation"] = permuted ? nlohmann::ordered_json(st.p_permutation) : nlohmann::ordered_json(nullptr);
  j["permutations"] = st.permutations;
  j["exact"] = st.exact;
  j["p_min"] = permuted ? nlohmann::ordered_json(st.p_min) : nlohmann::ordered_json(nullptr);
  // The pairs hold pointers because the braced list copies its elements: the writes must land in x
  // and y themselves, and before both are moved from below.
  for (auto& [series, summary] : {std::pair{&x, &r.x}, std::pair{&y, &r.y}}) {
    (*series)["mean"] = summary->mean;
    (*series)["sd"] = summary->sd;
    (*series)["lag1"] = summary->lag1;
    (*series)["left_out"] = summary->left_out;
  }
  j["x"] = std::move(x);
  j["y"] = std::move(y);
  j["warnings"] = warnings_json(r.warnings);
  return j;
}

// Counts values before differencing, which uses up one. With a fixed block of 10, gap 0, dim 3 and
// delay 1 the need is 2 x 10 + 0 + 2 x 1 = 22, or 23 with diff.
int64_t needed_values(const Design& d) {
  Design shortest = d;
  // An automatic block is not known before the data are seen, so the shortest one it may take
  // gives the lower bound.
  if (d.block_auto) shortest.block = min_auto_block(d);
  shortest.block_auto = false;
  return min_length(shortest) + (d.diff ? 1 : 0);
}

std::string length_error(const Design& d, const std::string& name, int64_t n) {
  const int64_t need = needed_values(d);
  if (n >= need) return "";
  return name + " has " + std::to_string(n) + " values, fewer than the " + std::to_string(need) +
         " this design needs for two blocks (2 x block + gap + (dim - 1) x delay" +
         (d.diff ? " + 1 for the differences" : "") + (d.block_auto ? ", with the shortest block auto takes" : "") + ")";
}

// On failure the error starts with `where`, and the design returned beside it must not be used.
// Parsing stops at the first bad key, while broken rules are reported together.
OptionsDesign design_of_options(const KeyValues& options, bool study, const std::string& where) {
  OptionsDesign out;
  if (std::optional<KeyError> e = design_from(options, out.design)) {
    out.error = where + e->key + ": " + e->message;
    return out;
  }
  // A test's lengths are its series': the rules see the shortest the
  // design takes.
  Design shape = out.design;
  // Only the copy gets these lengths; the design returned keeps its own. The need is a 64-bit
  // number and is capped before the cast, as a huge block or delay could exceed 32 bits.
  if (!study) shape.nobs1 = shape.nobs2 = int32_t(std::min<int64_t>(needed_values(out.design), INT32_MAX));
  if (std::vector<std::string> bad = validate(shape, study); !bad.empty()) {
    out.error = where + "invalid design: " + join_rules(bad);
  }
  return out;
}

// Reports the first unusable value only. `first` is the index the user gives the first element:
// with first = 1, element 4 of the span is named 5.
std::string series_error(std::span<const double> values, const std::string& name, bool classic, int64_t first,
                         const std::string& missing) {
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    const bool fits = !classic || std::fabs(v) <= double(std::numeric_limits<float>::max());
    if (std::isfinite(v) && fits) continue;  // the place is named only for a value refused
    const std::string at = name + "[" + std::to_string(int64_t(i) + first) + "]: ";
    // NaN has to be asked about before the general test, since it is not finite either and would
    // get the message meant for infinities.
    if (std::isnan(v)) return at + "a missing value (" + missing + ") inside the series";
    if (!std::isfinite(v)) return at + shortest_double(v) + " is not a number the test can use";
    if (classic && std::fabs(v) > double(std::numeric_limits<float>::max())) {
      return at + shortest_double(v) +
             " is out of the range of single precision (the classic arithmetic); the double arithmetic takes it";
    }
  }
  return "";
}

// Values change only when the whole series passed and the arithmetic is classic: 0.1 then becomes
// about 0.1000000015, the single precision value held in a double. The range check must come
// first, because converting a double beyond float's range is undefined.
std::string take_series(std::vector<double>& values, const std::string& name, bool classic, int64_t first,
                        const std::string& missing) {
  std::string bad = series_error(values, name, classic, first, missing);
  if (bad.empty() && classic) {
    for (double& v : values) v = double(float(v));
  }
  return bad;
}

std::string test_error_message(const Error& e) {
  switch (e.kind) {
    case ErrorKind::degenerate:
      // The statistic's own (W <= 0, from STANDARDIZE) or a rule's, which says it all.
      return e.trail.empty() ? e.message : "the two series pooled have no spread (W <= 0): " + e.message;
    case ErrorKind::sqrt_domain:
      // Only a square root that failed in QSTAT gets the sentence about the variance; one from
      // elsewhere keeps its own message.
      return e.trail.empty() || e.trail[0] != "QSTAT"
                 ? e.message
                 : "the variance estimate of Q is negative: S is undefined for this design and these "
                   "series (try another block length or bandwidth)";
    default:
      return e.message;
  }
}

// Wraps a costly question so that a tight loop can ask it freely: within 100 ms of creation or of
// the last real call the answer is false without asking. A true answer is not remembered, so the
// caller has to act on it at once.
StopRequested now_and_then(std::function<bool()> interrupted) {
  return [interrupted = std::move(interrupted), last = std::chrono::steady_clock::now()]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(100)) return false;
    last = now;
    return interrupted();
  };
}

}  // namespace velm4::front
