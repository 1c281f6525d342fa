#pragma once

// Figures through gnuplot (Debian gnuplot-nox), driven through a pipe: the
// script on its standard input, the picture from its standard output into
// an Output (so a regular file is written whole or not at all). The format
// comes from the extension: .svg or .png (1200 x 700 pixels).

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/output.h"
#include "app/cli/front.h"
#include "velm4/design.h"
#include "velm4/study.h"

namespace velm4::cli {

// Checks --plot FILE before any work: the extension (a usage error, status
// 2), gnuplot on the PATH (status 1, naming the package), then opens the
// output (its folder must exist, status 1).
Result<std::unique_ptr<Output>> open_plot(const std::string& path);

// A study's figure: the histogram of S with the N(0, 1) density over the
// whole axis and the thresholds of the asymptotic test marked, and a normal
// QQ plot of S with its reference line; the design (gap and arithmetic
// included) and the rejection rates, permutation ones too, in the title.
Status plot_study(Output& out, const std::string& path, const Design& d, const StudyResults& r, const Histogram& h);

// A grid's figure: the rejection rates of the asymptotic test (S above the
// level's threshold) and of the permutation test against the key that
// varies, one curve for each value of the other varying keys, with error
// bars of 1.96 Monte Carlo standard errors and the nominal level.
struct GridPoint {
  std::string x;  // the key's value as shown
  double rate = 0, rate_se = 0;
  double perm_rate = std::numeric_limits<double>::quiet_NaN(), perm_rate_se = 0;
};
struct GridCurve {
  std::string label;  // the other varying keys' values ("" for one curve)
  std::vector<GridPoint> points;
};
struct GridCurves {
  std::string x_key, threshold;
  double alpha = 0.05;
  bool categorical = false;  // x values that are not all numbers: placed in order
  std::vector<GridCurve> curves;
};
// The figure's data as gnuplot reads it: one block per curve (two blank
// lines between), columns position, value, rate, se, permutation rate, se.
std::string curves_data(const GridCurves& c);
Status plot_grid(Output& out, const std::string& path, const GridCurves& c, const Design& first);

// A test's figure: the permutation distribution of S (each relabelling's Q
// over SIGMA) with the observed S marked, both p-values in the legend and
// the kernel (with why) in the title.
Status plot_test(Output& out, const std::string& path, const std::vector<double>& permuted_s, double s,
                 double p_permutation, double p_asymptotic, const std::string& kernel);

}  // namespace velm4::cli
