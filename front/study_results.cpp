/*
 * Turns the replications and summary of a study into what is written out: CSV lines and columns,
 * the JSON document, the text summary and the rows of a grid. collect_study runs a study and keeps
 * its replications, results_of counts rejections at each threshold and level, and study_json and
 * summary_text turn those counts into rates through rate_of. The grid functions work from the JSON
 * instead, so a document read back from a file serves as well as a fresh one once
 * holds_grid_values has accepted it. Thresholds and levels are JSON keys spelled by
 * shortest_double, and writer and readers must spell them alike.
 */
#include "velm4/front/study_results.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "velm4/front/warnings.h"
#include "velm4/design_rules.h"
#include "velm4/test.h"
#include "numeric/fl.h"

namespace velm4::front {
namespace {

// The standard deviations: in the classic arithmetic as the report prints
// them, fl(sqrt(var)); in the double one sqrt(var). NaN for a variance that
// is not a number.
double sd_of(const Design& d, double var) {
  const double sd = std::sqrt(var);
  return d.arithmetic == Arithmetic::classic ? double(fl(sd)) : sd;
}

// Holds a reference into a Summary, so the list quantities returns must not outlive the Summary it
// was made from.
struct Named {
  const char* name;
  const MeanVar& mv;
};
// This order is the order of the keys under "mean" and "sd" in the JSON and of the lines in the
// text summary.
std::vector<Named> quantities(const Summary& s) {
  return {{"q", s.q}, {"qxx", s.qxx}, {"qyy", s.qyy}, {"qxy", s.qxy}, {"s", s.s}, {"sigma", s.sigma}};
}

// A number as printf writes it with %.Pg (general) or %.Pf (fixed), right
// aligned in width, in the C locale whatever locale the program (a Python
// or R session) set: a decimal point, never a comma.
std::string c_number(double v, std::chars_format format, int precision, size_t width = 0) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  std::string out(buf, r.ptr);
  // Padding only adds spaces on the left; a number wider than width is kept whole and pushes its
  // line out.
  if (out.size() < width) out.insert(0, width - out.size(), ' ');
  return out;
}

}  // namespace

