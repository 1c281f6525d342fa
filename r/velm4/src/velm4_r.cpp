// The velm4 library for R. Every number, warning and message comes from
// the library and the documents the command line writes (app/cli); this
// file moves values between R and C++. R is called from R's own thread
// only: the workers compute, and this thread looks for an interrupt
// between replications, and a test's between its tiles and relabellings.
#include <Rcpp.h>

#include <R_ext/Utils.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/cli/study_keys.h"
#include "app/cli/study_results.h"
#include "app/cli/test_results.h"
#include "velm4/study.h"
#include "velm4/test.h"

using velm4::cli::KeyValues;

namespace {

KeyValues key_values(const Rcpp::CharacterVector& v) {
  KeyValues out;
  if (v.size() == 0) return out;
  const Rcpp::CharacterVector names = v.names();
  for (R_xlen_t i = 0; i < v.size(); ++i) out[std::string(names[i])] = std::string(v[i]);
  return out;
}

velm4::Design design_of(const KeyValues& options, bool study, const std::string& where = "") {
  velm4::cli::OptionsDesign d = velm4::cli::design_of_options(options, study, where);
  if (!d.error.empty()) Rcpp::stop(d.error);
  return d.design;
}

// A JSON document as R values: objects named lists, arrays of numbers
// numeric vectors, of texts character vectors, other arrays lists.
SEXP to_r(const nlohmann::ordered_json& j) {
  if (j.is_null()) return R_NilValue;
  if (j.is_boolean()) return Rcpp::wrap(j.get<bool>());
  if (j.is_number()) return Rcpp::wrap(j.get<double>());
  if (j.is_string()) return Rcpp::wrap(j.get<std::string>());
  if (j.is_array()) {
    const bool numbers = !j.empty() && std::all_of(j.begin(), j.end(), [](const auto& e) { return e.is_number(); });
    const bool texts = !j.empty() && std::all_of(j.begin(), j.end(), [](const auto& e) { return e.is_string(); });
    if (numbers) {
      Rcpp::NumericVector v(j.size());
      for (size_t i = 0; i < j.size(); ++i) v[R_xlen_t(i)] = j[i].get<double>();
      return v;
    }
    if (texts) {
      Rcpp::CharacterVector v(j.size());
      for (size_t i = 0; i < j.size(); ++i) v[R_xlen_t(i)] = j[i].get<std::string>();
      return v;
    }
    Rcpp::List l(j.size());
    for (size_t i = 0; i < j.size(); ++i) l[R_xlen_t(i)] = to_r(j[i]);
    return l;
  }
  Rcpp::List l(j.size());
  Rcpp::CharacterVector names(j.size());
  R_xlen_t i = 0;
  for (const auto& [key, value] : j.items()) {
    names[i] = key;
    l[i++] = to_r(value);
  }
  l.attr("names") = names;
  return l;
}

std::vector<double> series_of(const Rcpp::NumericVector& v, const char* name, bool classic) {
  std::vector<double> out(v.begin(), v.end());
  if (std::string bad = velm4::cli::take_series(out, name, classic, 1, "NA"); !bad.empty()) Rcpp::stop(bad);
  return out;
}

void check_interrupt(void*) { R_CheckUserInterrupt(); }

int threads_of(int threads) {
  if (threads == NA_INTEGER || threads <= 0) return velm4::available_threads();
  return std::min(threads, 4096);
}

std::vector<double> alphas_of(const Rcpp::NumericVector& alphas) {
  std::vector<double> out(alphas.begin(), alphas.end());
  for (const double a : out) {
    if (!(a > 0 && a < 1)) Rcpp::stop("alpha: every level is between 0 and 1, not " + velm4::cli::shortest_double(a));
  }
  return out;
}

// One design's study; R is asked for an interrupt from its own thread
// (R_ToplevelExec keeps R's jump from crossing the library).
velm4::cli::CollectedStudy study_one(const velm4::Design& d, const std::vector<double>& alphas, int threads,
                                     const std::string& where) {
  velm4::cli::CollectedStudy run = velm4::cli::collect_study(
      d, alphas, threads, [] { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; });
  if (run.interrupted) throw Rcpp::internal::InterruptedException();
  if (!run.error.empty()) Rcpp::stop(where + run.error);
  return run;
}

// The columns of the study's CSV: counts as integers, seeds (which may pass
// R's integer range) and values as doubles.
Rcpp::List columns_of(const velm4::Design& d, const std::vector<velm4::Replication>& reps) {
  Rcpp::List c;
  for (const velm4::cli::Column& col : velm4::cli::csv_columns(d, reps)) {
    if (col.kind == velm4::cli::Column::Kind::count) {
      c[col.name] = Rcpp::IntegerVector(col.values.begin(), col.values.end());
    } else {
      c[col.name] = Rcpp::NumericVector(col.values.begin(), col.values.end());
    }
  }
  return c;
}

}  // namespace

