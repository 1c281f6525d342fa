// velm4._core: the library for Python. Every number, warning and message
// comes from the library and the front the command line shares
// (velm4-front: the design of the options, its checks and the series', the
// run and its JSON, one call each for a test, a study and a grid); this
// file only moves values between NumPy and C++, with the GIL released
// while the library computes. The package around it
// (velm4/__init__.py) makes the result objects. A long computation looks
// for Ctrl-C now and then from the calling thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "velm4/front/calls.h"
#include "velm4/front/study_results.h"
#include "velm4/study.h"

namespace py = pybind11;
using velm4::front::KeyValues;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A series as the test takes it: a copy of the array's values (another
// Python thread may write to the array while the computation runs without
// the GIL; 8 bytes a value against the kernel's work). Missing values (NaN)
// before the first value and after the last are left out, as the command
// line leaves out those of a shorter column; first counts them, so that a
// message names the array's own index.
velm4::front::SeriesArg series_of(const Array& a, const char* name) {
  if (a.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional, not an array of " + std::to_string(a.ndim()) +
                          " dimensions");
  }
  const double* begin = a.data();
  const double* end = a.data() + a.size();
  while (begin != end && std::isnan(*begin)) ++begin;
  while (end != begin && std::isnan(end[-1])) --end;
  return {std::vector<double>(begin, end), name, begin - a.data()};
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
  using Kind = velm4::front::Column::Kind;
  py::dict c;
  for (const velm4::front::Column& col : velm4::front::csv_columns(d, reps)) {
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

// Asked while the GIL is released, between a study's replications and a
// test's tiles and relabellings: Ctrl-C stops them.
bool interrupted() {
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The velm4 library: the two-sample test of time series and its Monte Carlo studies.";
  m.attr("__version__") = VELM4_VERSION;

  m.def(
      "test",
      [](const Array& x, const Array& y, const KeyValues& options, py::object threads) {
        velm4::front::SeriesArg xs = series_of(x, "x"), ys = series_of(y, "y");
        const int t = threads_of(threads);
        velm4::front::TestCall r;
        {
          py::gil_scoped_release release;
          r = velm4::front::test_call(options, std::move(xs), std::move(ys), t, "NaN", interrupted);
        }
        if (r.interrupted) throw py::error_already_set();
        if (!r.error.empty()) throw py::value_error(r.error);
        return r.json.dump();
      },
      py::arg("x"), py::arg("y"), py::arg("options"), py::arg("threads"));

  m.def(
      "study",
      [](const KeyValues& options, const std::vector<double>& alphas, py::object threads) {
        const int t = threads_of(threads);
        velm4::front::StudyCall run;
        {
          py::gil_scoped_release release;
          run = velm4::front::study_call(options, alphas, t, interrupted);
        }
        if (run.interrupted) throw py::error_already_set();
        if (!run.error.empty()) throw py::value_error(run.error);
        return std::make_pair(columns_of(run.design, run.reps), run.json.dump());
      },
      py::arg("options"), py::arg("alphas"), py::arg("threads"));

  m.def(
      "grid",
      [](const std::vector<KeyValues>& designs, const KeyValues& common, const std::vector<double>& alphas,
         py::object threads) {
        const int t = threads_of(threads);
        velm4::front::GridCall run;
        {
          py::gil_scoped_release release;
          run = velm4::front::grid_call(designs, common, alphas, t, interrupted);
        }
        if (run.interrupted) throw py::error_already_set();
        if (!run.error.empty()) throw py::value_error(run.error);
        std::vector<std::string> rows;
        for (const nlohmann::ordered_json& row : run.rows) rows.push_back(row.dump());
        std::vector<std::tuple<size_t, std::string, std::string>> warnings;
        for (const velm4::front::GridWarning& w : run.warnings) warnings.emplace_back(w.design, w.code, w.message);
        return std::make_tuple(run.columns, rows, warnings);
      },
      py::arg("designs"), py::arg("common"), py::arg("alphas"), py::arg("threads"));
}