// Also makes the JSON keys and grid column names of thresholds and levels: 1.645 gives "1.645". A
// change of format here would stop holds_grid_values from finding the keys in documents already
// written.
std::string shortest_double(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Not the same as shortest_double of the same value: the float nearest 0.1 gives "0.1" here, but
// "0.10000000149011612" once widened to a double.
std::string shortest(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The names of csv_columns, which decide the columns of a design.
std::string csv_header(const Design& d) {
  std::string h;
  // With no replications the columns come back empty but named, which is all the header needs.
  for (const Column& c : csv_columns(d, {})) h += (h.empty() ? "" : ",") + c.name;
  return h + "\n";
}

// csv_line writes the same columns by hand under the same conditions in the same order. A column
// added, moved or made conditional here must change there too, or the lines no longer fit the
// header.
std::vector<Column> csv_columns(const Design& d, const std::vector<Replication>& reps) {
  using Kind = Column::Kind;
  std::vector<Column> c;
  auto add = [&](const char* name, Kind kind, auto value) {
    Column col{name, kind, {}};
    col.values.reserve(reps.size());
    // Each value becomes a double whatever its type, which is exact for whole numbers up to 2^53.
    for (const Replication& r : reps) col.values.push_back(double(value(r)));
    c.push_back(std::move(col));
  };
  add("rep", Kind::count, [](const Replication& r) { return r.rep; });
  add("seed", Kind::seed, [](const Replication& r) { return r.seed; });
  const Kind stat = d.arithmetic == Arithmetic::classic ? Kind::single : Kind::real;
  const std::pair<const char*, double Statistic::*> fields[] = {{"q", &Statistic::q},         {"qxx", &Statistic::qxx},
                                                                {"qyy", &Statistic::qyy},     {"qxy", &Statistic::qxy},
                                                                {"sigma", &Statistic::sigma}, {"s", &Statistic::s}};
  for (const auto& [name, field] : fields) add(name, stat, [field](const Replication& r) { return r.stat.*field; });
  if (d.permutations > 0) add("p_perm", Kind::real, [](const Replication& r) { return r.stat.p_permutation; });
  if (d.block_auto) add("block", Kind::count, [](const Replication& r) { return r.stat.block; });
  // The gap gets a column only when both rules are automatic, the one case where the block rule
  // may widen it from one replication to the next; otherwise the design's own gap holds
  // throughout.
  if (d.block_auto && d.gap_auto) add("gap", Kind::count, [](const Replication& r) { return r.stat.gap; });
  if (d.bandwidth_rule != BandwidthRule::fixed) {
    add("bandwidth", Kind::real, [](const Replication& r) { return r.stat.bandwidth; });
  }
  // The warnings about the replication's series, as bits (SERIES_WARNINGS).
  if (has_rules(d)) add("warned", Kind::count, [](const Replication& r) { return r.stat.warned; });
  return c;
}

std::string csv_line(const Replication& r, const Design& d) {
  const bool p_perm = d.permutations > 0;
  std::string line = std::to_string(r.rep) + "," + std::to_string(r.seed);
  // The value itself decides its form, not the design's arithmetic: one that a float holds exactly
  // is written with the float's few digits. NaN is tested apart because it never equals itself.
  for (double v : {r.stat.q, r.stat.qxx, r.stat.qyy, r.stat.qxy, r.stat.sigma, r.stat.s}) {
    line += ",";
    // A classic value is a float, a double one keeps all its digits.
    line += float(v) == v || std::isnan(v) ? shortest(float(v)) : shortest_double(v);
  }
  if (p_perm) {
    line += ",";
    line += shortest_double(r.stat.p_permutation);
  }
  if (d.block_auto) {
    line += ',';
    line += std::to_string(r.stat.block);
  }
  if (d.block_auto && d.gap_auto) {
    line += ',';
    line += std::to_string(r.stat.gap);
  }
  if (d.bandwidth_rule != BandwidthRule::fixed) {
    line += ',';
    line += shortest_double(r.stat.bandwidth);
  }
  if (has_rules(d)) {
    line += ',';
    line += std::to_string(r.stat.warned);
  }
  line += "\n";
  return line;
}

// For alpha 0.05 the quantile 1.64485... becomes 1644.85..., rounds to 1645 and gives 1.645. The
// rounding also keeps the JSON keys and column names made from it short.
double threshold_of(double alpha) { return std::round(normal_quantile(1.0 - alpha) * 1000.0) / 1000.0; }

// The result is ascending and without duplicates, so its positions do not match those of alphas,
// and it may be shorter than one more than their number: 0.00135 rounds to 3 and merges with the
// fixed 3. Counts must be paired with this list, not with the levels.
std::vector<double> thresholds_of(const std::vector<double>& alphas) {
  std::vector<double> t;
  for (const double a : alphas) t.push_back(threshold_of(a));
  t.push_back(3.0);
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// 50 of 1000 gives p = 0.05 and se = sqrt(0.05 x 0.95 / 1000), about 0.0069; a count of 0 or n
// gives se 0, and n = 0 gives NaN. holds_grid_values compares stored rates with this result
// exactly, so even a reordering of the arithmetic can make a finished design run again.
Rate rate_of(int64_t count, int64_t n) {
  const double p = double(count) / double(n);
  return {p, std::sqrt(p * (1.0 - p) / double(n))};
}

StudyResults results_of(const Summary& summary, std::vector<float> s, std::vector<double> p_perm,
                        const std::vector<double>& alphas) {
  StudyResults r;
  r.summary = summary;
  r.s = std::move(s);
  r.p_perm = std::move(p_perm);
  r.alphas = alphas;
  r.thresholds = thresholds_of(alphas);
  r.perm_reject.assign(alphas.size(), 0);
  r.exceed.assign(r.thresholds.size(), 0);
  for (const double p : r.p_perm) {
    // A p-value equal to the level rejects, while S below must lie strictly above its threshold. A
    // NaN compares false in both, so it counts as no rejection yet stays in the number of
    // replications the rate is divided by.
    for (size_t a = 0; a < alphas.size(); ++a) r.perm_reject[a] += p <= alphas[a];
  }
  for (const float v : r.s) {
    for (size_t t = 0; t < r.thresholds.size(); ++t) r.exceed[t] += double(v) > r.thresholds[t];
  }
  return r;
}

// The order of the keys matters: is_design_of compares ordered_json objects, which are equal only
// with their keys in the same order. Moving or adding a key makes stored documents count as
// another design.
nlohmann::ordered_json design_json(const Design& d) {
  // Under a rule the name stands in place of the number, so two designs that differ only in an
  // unused block or bandwidth number read the same. Both branches are made JSON so that they share
  // a type.
  auto rule_or = [](bool rule, const char* name, auto value) {
    return rule ? nlohmann::ordered_json(name) : nlohmann::ordered_json(value);
  };
  const bool bw_rule = d.bandwidth_rule != BandwidthRule::fixed;
  nlohmann::ordered_json j = {{"nobs1", d.nobs1},
                              {"nobs2", d.nobs2},
                              {"delay", d.delay},
                              {"dim", d.dim},
                              {"block", rule_or(d.block_auto, "auto", d.block)},
                              {"bandwidth", rule_or(bw_rule, d.bandwidth_rule == BandwidthRule::median ? "median" : "auto",
                                                    d.bandwidth)},
                              {"reps", d.reps},
                              {"seed", d.seed},
                              {"x", to_string(d.x)},
                              {"y", to_string(d.y)},
                              {"arithmetic", d.arithmetic == Arithmetic::classic ? "classic" : "double"},
                              {"gap", d.gap},
                              {"permutations", d.permutations}};
  // The gap rule matters only where the block rule may widen the gap
  // (spread blocks); named there alone, so that other designs read as
  // older studies wrote them, and a folder of studies written before the
  // spread blocks is not resumed as if it had them.
  if (d.block_auto && d.gap_auto) j["gap_rule"] = "auto";
  // Written only when true: grid_values takes the mere presence of the key as true, so a stored
  // false would read as true there.
  if (d.diff) j["diff"] = true;
  // (Only another kernel is named: the designs of older studies read the same.)
  if (d.kernel != KernelRule::exact) j["kernel"] = kernel_name(d);
  return j;
}

nlohmann::ordered_json document_design(const nlohmann::ordered_json& shape) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : shape.items()) {
    // Keys keep the order in which they are added, which puts each rule right after its value.
    // Block 10 gives block_rule "fixed" and "auto" gives "politis-white"; bandwidth 0.5 gives
    // "fixed" and "median" repeats itself.
    out[key] = value;
    if (key == "block") out["block_rule"] = value == "auto" ? "politis-white" : "fixed";
    if (key == "bandwidth") out["bandwidth_rule"] = value.is_string() ? value : nlohmann::ordered_json("fixed");
  }
  return out;
}

bool is_design_of(const nlohmann::ordered_json& written, const nlohmann::ordered_json& shape) {
  return written == document_design(shape) || written == shape;
}

nlohmann::ordered_json study_json(const Design& d, const StudyResults& r) {
  nlohmann::ordered_json j;
  j["version"] = VERSION;
  j["program"] = PROGRAM;
  j["design"] = document_design(design_json(d));
  j["reps"] = r.summary.reps;
  j["alpha"] = r.alphas;
  // The first use of j["mean"] and j["sd"] creates the two objects, so later passes fill them
  // without changing their place in the document. A NaN stored here is written to a file as null.
  for (const Named& q : quantities(r.summary)) {
    j["mean"][q.name] = double(q.mv.mean);
    j["sd"][q.name] = sd_of(d, q.mv.var);
  }
  for (size_t t = 0; t < r.thresholds.size(); ++t) {
    const std::string key = shortest_double(r.thresholds[t]);
    const Rate rt = rate_of(r.exceed[t], r.summary.reps);
    j["exceed"][key] = r.exceed[t];
    j["rate"][key] = rt.p;
    j["rate_se"][key] = rt.se;
  }
  // Without permutations the three perm_ objects are left out altogether. grid_values and
  // holds_grid_values tell the two kinds of study apart by whether "perm_rate" is there.
  if (d.permutations > 0) {
    for (size_t a = 0; a < r.alphas.size(); ++a) {
      const std::string key = shortest_double(r.alphas[a]);
      const Rate rt = rate_of(r.perm_reject[a], r.summary.reps);
      j["perm_reject"][key] = r.perm_reject[a];
      j["perm_rate"][key] = rt.p;
      j["perm_rate_se"][key] = rt.se;
    }
  }
  // NaN is dropped before sorting because it breaks the ordering std::sort requires. The quantiles
  // therefore describe the replications whose S is a number, while the rates above are over the
  // full count.
  std::vector<double> sorted;
  for (const float v : r.s) {
    if (!std::isnan(v)) sorted.push_back(double(v));
  }
  std::sort(sorted.begin(), sorted.end());
  // The 5 is the length of both QUANTILES and QUANTILE_KEYS; the three have to change together.
  for (int i = 0; i < 5; ++i) j["quantiles"][QUANTILE_KEYS[i]] = quantile(sorted, QUANTILES[i]);
  // The bins of the figure's histogram (docs/figures.md: the bin rule).
  const Histogram h = histogram(std::vector<double>(r.s.begin(), r.s.end()));
  j["histogram"] = {{"lo", h.lo}, {"width", h.width}, {"counts", h.counts}};
  j["warnings"] = warnings_json(r.summary.warnings);
  return j;
}

std::string block_words(const Design& d) { return d.block_auto ? "auto" : std::to_string(d.block); }

std::string bandwidth_words(const Design& d) {
  if (d.bandwidth_rule == BandwidthRule::median) return "median";
  if (d.bandwidth_rule == BandwidthRule::aggregated) return "auto";
  // Six significant digits are for reading only: 0.123456789 shows as 0.123457, while the JSON
  // keeps the full value.
  return c_number(d.bandwidth, std::chars_format::general, 6);
}

// On failure or interruption the replications gathered so far stay in reps, json stays null and
// error holds the message. interrupted must hold a callable, since calling an empty std::function
// throws.
CollectedStudy collect_study(const Design& d, const std::vector<double>& alphas, int threads,
                             const std::function<bool()>& interrupted) {
  CollectedStudy out;
  out.reps.reserve(size_t(d.reps));
  // The clock starts here, so the first question comes no sooner than 100 ms into the study, and a
  // shorter study never asks.
  auto last = std::chrono::steady_clock::now();
  StudySink sink;
  sink.done = [&](const Replication& r) -> Status {
    out.reps.push_back(r);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(100)) return {};
    last = now;
    if (!interrupted()) return {};
    // The flag is set before the error is returned so that the caller can tell a stop the user
    // asked for from a real failure; both leave a message in error.
    out.interrupted = true;
    return Error{ErrorKind::output, "interrupted", {}, 1};
  };
  Result<Summary> summary = run_study(d, sink, threads);
  if (!summary) {
    out.error = summary.error().message;
    return out;
  }
  std::vector<float> s;
  std::vector<double> p;
  for (const Replication& r : out.reps) {
    // S is narrowed to a float in either arithmetic, so the rejections, quantiles and histogram
    // use the rounded value while out.reps keeps the double.
    s.push_back(float(r.stat.s));
    // Collected even when the design has no permutations; study_json then leaves the counts made
    // from these values out.
    p.push_back(r.stat.p_permutation);
  }
  out.json = study_json(d, results_of(*summary, std::move(s), std::move(p), alphas));
  return out;
}

