/*
 * Turns the results of a study, a grid of designs or a test into one gnuplot script held in
 * memory, its data included as here-documents, and runs gnuplot on it as a child process.
 * open_plot comes first and gives the Output; each plot function then builds its script and ends
 * in run_gnuplot, which hands over the picture only after gnuplot has succeeded. The path goes to
 * the plot functions again because its extension picks the terminal, so it must be the one
 * open_plot accepted. Nothing here commits the Output: that is left to the caller.
 */
#include "app/cli/plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace velm4::cli {
namespace {

// The length test comes first, since the unsigned subtraction would wrap for a string shorter than
// tail. Case counts: "a.PNG" does not end with ".png".
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Looks through PATH by hand, so a missing program is reported before any work and without
// starting a process. Empty entries are skipped, and an unset PATH falls back to the two usual
// folders.
bool gnuplot_present() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Any path but a .png gets the SVG terminal, which is enough because open_plot has turned away
// other extensions.
std::string terminal_of(const std::string& path) {
  return ends_with(path, ".png") ? "set terminal pngcairo size 1200,700 font 'sans,11'\n"
                                 : "set terminal svg size 1200,700 font 'sans,11' background '#ffffff'\n";
}

// Seventeen significant digits bring a double back exactly when read. The longest such text, with
// sign, point and a three-digit exponent, is 24 characters and fits the buffer.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Quotes a text for a gnuplot string.
std::string gp_quoted(const std::string& text) {
  std::string q = "\"";
  for (const char c : text) {
    // A raw line break would end the gnuplot command in the middle of the string, so it becomes a
    // backslash and an n, which gnuplot's double quotes turn back into a new line. plot_study's
    // title of several lines relies on this.
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Runs gnuplot on script and hands its standard output to out.
Status run_gnuplot(const std::string& script, Output& out) {
  // One pipe each for the script, the picture and the complaint. Close-on-exec matters: if gnuplot
  // kept a copy of the script pipe's write end, it would never see the end of its own input. The
  // copies dup2 makes on 0, 1 and 2 do not carry the flag and survive the exec.
  int in[2], res[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(res, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return Error{ErrorKind::output, std::string("cannot start gnuplot: ") + std::strerror(errno), {}, 1};
  }
  const pid_t pid = ::fork();
  // The child may only rewire its descriptors and exec. SIGPIPE goes back to its default because
  // an ignored signal stays ignored across exec. A failed exec leaves with 127, which the status
  // test below reports as a failure.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(res[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(res[1]);
  ::close(err[1]);
  // The script goes in while the picture and any complaint come out.
  size_t sent = 0;
  std::string picture, complaint;
  pollfd fds[3] = {{in[1], POLLOUT, 0}, {res[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Runs until both output pipes have reached their end, whether or not the whole script was
  // taken. That end comes only because the parent closed its own copies of the write ends above.
  while (fds[1].fd >= 0 || fds[2].fd >= 0) {
    // Closing the pipe tells gnuplot that the script is complete. A descriptor of -1 makes poll
    // pass over the entry and report no events for it.
    if (fds[0].fd >= 0 && sent == script.size()) {
      ::close(fds[0].fd);
      fds[0].fd = -1;
    }
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // An error or hang-up also leads to the write, whose errno then settles what happens.
    if (fds[0].fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(fds[0].fd, script.data() + sent, std::min<size_t>(script.size() - sent, 65536));
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        // gnuplot no longer reads, so the rest counts as sent and the next turn closes the pipe.
        // The reason for the failure comes from its standard error and exit status, not from this
        // write.
        sent = script.size();
      }
    }
    for (int i = 1; i < 3; ++i) {
      // Any event leads to a read, a hang-up included: bytes left in the pipe are still collected,
      // and the read of 0 that follows closes it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 1 ? picture : complaint).append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  // Still open if poll failed or gnuplot closed its outputs early. It must be closed before
  // waitpid, or a gnuplot waiting for more script would never exit.
  if (fds[0].fd >= 0) ::close(fds[0].fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A zero exit status with no picture is a failure too. Only the first line of the complaint goes
  // into the message, and out has received nothing at this point.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || picture.empty()) {
    const std::string first = complaint.substr(0, complaint.find('\n'));
    return Error{ErrorKind::output, "gnuplot could not draw the figure" + (first.empty() ? "" : ": " + first), {}, 1};
  }
  return out.write(picture);
}

// The data block of a histogram: bin centre, count.
std::string histogram_block(const Histogram& h) {
  std::string b = "$bins << EOD\n";
  for (size_t k = 0; k < h.counts.size(); ++k) {
    // With lo = -1 and width = 0.5, bin 0 is centred at -1 + 0.5 * 0.5 = -0.75 and bin 1 at -0.25.
    b += num(h.lo + (double(k) + 0.5) * h.width) + " " + std::to_string(h.counts[k]) + "\n";
  }
  return b + "EOD\n";
}

}  // namespace

// The output is opened last, so a wrong extension or a missing gnuplot leaves no temporary file
// behind.
Result<std::unique_ptr<Output>> open_plot(const std::string& path) {
  if (!ends_with(path, ".svg") && !ends_with(path, ".png")) {
    return Error{ErrorKind::invalid_design, "--plot " + path + ": the format comes from the extension, .svg or .png", {}, 2};
  }
  if (!gnuplot_present()) {
    return Error{ErrorKind::output,
                 "--plot needs gnuplot, which is not installed here (Debian: apt-get install gnuplot-nox)", {}, 1};
  }
  return Output::open(path, "--plot");
}

Status plot_study(Output& out, const std::string& path, const Design& d, const StudyResults& r, const Histogram& h) {
  std::vector<double> sorted;
  // Only finite values enter the QQ plot: a NaN would break the ordering std::sort needs. The n
  // taken from them also scales the density curve.
  for (const float v : r.s) {
    if (std::isfinite(v)) sorted.push_back(double(v));
  }
  std::sort(sorted.begin(), sorted.end());
  const auto n = double(sorted.size());
  const std::string block = block_words(d), bandwidth = bandwidth_words(d);
  char head[512];
  std::snprintf(head, sizeof head,
                "velm4 study: %lld replications, X %s (%d), Y %s (%d), delay %d, dim %d, block %s, gap %d, "
                "bandwidth %s%s, %s arithmetic",
                static_cast<long long>(d.reps), to_string(d.x).c_str(), d.nobs1, to_string(d.y).c_str(), d.nobs2,
                d.delay, d.dim, block.c_str(), d.gap, bandwidth.c_str(), d.diff ? ", differences" : "",
                d.arithmetic == Arithmetic::classic ? "classic" : "double");
  std::string title = head;
  title += "\nrejection rates:";
  char cell[96];
  // exceed runs parallel to thresholds, and perm_reject to alphas below; each count becomes a
  // percentage of the replications in the summary.
  for (size_t t = 0; t < r.thresholds.size(); ++t) {
    std::snprintf(cell, sizeof cell, "%s S > %s: %.1f%%", t == 0 ? "" : "  ", shortest_double(r.thresholds[t]).c_str(),
                  100 * rate_of(r.exceed[t], r.summary.reps).p);
    title += cell;
  }
  if (d.permutations > 0) {
    std::snprintf(cell, sizeof cell, "\npermutation test (%lld relabellings):", static_cast<long long>(d.permutations));
    title += cell;
    for (size_t a = 0; a < r.alphas.size(); ++a) {
      std::snprintf(cell, sizeof cell, "%s p ≤ %s: %.1f%%", a == 0 ? "" : "  ", shortest_double(r.alphas[a]).c_str(),
                    100 * rate_of(r.perm_reject[a], r.summary.reps).p);
      title += cell;
    }
  }
  std::string script = terminal_of(path);
  script += "set encoding utf8\nset multiplot layout 1,2 title " + gp_quoted(title) + "\n";
  script += histogram_block(h);
  script += "$qq << EOD\n";
  for (size_t i = 0; i < sorted.size(); ++i) {
    // The i-th ordered value is set against the quantile at (i + 0.5) / n. For n = 4 these are
    // 0.125, 0.375, 0.625 and 0.875, never 0 or 1, where the normal quantile is infinite.
    script += num(normal_quantile((double(i) + 0.5) / n)) + " " + num(sorted[i]) + "\n";
  }
  script += "EOD\n";
  script += "set title " + gp_quoted("Distribution of S (" + std::to_string(h.counts.size()) +
                                  " Freedman-Diaconis bins)") + "\n";
  script += "set xlabel 'S'\nset ylabel 'replications'\nset style fill solid 0.45 border lc rgb '#1f4e79'\n";
  script += "set key top right\nset grid\n";
  // The N(0, 1) density whole, however far S lies from it.
  const double hi = h.lo + h.width * double(h.counts.size());
  // The axis covers at least -4 to 4 and reaches 0.5 past the last threshold, so 4.2 would stretch
  // it to 4.7. thresholds must not be empty, as back() is taken without a test.
  const double lo_x = std::min(h.lo, -4.0), hi_x = std::max(hi, std::max(4.0, r.thresholds.back() + 0.5));
  script += "set xrange [" + num(lo_x) + ":" + num(hi_x) + "]\nset samples 400\n";
  // The higher of the tallest bar and the density's peak, which is 1 / sqrt(2 pi) scaled to counts
  // by n * width. For 1000 values and a width of 0.2 the peak is 200 * 0.399, about 80.
  const double top = std::max(h.counts.empty() ? 0.0 : double(*std::max_element(h.counts.begin(), h.counts.end())),
                              n * h.width / std::sqrt(2 * M_PI));
  // Room above the bars for the key.
  script += "set yrange [0:" + num(1.3 * top) + "]\n";
  std::string marks;
  for (size_t t = 0; t < r.thresholds.size(); ++t) {
    marks += (t == 0 ? "" : ", ") + shortest_double(r.thresholds[t]);
    script += "set arrow " + std::to_string(t + 1) + " from " + num(r.thresholds[t]) + ",0 to " + num(r.thresholds[t]) +
              "," + num(top) + " nohead dt 2 lw 1.5 lc rgb '#555555'\n";
  }
  // The density is multiplied by n * width so that it compares with counts. The NaN curve draws
  // nothing: it only gives the key an entry for the threshold lines, which are arrows and have
  // none.
  script += "plot $bins using 1:2:(" + num(h.width) + ") with boxes lc rgb '#5b9bd5' title 'S', " + num(n * h.width) +
            " * exp(-x*x/2) / sqrt(2*pi) with lines lw 2 lc rgb '#c00000' title 'N(0, 1) density', "
            "NaN with lines dt 2 lw 1.5 lc rgb '#555555' title " + gp_quoted("thresholds of the asymptotic test (" + marks + ")") + "\n";
  // Arrows and ranges carry over to the next plot of a multiplot, so they are cleared before the
  // QQ panel.
  script += "unset arrow\nset autoscale xy\n";
  script += "set title 'Normal QQ plot of S'\nset xlabel 'N(0, 1) quantile'\nset ylabel 'S (ordered)'\n";
  script += "set key bottom right\n";
  script += "plot $qq using 1:2 with points pt 7 ps 0.35 lc rgb '#1f4e79' title 'S', x with lines lw 2 "
            "lc rgb '#c00000' title 'reference line S = quantile'\n";
  script += "unset multiplot\n";
  return run_gnuplot(script, out);
}

std::string curves_data(const GridCurves& c) {
  std::string data;
  // Gathered over all curves before any is written, so a category has the same position in every
  // curve, even one that lacks some of the others.
  std::vector<std::string> order;  // the categories, in order of appearance
  for (const GridCurve& curve : c.curves) {
    for (const GridPoint& p : curve.points) {
      if (std::find(order.begin(), order.end(), p.x) == order.end()) order.push_back(p.x);
    }
  }
  for (size_t k = 0; k < c.curves.size(); ++k) {
    // The line before already ended, so these two breaks make two blank lines, which is how
    // gnuplot separates the blocks that plot_grid picks with "index k".
    if (k > 0) data += "\n\n";
    data += "# " + (c.curves[k].label.empty() ? c.x_key : c.curves[k].label) + "\n";
    data += "# position " + c.x_key + " rate_" + c.threshold + " se perm_rate_" + shortest_double(c.alpha) + " se\n";
    std::vector<GridPoint> points = c.curves[k].points;
    auto position = [&](const GridPoint& p) {
      return c.categorical ? double(std::find(order.begin(), order.end(), p.x) - order.begin())
                           : std::strtod(p.x.c_str(), nullptr);
    };
    // Lines join the points in file order, so they are sorted by position, on a copy that leaves c
    // as it was. Points at the same position keep their order.
    std::stable_sort(points.begin(), points.end(),
                     [&](const GridPoint& a, const GridPoint& b) { return position(a) < position(b); });
    for (const GridPoint& p : points) {
      // The value is quoted so that one with spaces still fills a single column. plot_grid counts
      // on this order: rate and its error in columns 3 and 4, the permutation pair in 5 and 6.
      data += shortest_double(position(p)) + " " + gp_quoted(p.x) + " " +
              (std::isnan(p.rate) ? std::string("NaN") : shortest_double(p.rate)) + " " + shortest_double(p.rate_se) + " " +
              (std::isnan(p.perm_rate) ? std::string("NaN") : shortest_double(p.perm_rate)) + " " + shortest_double(p.perm_rate_se) + "\n";
    }
  }
  return data;
}

// The x values, in order, when they are positive numbers each a like
// multiple of the one before (a ratio of at least 1.5, the ratios within 25%
// of each other) over at least three values; otherwise none.
std::vector<double> geometric_positions(const GridCurves& c) {
  if (c.categorical) return {};
  std::vector<double> xs;
  for (const GridCurve& curve : c.curves) {
    for (const GridPoint& p : curve.points) xs.push_back(std::strtod(p.x.c_str(), nullptr));
  }
  std::sort(xs.begin(), xs.end());
  // Curves usually share their x values; without this, repeats would give ratios of 1 and rule out
  // the log axis.
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  if (xs.size() < 3 || !(xs[0] > 0)) return {};
  double low = xs[1] / xs[0], high = low;
  for (size_t i = 2; i < xs.size(); ++i) {
    low = std::min(low, xs[i] / xs[i - 1]);
    high = std::max(high, xs[i] / xs[i - 1]);
  }
  // 100, 200, 500 has ratios 2 and 2.5 and just passes, as 2.5 is 1.25 * 2. 100, 200, 300 has
  // ratios 2 and 1.5 and fails, as 2 is above 1.875.
  return low >= 1.5 && high <= 1.25 * low ? xs : std::vector<double>{};
}

Status plot_grid(Output& out, const std::string& path, const GridCurves& c, const Design& first) {
  static const char* const COLOURS[] = {"#1f4e79", "#c00000", "#548235", "#7030a0", "#bf8f00", "#2e75b6", "#833c0b"};
  std::string script = terminal_of(path);
  script += "set encoding utf8\n$curves << EOD\n" + curves_data(c) + "EOD\n";
  char title[256];
  std::snprintf(title, sizeof title, "velm4 study: rejection rates at level %s against %s (%lld replications a design)",
                shortest_double(c.alpha).c_str(), c.x_key.c_str(), static_cast<long long>(first.reps));
  script += "set title " + gp_quoted(title) + "\n";
  script += "set xlabel " + gp_quoted(c.x_key) + "\nset ylabel 'rejection rate'\nset grid\nset key below\n";
  // Rates end at 1: the axis does not run on to the next tic (1.2).
  script += "set yrange [0:*<1.04]\nset offsets graph 0.03, graph 0.03, graph 0.05, 0\n";
  if (const std::vector<double> xs = geometric_positions(c); !xs.empty()) {
    // Sizes that double (100, 200, 400, 800) are evenly spaced on a log
    // axis, with a tic at each.
    script += "set logscale x\nset autoscale xfix\nset xtics (";
    for (size_t i = 0; i < xs.size(); ++i) script += (i ? ", " : "") + shortest_double(xs[i]);
    script += ")\n";
  }
  if (c.categorical) {
    script += "set xtics (";
    // Must build the same order as curves_data, since tic i labels the points placed at position i
    // there. The log axis above never applies here, because geometric_positions gives nothing for
    // categories.
    std::vector<std::string> order;
    for (const GridCurve& curve : c.curves) {
      for (const GridPoint& p : curve.points) {
        if (std::find(order.begin(), order.end(), p.x) == order.end()) order.push_back(p.x);
      }
    }
    for (size_t i = 0; i < order.size(); ++i) script += (i ? ", " : "") + gp_quoted(order[i]) + " " + std::to_string(i);
    script += ")\n";
  }
  // A test with no rate at any point gets neither curves nor key entries.
  bool perm = false, asymptotic = false;
  for (const GridCurve& curve : c.curves) {
    for (const GridPoint& p : curve.points) {
      perm |= !std::isnan(p.perm_rate);
      asymptotic |= !std::isnan(p.rate);
    }
  }
  // The nominal level first, as a wide light band: the size curves that run
  // along it are drawn over it and stay readable, and it shows around them.
  std::string plot = "plot " + shortest_double(c.alpha) + " with lines lw 7 lc rgb '#d9d9d9' title " +
                     gp_quoted("nominal level " + shortest_double(c.alpha)) + ", ";
  for (size_t k = 0; k < c.curves.size(); ++k) {
    // There are seven colours, so the eighth curve starts again with the first. Both tests of a
    // curve share its colour and differ by line and point style.
    const std::string colour = COLOURS[k % (sizeof COLOURS / sizeof *COLOURS)];
    const std::string label = c.curves[k].label.empty() ? "" : c.curves[k].label + ": ";
    if (asymptotic) {
      plot += "$curves index " + std::to_string(k) + " using 1:3:(1.96*$4) with yerrorlines lw 2 pt 7 lc rgb '" +
              colour + "' title " + gp_quoted(label + "S > " + c.threshold) + ", ";
    }
    if (perm) {
      plot += "$curves index " + std::to_string(k) + " using 1:5:(1.96*$6) with yerrorlines lw 2 dt 2 pt 6 lc rgb '" +
              colour + "' title " + gp_quoted(label + "permutation p ≤ " + shortest_double(c.alpha)) + ", ";
    }
  }
  // The nominal level's entry ends in a comma and a space as well, so there are always two
  // characters to drop, even with no curves.
  plot.resize(plot.size() - 2);  // the last ", "
  script += plot + "\n";
  return run_gnuplot(script, out);
}

Status plot_test(Output& out, const std::string& path, const std::vector<double>& permuted_s, double s,
                 double p_permutation, double p_asymptotic, const std::string& kernel) {
  const Histogram h = histogram(permuted_s);
  // Also guards the max_element below, which must not be dereferenced for an empty range.
  if (h.counts.empty()) {
    return Error{ErrorKind::output, "cannot draw --plot " + path + ": no relabelling gave a finite S", {}, 1};
  }
  char legend[256];
  char asymptotic[64] = "asymptotic p: none";  // the best of several bandwidths has no normal law
  // A NaN means there is no asymptotic p-value, and the text set above stays.
  if (!std::isnan(p_asymptotic)) std::snprintf(asymptotic, sizeof asymptotic, "asymptotic p = %.3g", p_asymptotic);
  std::snprintf(legend, sizeof legend, "observed S = %.4g (permutation p = %.4g, %s)", s, p_permutation, asymptotic);
  std::string script = terminal_of(path);
  script += "set encoding utf8\n";
  script += histogram_block(h);
  script += "set title " + gp_quoted("velm4 test: the permutation distribution of S (" + std::to_string(permuted_s.size()) +
                                  " relabellings, " + std::to_string(h.counts.size()) + " Freedman-Diaconis bins; kernel " +
                                  kernel + ")") + "\n";
  script += "set xlabel 'S = Q / SIGMA'\nset ylabel 'relabellings'\nset style fill solid 0.45 border lc rgb '#1f4e79'\n";
  script += "set grid\nset key top right\n";
  const double top = double(*std::max_element(h.counts.begin(), h.counts.end()));
  // The observed S is shown even when it lies far outside the relabellings.
  const double lo = std::min(h.lo, s), hi = std::max(h.lo + h.width * double(h.counts.size()), s);
  // Leaves 5% of the span free on each side, so the line at an extreme S does not fall on the
  // frame: -2 to 8 becomes -2.5 to 8.5.
  script += "set xrange [" + num(lo - 0.05 * (hi - lo)) + ":" + num(hi + 0.05 * (hi - lo)) + "]\n";
  script += "set arrow 1 from " + num(s) + ",0 to " + num(s) + "," + num(top) + " nohead lw 3 lc rgb '#c00000'\n";
  // As in plot_study, a NaN curve carries the legend for a line drawn as an arrow.
  script += "plot $bins using 1:2:(" + num(h.width) + ") with boxes lc rgb '#5b9bd5' title 'relabelled S', NaN with lines lw 3 lc rgb '#c00000' title " +
            gp_quoted(legend) + "\n";
  return run_gnuplot(script, out);
}

}  // namespace velm4::cli
