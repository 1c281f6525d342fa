// velm4._core: the library for Python. Every number, warning and message
// comes from the library and the documents the command line writes
// (velm4-front); this file only moves values between NumPy and C++, with
// the GIL released while the library computes. The package around it
// (velm4/__init__.py) makes the result objects. A long computation looks
// for Ctrl-C now and then from the calling thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli/study_keys.h"
#include "app/cli/study_results.h"
#include "app/cli/test_results.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace py = pybind11;
using velm4::cli::KeyValues;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

velm4::Design design_of(const KeyValues& options, bool study, const std::string& where = "") {
  velm4::cli::OptionsDesign d = velm4::cli::design_of_options(options, study, where);
  if (!d.error.empty()) throw py::value_error(d.error);
  return d.design;
}

// A series as the test takes it: a copy of the array's values (another
// Python thread may write to the array while the computation runs without
// the GIL; 8 bytes a value against the kernel's work), rounded to single
// precision for the classic arithmetic. Missing values (NaN) before the
// first value and after the last are left out, as the command line leaves
// out those of a shorter column; lead is how many, so that a message
// names the array's own index.
std::span<const double> series_of(const Array& a, const char* name, bool classic, std::vector<double>& owned,
                                  int64_t& lead) {
  if (a.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional, not an array of " + std::to_string(a.ndim()) +
                          " dimensions");
  }
  const double* begin = a.data();
  const double* end = a.data() + a.size();
  while (begin != end && std::isnan(*begin)) ++begin;
  while (end != begin && std::isnan(end[-1])) --end;
  lead = begin - a.data();
  owned.assign(begin, end);
  if (std::string bad = velm4::cli::take_series(owned, name, classic, lead, "NaN"); !bad.empty()) {
    throw py::value_error(bad);
  }
  return owned;
}

// The columns of the study's CSV as arrays: the classic arithmetic's
// values as float32 (the floats it computes), the double one's as float64,
// counts and seeds as int64.
template <class T>
py::array_t<T> array_of(const std::vector<double>& v) {
  py::array_t<T> a(py::ssize_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) a.mutable_at(py::ssize_t(i)) = T(v[i]);
  return a;
}

py::dict columns_of(const velm4::Design& d, const std::vector<velm4::Replication>& reps) {
  using Kind = velm4::cli::Column::Kind;
  py::dict c;
  for (const velm4::cli::Column& col : velm4::cli::csv_columns(d, reps)) {
    switch (col.kind) {
      case Kind::count:
      case Kind::seed:
        c[col.name.c_str()] = array_of<int64_t>(col.values);
        break;
      case Kind::single:
        c[col.name.c_str()] = array_of<float>(col.values);
        break;
      case Kind::real:
        c[col.name.c_str()] = array_of<double>(col.values);
        break;
    }
  }
  return c;
}

int threads_of(py::object threads) {
  if (threads.is_none()) return velm4::available_threads();
  const int t = threads.cast<int>();
  if (t < 1 || t > 4096) throw py::value_error("threads: " + std::to_string(t) + " is not in 1 ... 4096");
  return t;
}

// One design's study: its replications as columns and its JSON document;
// the GIL released while it runs, taken back to look for Ctrl-C.
std::pair<py::dict, std::string> study_one(const velm4::Design& d, const std::vector<double>& alphas, int threads,
                                           const std::string& where) {
  velm4::cli::CollectedStudy run;
  {
    py::gil_scoped_release release;
    run = velm4::cli::collect_study(d, alphas, threads, [] {
      py::gil_scoped_acquire gil;
      return PyErr_CheckSignals() != 0;
    });
  }
  if (run.interrupted) throw py::error_already_set();
  if (!run.error.empty()) throw py::value_error(where + run.error);
  return {columns_of(d, run.reps), run.json.dump()};
}