std::string summary_text(const Design& d, const StudyResults& r) {
  // snprintf cuts a line at 255 characters rather than overrun the buffer. Its formats here take
  // only whole numbers and texts; fractions go through c_number, since snprintf would follow the
  // session's locale.
  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "velm4 study: %lld replications, X %s (%d values), Y %s (%d values)\n",
                static_cast<long long>(r.summary.reps), to_string(d.x).c_str(), d.nobs1,
                to_string(d.y).c_str(), d.nobs2);
  out += line;
  // Named strings, because the c_str() pointers passed to snprintf must stay valid through the
  // call.
  const std::string block = block_words(d), bandwidth = bandwidth_words(d);
  const std::string perms = d.permutations > 0 ? std::to_string(d.permutations) + " relabellings" : "no permutations";
  std::snprintf(line, sizeof line, "delay %d, dim %d, block %s, gap %d, bandwidth %s%s, %s arithmetic, %s, seeds %lld + k\n\n",
                d.delay, d.dim, block.c_str(), d.gap, bandwidth.c_str(), d.diff ? ", first differences" : "",
                d.arithmetic == Arithmetic::classic ? "classic" : "double", perms.c_str(),
                static_cast<long long>(d.seed));
  out += line;
  out += "           mean              sd\n";
  for (const Named& q : quantities(r.summary)) {
    std::snprintf(line, sizeof line, "%-6s ", q.name);
    out += line;
    out += c_number(q.mv.mean, std::chars_format::general, 8, 15) + "  " +
           c_number(sd_of(d, q.mv.var), std::chars_format::general, 8, 15) + "\n";
  }
  out += "\nrejection rate of the one-sided test (S above the threshold), with its Monte Carlo standard error:\n";
  for (size_t t = 0; t < r.thresholds.size(); ++t) {
    const Rate rt = rate_of(r.exceed[t], r.summary.reps);
    std::snprintf(line, sizeof line, "  S > %-5s  %lld of %lld = ", shortest_double(r.thresholds[t]).c_str(),
                  static_cast<long long>(r.exceed[t]), static_cast<long long>(r.summary.reps));
    out += line;
    out += c_number(rt.p, std::chars_format::fixed, 4) + " (se " + c_number(rt.se, std::chars_format::fixed, 4) + ")\n";
  }
  if (d.permutations > 0) {
    out += "rejection rate of the block-permutation test (";
    out += std::to_string(d.permutations);
    out += " relabellings):\n";
    for (size_t a = 0; a < r.alphas.size(); ++a) {
      const Rate rt = rate_of(r.perm_reject[a], r.summary.reps);
      std::snprintf(line, sizeof line, "  p <= %-5s %lld of %lld = ", shortest_double(r.alphas[a]).c_str(),
                    static_cast<long long>(r.perm_reject[a]), static_cast<long long>(r.summary.reps));
      out += line;
      out += c_number(rt.p, std::chars_format::fixed, 4) + " (se " + c_number(rt.se, std::chars_format::fixed, 4) +
             ")\n";
    }
  }
  return out;
}

