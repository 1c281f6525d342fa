// The velm4 library for R. Every number, warning and message comes from
// the library and the front the command line shares (front/: the design of
// the options, its checks and the series', the run and its JSON, one call
// each for a test, a study and a grid); this file moves values between R
// and C++. R is called from R's own thread only: the workers compute, and
// this thread looks for an interrupt between replications, and a test's
// between its tiles and relabellings.
#include <Rcpp.h>

#include <R_ext/Utils.h>

#include <cmath>
#include <string>
#include <vector>

#include "velm4/front/calls.h"
#include "velm4/front/study_results.h"
#include "velm4/study.h"

using velm4::front::KeyValues;

namespace {

KeyValues key_values(const Rcpp::CharacterVector& v) {
  KeyValues out;
  if (v.size() == 0) return out;
  const Rcpp::CharacterVector names = v.names();
  for (R_xlen_t i = 0; i < v.size(); ++i) out[std::string(names[i])] = std::string(v[i]);
  return out;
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

void check_interrupt(void*) { R_CheckUserInterrupt(); }

int threads_of(int threads) {
  if (threads == NA_INTEGER || threads <= 0) return velm4::available_threads();
  return std::min(threads, 4096);
}

// R is asked for an interrupt from its own thread (R_ToplevelExec keeps
// R's jump from crossing the library).
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// The columns of the study's CSV: counts as integers, seeds (which may pass
// R's integer range) and values as doubles.
Rcpp::List columns_of(const velm4::Design& d, const std::vector<velm4::Replication>& reps) {
  Rcpp::List c;
  for (const velm4::front::Column& col : velm4::front::csv_columns(d, reps)) {
    if (col.kind == velm4::front::Column::Kind::count) {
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
  const velm4::front::TestCall r =
      velm4::front::test_call(key_values(options), {std::vector<double>(x.begin(), x.end()), "x", 1},
                              {std::vector<double>(y.begin(), y.end()), "y", 1}, threads_of(threads), "NA", interrupted);
  if (r.interrupted) throw Rcpp::internal::InterruptedException();
  if (!r.error.empty()) Rcpp::stop(r.error);
  return to_r(r.json);
}

// [[Rcpp::export]]
Rcpp::List velm4_study_cpp(Rcpp::CharacterVector options, Rcpp::NumericVector alphas, int threads) {
  const velm4::front::StudyCall run = velm4::front::study_call(
      key_values(options), std::vector<double>(alphas.begin(), alphas.end()), threads_of(threads), interrupted);
  if (run.interrupted) throw Rcpp::internal::InterruptedException();
  if (!run.error.empty()) Rcpp::stop(run.error);
  return Rcpp::List::create(Rcpp::Named("columns") = columns_of(run.design, run.reps),
                            Rcpp::Named("summary") = to_r(run.json));
}

// [[Rcpp::export]]
Rcpp::List velm4_grid_cpp(Rcpp::List designs, Rcpp::CharacterVector common, Rcpp::NumericVector alphas, int threads) {
  std::vector<KeyValues> lines;
  for (R_xlen_t i = 0; i < designs.size(); ++i) lines.push_back(key_values(Rcpp::CharacterVector(designs[i])));
  const velm4::front::GridCall run =
      velm4::front::grid_call(lines, key_values(common), std::vector<double>(alphas.begin(), alphas.end()),
                              threads_of(threads), interrupted);
  if (run.interrupted) throw Rcpp::internal::InterruptedException();
  if (!run.error.empty()) Rcpp::stop(run.error);
  Rcpp::List rows(run.rows.size());
  for (size_t i = 0; i < run.rows.size(); ++i) rows[R_xlen_t(i)] = to_r(run.rows[i]);
  std::vector<std::string> warnings;
  for (const velm4::front::GridWarning& w : run.warnings) {
    warnings.push_back("design " + std::to_string(w.design) + ": " + w.message);
  }
  return Rcpp::List::create(Rcpp::Named("columns") = run.columns, Rcpp::Named("rows") = rows,
                            Rcpp::Named("warnings") = warnings);
}

// [[Rcpp::export]]
SEXP velm4_parse_json(std::string text) { return to_r(nlohmann::ordered_json::parse(text)); }