std::vector<double> alphas_of(const std::vector<double>& alphas) {
  for (const double a : alphas) {
    if (!(a > 0 && a < 1)) throw py::value_error("alpha: every level is between 0 and 1, not " + velm4::cli::shortest_double(a));
  }
  return alphas;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The velm4 library: the two-sample test of time series and its Monte Carlo studies.";
  m.attr("__version__") = VELM4_VERSION;

  m.def(
      "test",
      [](const Array& x, const Array& y, const KeyValues& options, py::object threads) {
        velm4::Design d = design_of(options, false);
        const bool classic = d.arithmetic == velm4::Arithmetic::classic;
        std::vector<double> xr, yr;
        int64_t x_lead = 0, y_lead = 0;
        const std::span<const double> xs = series_of(x, "x", classic, xr, x_lead),
                                      ys = series_of(y, "y", classic, yr, y_lead);
        for (const auto& [name, n] : {std::pair{"x", xs.size()}, std::pair{"y", ys.size()}}) {
          if (std::string bad = velm4::cli::length_error(d, name, int64_t(n)); !bad.empty()) throw py::value_error(bad);
        }
        d.nobs1 = int32_t(std::min<size_t>(xs.size(), INT32_MAX));
        d.nobs2 = int32_t(std::min<size_t>(ys.size(), INT32_MAX));
        velm4::Workspace ws(d);
        ws.threads = threads_of(threads);
        // Python runs a signal's handler (KeyboardInterrupt for Ctrl-C)
        // only when asked, with the GIL, on the thread it computes on.
        ws.stop_requested = velm4::cli::now_and_then([] {
          py::gil_scoped_acquire gil;
          return PyErr_CheckSignals() != 0;
        });
        velm4::Result<velm4::TestResult> r = velm4::Error{velm4::ErrorKind::output, "", {}, 1};
        {
          py::gil_scoped_release release;
          r = velm4::run_test(xs, ys, d, ws, {"x", "y"});
        }
        if (!r && r.error().kind == velm4::ErrorKind::stopped) throw py::error_already_set();
        if (!r) {
          const velm4::Error& e = r.error();
          std::string message = velm4::cli::test_error_message(e);
          if (e.kind == velm4::ErrorKind::out_of_range && e.at >= 0) {
            const bool in_x = e.at < int64_t(xs.size());
            const int64_t i = in_x ? e.at + x_lead : e.at - int64_t(xs.size()) + y_lead;
            message = std::string(in_x ? "x" : "y") + "[" + std::to_string(i) + "]: " + message;
          }
          throw py::value_error(message);
        }
        return velm4::cli::test_json(*r, int64_t(xs.size()), int64_t(ys.size()), {{"source", "x"}}, {{"source", "y"}})
            .dump();
      },
      py::arg("x"), py::arg("y"), py::arg("options"), py::arg("threads"));

  m.def(
      "study",
      [](const KeyValues& options, const std::vector<double>& alphas, py::object threads) {
        const velm4::Design d = design_of(options, true);
        return study_one(d, alphas_of(alphas), threads_of(threads), "");
      },
      py::arg("options"), py::arg("alphas"), py::arg("threads"));

  m.def(
      "grid",
      [](const std::vector<KeyValues>& designs, const KeyValues& common, const std::vector<double>& alphas,
         py::object threads) {
        const std::vector<double> levels = alphas_of(alphas);
        const int t = threads_of(threads);
        std::vector<velm4::Design> ds;
        for (size_t i = 0; i < designs.size(); ++i) {
          for (const auto& [key, value] : designs[i]) {
            if (!velm4::cli::is_design_key(key)) {
              throw py::value_error("design " + std::to_string(i + 1) + ": unknown key \"" + key + "\"");
            }
          }
          ds.push_back(design_of(velm4::cli::merged(common, designs[i]), true, "design " + std::to_string(i + 1) + ": "));
        }
        const std::vector<double> thresholds = velm4::cli::thresholds_of(levels);
        std::vector<std::string> rows;
        std::vector<std::tuple<size_t, std::string, std::string>> warnings;
        for (size_t i = 0; i < ds.size(); ++i) {
          const nlohmann::ordered_json j =
              nlohmann::ordered_json::parse(study_one(ds[i], levels, t, "design " + std::to_string(i + 1) + ": ").second);
          rows.push_back(nlohmann::ordered_json(velm4::cli::grid_values(i + 1, j, thresholds, levels)).dump());
          for (const auto& w : j["warnings"]) {
            warnings.emplace_back(i + 1, w["code"].get<std::string>(), w["message"].get<std::string>());
          }
        }
        return std::make_tuple(velm4::cli::grid_columns(thresholds, levels), rows, warnings);
      },
      py::arg("designs"), py::arg("common"), py::arg("alphas"), py::arg("threads"));
}