std::string csv_field(const nlohmann::ordered_json& v) {
  if (v.is_null()) return "";
  // Whole numbers are taken before the float test below so that they never pass through a float:
  // 16777217 would lose its last digit there.
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    const double x = v.get<double>();
    return float(x) == x ? shortest(float(x)) : shortest_double(x);
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // An array or object becomes its JSON text and is then quoted like any other text. A quote
  // inside is doubled: a"b is written "a""b", and henon:1.4,0.3 only gains quotes around it.
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

namespace {
// One list for the column names, the values taken and the keys a stored document must have. Each
// name must be a key design_json writes for any design; diff and kernel are not, so the grid
// functions handle them on their own.
const char* const GRID_DESIGN_COLUMNS[] = {"nobs1", "nobs2", "reps", "seed", "delay", "dim", "block", "gap",
                                           "bandwidth", "arithmetic", "x", "y", "permutations"};
const char* const MOMENTS[] = {"q", "sigma", "s"};
}  // namespace

// grid_values pushes its values in this same order, and only the position links a value to its
// name. The default levels give 32 columns: 16 for the design, 6 moments, 6 for three thresholds
// and 4 for two levels.
std::vector<std::string> grid_columns(const std::vector<double>& thresholds, const std::vector<double>& alphas) {
  std::vector<std::string> c = {"design"};
  for (const char* k : GRID_DESIGN_COLUMNS) c.emplace_back(k);
  c.emplace_back("diff");
  c.emplace_back("kernel");
  for (const std::string m : MOMENTS) {
    c.push_back("mean_" + m);
    c.push_back("sd_" + m);
  }
  for (const double t : thresholds) {
    c.push_back("rate_" + shortest_double(t));
    c.push_back("rate_se_" + shortest_double(t));
  }
  for (const double a : alphas) {
    c.push_back("perm_rate_" + shortest_double(a));
    c.push_back("perm_rate_se_" + shortest_double(a));
  }
  return c;
}

// j is const, so [] cannot add a missing key and requires it to be there: a document from a file
// must pass holds_grid_values first, with the same thresholds and alphas.
std::vector<nlohmann::ordered_json> grid_values(size_t i, const nlohmann::ordered_json& j,
                                                const std::vector<double>& thresholds,
                                                const std::vector<double>& alphas) {
  std::vector<nlohmann::ordered_json> v = {i};
  const nlohmann::ordered_json& d = j["design"];
  for (const char* c : GRID_DESIGN_COLUMNS) v.push_back(d[c]);
  v.emplace_back(d.contains("diff"));
  // design_json names only a kernel other than exact, so a missing key means exact.
  v.emplace_back(d.value("kernel", "exact"));
  for (const char* m : MOMENTS) {
    v.push_back(j["mean"][m]);
    v.push_back(j["sd"][m]);
  }
  for (const double t : thresholds) {
    const std::string k = shortest_double(t);
    v.push_back(j["rate"][k]);
    v.push_back(j["rate_se"][k]);
  }
  const bool perm = j.contains("perm_rate");
  for (const double a : alphas) {
    const std::string k = shortest_double(a);
    // A null keeps the row as long as the others when a grid mixes designs with and without
    // permutations; csv_field writes it as an empty field.
    v.push_back(perm ? j["perm_rate"][k] : nlohmann::ordered_json());
    v.push_back(perm ? j["perm_rate_se"][k] : nlohmann::ordered_json());
  }
  return v;
}

bool holds_grid_values(const nlohmann::ordered_json& j, const std::vector<double>& thresholds,
                       const std::vector<double>& alphas) {
  // The member key of an object, or nothing (a missing key, or no object).
  auto at = [](const nlohmann::ordered_json* o, const std::string& key) -> const nlohmann::ordered_json* {
    // Passing nothing through lets the lookups nest: at(at(&j, "mean"), "q") is null when either
    // step fails, with no exception for a damaged file.
    if (o == nullptr || !o->is_object()) return nullptr;
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &*it;
  };
  const nlohmann::ordered_json* design = at(&j, "design");
  const nlohmann::ordered_json* reps = at(&j, "reps");
  if (design == nullptr || reps == nullptr || !reps->is_number_integer() || at(design, "reps") == nullptr ||
      *at(design, "reps") != *reps) {
    return false;
  }
  const int64_t n = reps->get<int64_t>();
  // Needed before rate_of divides by n.
  if (n < 1) return false;
  for (const char* c : GRID_DESIGN_COLUMNS) {
    if (at(design, c) == nullptr) return false;
  }
  for (const char* part : {"mean", "sd"}) {
    for (const char* m : MOMENTS) {
      const nlohmann::ordered_json* v = at(at(&j, part), m);
      // Null is accepted because that is how the JSON library writes a NaN mean or deviation. The
      // rates below must be numbers, since counts within 0 to n always give finite ones.
      if (v == nullptr || !(v->is_number() || v->is_null())) return false;
    }
  }
  // Each level's count, and its rate and standard error as rate_of makes
  // them from it.
  auto rates = [&](const char* counts, const char* rate, const char* se, const std::vector<double>& levels) {
    for (const double level : levels) {
      const std::string k = shortest_double(level);
      const nlohmann::ordered_json* c = at(at(&j, counts), k);
      const nlohmann::ordered_json* p = at(at(&j, rate), k);
      const nlohmann::ordered_json* e = at(at(&j, se), k);
      if (c == nullptr || p == nullptr || e == nullptr || !c->is_number_integer() || !p->is_number() ||
          !e->is_number()) {
        return false;
      }
      const int64_t count = c->get<int64_t>();
      if (count < 0 || count > n) return false;
      const Rate r = rate_of(count, n);
      // Exact comparison works because the JSON library writes a double so that it reads back as
      // the same value. For 50 of 1000 the stored rate must be the very double rate_of gives for
      // 0.05.
      if (p->get<double>() != r.p || e->get<double>() != r.se) return false;
    }
    return true;
  };
  if (!rates("exceed", "rate", "rate_se", thresholds)) return false;
  const nlohmann::ordered_json* perms = at(design, "permutations");
  const bool permuted = perms != nullptr && perms->is_number_integer() && perms->get<int64_t>() > 0;
  // The document must have permutation rates exactly when its design asks for permutations; one
  // without the other is refused. Only then are the rates checked against the levels.
  if (permuted != (at(&j, "perm_rate") != nullptr)) return false;
  return !permuted || rates("perm_reject", "perm_rate", "perm_rate_se", alphas);
}

}  // namespace velm4::front