// [[Rcpp::export]]
SEXP velm4_test_cpp(Rcpp::NumericVector x, Rcpp::NumericVector y, Rcpp::CharacterVector options, int threads) {
  velm4::Design d = design_of(key_values(options), false);
  const bool classic = d.arithmetic == velm4::Arithmetic::classic;
  const std::vector<double> xs = series_of(x, "x", classic), ys = series_of(y, "y", classic);
  for (const auto& [name, n] : {std::pair{"x", xs.size()}, std::pair{"y", ys.size()}}) {
    if (std::string bad = velm4::cli::length_error(d, name, int64_t(n)); !bad.empty()) Rcpp::stop(bad);
  }
  d.nobs1 = int32_t(std::min<size_t>(xs.size(), INT32_MAX));
  d.nobs2 = int32_t(std::min<size_t>(ys.size(), INT32_MAX));
  velm4::Workspace ws(d);
  ws.threads = threads_of(threads);
  ws.stop_requested = velm4::cli::now_and_then([] { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; });
  const velm4::Result<velm4::TestResult> r =
      velm4::run_test(std::span<const double>(xs), std::span<const double>(ys), d, ws, {"x", "y"});
  if (!r && r.error().kind == velm4::ErrorKind::stopped) throw Rcpp::internal::InterruptedException();
  if (!r) {
    const velm4::Error& e = r.error();
    std::string message = velm4::cli::test_error_message(e);
    if (e.kind == velm4::ErrorKind::out_of_range && e.at >= 0) {
      const bool in_x = e.at < int64_t(xs.size());
      const int64_t i = in_x ? e.at : e.at - int64_t(xs.size());
      message = std::string(in_x ? "x" : "y") + "[" + std::to_string(i + 1) + "]: " + message;
    }
    Rcpp::stop(message);
  }
  return to_r(velm4::cli::test_json(*r, int64_t(xs.size()), int64_t(ys.size()), {{"source", "x"}}, {{"source", "y"}}));
}

// [[Rcpp::export]]
Rcpp::List velm4_study_cpp(Rcpp::CharacterVector options, Rcpp::NumericVector alphas, int threads) {
  const velm4::Design d = design_of(key_values(options), true);
  const velm4::cli::CollectedStudy run = study_one(d, alphas_of(alphas), threads_of(threads), "");
  return Rcpp::List::create(Rcpp::Named("columns") = columns_of(d, run.reps), Rcpp::Named("summary") = to_r(run.json));
}

// [[Rcpp::export]]
Rcpp::List velm4_grid_cpp(Rcpp::List designs, Rcpp::CharacterVector common, Rcpp::NumericVector alphas, int threads) {
  const std::vector<double> levels = alphas_of(alphas);
  const int t = threads_of(threads);
  std::vector<velm4::Design> ds;
  for (R_xlen_t i = 0; i < designs.size(); ++i) {
    const KeyValues line = key_values(Rcpp::CharacterVector(designs[i]));
    const std::string where = "design " + std::to_string(i + 1) + ": ";
    for (const auto& [key, value] : line) {
      if (!velm4::cli::is_design_key(key)) Rcpp::stop(where + "unknown key \"" + key + "\"");
    }
    ds.push_back(design_of(velm4::cli::merged(key_values(common), line), true, where));
  }
  const std::vector<double> thresholds = velm4::cli::thresholds_of(levels);
  Rcpp::List rows(ds.size());
  std::vector<std::string> warnings;
  for (size_t i = 0; i < ds.size(); ++i) {
    const velm4::cli::CollectedStudy run = study_one(ds[i], levels, t, "design " + std::to_string(i + 1) + ": ");
    rows[R_xlen_t(i)] = to_r(nlohmann::ordered_json(velm4::cli::grid_values(i + 1, run.json, thresholds, levels)));
    for (const auto& w : run.json["warnings"]) {
      warnings.push_back("design " + std::to_string(i + 1) + ": " + w["message"].get<std::string>());
    }
  }
  return Rcpp::List::create(Rcpp::Named("columns") = velm4::cli::grid_columns(thresholds, levels),
                            Rcpp::Named("rows") = rows, Rcpp::Named("warnings") = warnings);
}

// [[Rcpp::export]]
SEXP velm4_parse_json(std::string text) { return to_r(nlohmann::ordered_json::parse(text)); }
