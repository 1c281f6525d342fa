#include "velm4/front/calls.h"

#include <algorithm>
#include <span>

#include "velm4/front/study_results.h"
#include "velm4/front/test_results.h"
#include "velm4/test.h"

namespace velm4::front {

std::string alphas_error(const std::vector<double>& alphas) {
  for (const double a : alphas) {
    if (!(a > 0 && a < 1)) return "alpha: every level is between 0 and 1, not " + shortest_double(a);
  }
  return "";
}

TestCall test_call(const KeyValues& options, SeriesArg x, SeriesArg y, int threads, const std::string& missing,
                   const std::function<bool()>& interrupted) {
  TestCall out;
  OptionsDesign od = design_of_options(options, false);
  if (!od.error.empty()) {
    out.error = od.error;
    return out;
  }
  Design& d = od.design;
  const bool classic = d.arithmetic == Arithmetic::classic;
  for (SeriesArg* s : {&x, &y}) {
    if (std::string bad = take_series(s->values, s->name, classic, s->first, missing); !bad.empty()) {
      out.error = bad;
      return out;
    }
  }
  for (const SeriesArg* s : {&x, &y}) {
    if (std::string bad = length_error(d, s->name, int64_t(s->values.size())); !bad.empty()) {
      out.error = bad;
      return out;
    }
  }
  d.nobs1 = int32_t(std::min<size_t>(x.values.size(), INT32_MAX));
  d.nobs2 = int32_t(std::min<size_t>(y.values.size(), INT32_MAX));
  Workspace ws(d);
  ws.threads = threads;
  if (interrupted) ws.stop_requested = now_and_then(interrupted);
  const Result<TestResult> r =
      run_test(std::span<const double>(x.values), std::span<const double>(y.values), d, ws, {x.name, y.name});
  if (!r && r.error().kind == ErrorKind::stopped) {
    out.interrupted = true;
    return out;
  }
  if (!r) {
    const Error& e = r.error();
    out.error = test_error_message(e);
    // A value the test refused, at its place in the caller's series.
    if (e.kind == ErrorKind::out_of_range && e.at >= 0) {
      const bool in_x = e.at < int64_t(x.values.size());
      const SeriesArg& s = in_x ? x : y;
      const int64_t i = (in_x ? e.at : e.at - int64_t(x.values.size())) + s.first;
      out.error = s.name + "[" + std::to_string(i) + "]: " + out.error;
    }
    return out;
  }
  out.json = test_json(*r, int64_t(x.values.size()), int64_t(y.values.size()), {{"source", x.name}},
                       {{"source", y.name}});
  return out;
}

namespace {

// One design's study, its failure after where.
StudyCall study_of(const Design& d, const std::vector<double>& alphas, int threads,
                   const std::function<bool()>& interrupted, const std::string& where) {
  CollectedStudy run = collect_study(d, alphas, threads, interrupted);
  StudyCall out;
  out.design = d;
  out.reps = std::move(run.reps);
  out.json = std::move(run.json);
  out.interrupted = run.interrupted;
  if (!run.interrupted && !run.error.empty()) out.error = where + run.error;
  return out;
}

}  // namespace

StudyCall study_call(const KeyValues& options, const std::vector<double>& alphas, int threads,
                     const std::function<bool()>& interrupted) {
  StudyCall out;
  OptionsDesign od = design_of_options(options, true);
  out.error = !od.error.empty() ? od.error : alphas_error(alphas);
  if (!out.error.empty()) return out;
  return study_of(od.design, alphas, threads, interrupted, "");
}

GridCall grid_call(const std::vector<KeyValues>& designs, const KeyValues& common, const std::vector<double>& alphas,
                   int threads, const std::function<bool()>& interrupted) {
  GridCall out;
  if (out.error = alphas_error(alphas); !out.error.empty()) return out;
  std::vector<Design> ds;
  for (size_t i = 0; i < designs.size(); ++i) {
    const std::string where = "design " + std::to_string(i + 1) + ": ";
    for (const auto& [key, value] : designs[i]) {
      if (!is_design_key(key)) {
        out.error = where + "unknown key \"" + key + "\"";
        return out;
      }
    }
    OptionsDesign od = design_of_options(merged(common, designs[i]), true, where);
    if (!od.error.empty()) {
      out.error = od.error;
      return out;
    }
    ds.push_back(od.design);
  }
  const std::vector<double> thresholds = thresholds_of(alphas);
  out.columns = grid_columns(thresholds, alphas);
  for (size_t i = 0; i < ds.size(); ++i) {
    const StudyCall run = study_of(ds[i], alphas, threads, interrupted, "design " + std::to_string(i + 1) + ": ");
    if (run.interrupted || !run.error.empty()) {
      out.interrupted = run.interrupted;
      out.error = run.error;
      return out;
    }
    out.rows.push_back(nlohmann::ordered_json(grid_values(i + 1, run.json, thresholds, alphas)));
    for (const auto& w : run.json["warnings"]) {
      out.warnings.push_back({i + 1, w["code"].get<std::string>(), w["message"].get<std::string>()});
    }
  }
  return out;
}

}  // namespace velm4::front
