#pragma once

// Figures through gnuplot (Debian gnuplot-nox), driven through a pipe: the
// script on its standard input, the picture from its standard output into
// an Output (so a regular file is written whole or not at all). The format
// comes from the extension: .svg or .png (1200 x 700 pixels).

#include <memory>
#include <string>
#include <vector>

#include "app/cli/output.h"
#include "velm4/design.h"
#include "velm4/study.h"

namespace velm4::cli {

// Checks --plot FILE before any work: the extension (a usage error, status
// 2), gnuplot on the PATH (status 1, naming the package), then opens the
// output (its folder must exist, status 1).
Result<std::unique_ptr<Output>> open_plot(const std::string& path);

// A study's figure: the histogram of S with the N(0, 1) density over it, and
// a normal QQ plot of S with its reference line; the design and the
// rejection rates in the title.
Status plot_study(Output& out, const std::string& path, const Design& d, const std::vector<double>& s,
                  const Histogram& h, const double rates[3]);

// A test's figure: the permutation distribution of S (each relabelling's Q
// over SIGMA) with the observed S marked and both p-values in the legend.
Status plot_test(Output& out, const std::string& path, const std::vector<double>& permuted_s, double s,
                 double p_permutation, double p_asymptotic);

}  // namespace velm4::cli
