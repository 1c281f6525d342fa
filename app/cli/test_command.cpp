#include "app/cli/test_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/cli/design_options.h"
#include "app/cli/exit_status.h"
#include "app/cli/output.h"
#include "app/cli/plot.h"
#include "app/cli/series_input.h"
#include "app/cli/front.h"
#include "app/cli/values_message.h"
#include "study/excerpt.h"
#include "app/cli/warnings.h"
#include "velm4/design_rules.h"
#include "velm4/statistic.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace velm4::cli {
namespace {

std::string unmark(const std::string& arg) {
  return !arg.empty() && arg[0] == STDIN_COLUMN_MARK ? arg.substr(1) : arg;
}

// Where a series came from, as the summary says it: its column, its
// header and its lines.
std::string origin(const Series& s) {
  std::string out;
  if (s.columns > 1 || s.header) {
    out += "column " + std::to_string(s.column);
    if (!s.column_name.empty()) out += " " + detail::quoted_excerpt(s.column_name);
    out += " of " + std::to_string(s.columns);
    if (s.header) out += " (header on line " + std::to_string(s.header_line) + ")";
    out += ", ";
  }
  out += "lines " + std::to_string(s.first_line) + "-" + std::to_string(s.last_line);
  if (s.skipped > 0) out += ", " + std::to_string(s.skipped) + " blank or missing skipped";
  return out;
}

nlohmann::ordered_json series_json(const Series& s) {
  return {{"source", s.name},
          {"column", s.column},
          {"column_name", s.header ? nlohmann::ordered_json(s.column_name) : nlohmann::ordered_json(nullptr)},
          {"header", s.header},
          {"first_line", s.first_line},
          {"last_line", s.last_line},
          {"skipped", s.skipped}};
}

// A library error about the input as the user should read it: at the file
// and line of the value it names.
std::string input_message(const Error& e, const Series& x, const Series& y) {
  if (e.at < 0) return e.message;
  const bool in_x = e.at < int64_t(x.values.size());
  const Series& s = in_x ? x : y;
  const size_t i = size_t(in_x ? e.at : e.at - int64_t(x.values.size()));
  if (i >= s.lines.size()) return e.message;
  const double v = s.values[i];
  return s.shown + ":" + std::to_string(s.lines[i]) + ": " + (double(float(v)) == v ? shortest(float(v)) : shortest_double(v)) +
         ": " + e.message;
}

}  // namespace

void mark_stdin_columns(std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "test") return;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i].starts_with("-:")) args[i].insert(args[i].begin(), STDIN_COLUMN_MARK);
  }
}

CLI::App* add_test_command(CLI::App& app, TestOptions& o) {
  CLI::App* t = app.add_subcommand("test", "Test whether two series of yours come from the same process");
  Design& d = o.design;
  t->add_option("X", o.x, "Series X: FILE or FILE:COLUMN (- or -:COLUMN = standard input)")->required();
  t->add_option("Y", o.y, "Series Y: FILE or FILE:COLUMN (- or -:COLUMN = standard input)")->required();
  add_test_design_options(*t, d, o.text, o.arithmetic);
  // (The choices are said in the help text: CLI11's own list of them,
  // {,,;,tab,space}, cannot be read.)
  t->add_option("--sep", o.sep, "Field separator of a table: , ; tab or space (default: detected)")
      ->check(CLI::IsMember({",", ";", "tab", "space"}))
      ->option_text("SEP");
  t->add_option("--decimal", o.decimal, "Decimal mark of the numbers: . or ,")
      ->check(CLI::IsMember({".", ","}))
      ->option_text("MARK=.");
  t->add_flag("--skip-blank", o.skip_blank,
              "Read past blank lines and missing values (empty, NA) inside a series instead of stopping there");
  t->add_option("--json", o.json, "Write the result as JSON to FILE (- = standard output)");
  o.threads = available_threads();
  t->add_option("--threads", o.threads,
                "Threads for the kernel of long series and the relabellings (default: the CPUs this process may run "
                "on); the result does not depend on it")
      ->transform(whole_option())
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  t->add_option("--plot", o.plot, "Draw the permutation distribution of S into FILE (.svg or .png)");
  t->add_flag("--quiet", o.quiet, "No result on standard output (warnings and errors still reach standard error)");
  return t;
}

namespace {

// A rank other than 0: the series from rank 0, then its share of the
// relabellings; rank 0's status when rank 0 failed before.
int follow(const TestOptions& o, Design d) {
  const std::string said = o.comm->broadcast("");
  if (said.empty() || said[0] != '0') return said.empty() ? 1 : std::stoi(said);
  std::vector<double> v[2];
  if (!read_values_message(std::string_view(said).substr(1), v[0], v[1])) {
    return failure("test", "rank " + std::to_string(o.comm->rank()) + " received " + std::to_string(said.size()) +
                               " bytes from rank 0, which are not two series");
  }
  d.nobs1 = int32_t(std::min<size_t>(v[0].size(), INT32_MAX));
  d.nobs2 = int32_t(std::min<size_t>(v[1].size(), INT32_MAX));
  Workspace ws(d);
  ws.threads = o.threads;
  ws.comm = o.comm;
  ws.keep_permuted = !o.plot.empty();
  const Result<TestResult> r = run_test(std::span<const double>(v[0]), std::span<const double>(v[1]), d, ws, {"x", "y"});
  return r ? 0 : 1;
}

// The lines known once the design is decided: the question, the series,
// the design and the kernel.
std::string header_text(const TestResult& r, const Series& x, const Series& y, const std::string& arithmetic) {
  const Design& used = r.design;
  const bool aggregated = used.bandwidth_rule == BandwidthRule::aggregated;
  char line[512];
  std::string out;
  std::snprintf(line, sizeof line, "velm4 test: is %s from the same process as %s?\n\n", y.name.c_str(),
                x.name.c_str());
  out += line;
  for (const auto& [series, desc] : {std::pair{&x, &r.x}, std::pair{&y, &r.y}}) {
    std::snprintf(line, sizeof line, "  %s: %s\n    %lld values, mean %.6g, sd %.6g; %lld blocks, %lld delay vectors left out\n",
                  series->name.c_str(), origin(*series).c_str(), static_cast<long long>(desc->n), desc->mean,
                  desc->sd, static_cast<long long>(desc->blocks), static_cast<long long>(desc->left_out));
    out += line;
  }
  std::string block = std::to_string(used.block);
  if (used.block_auto) {
    const std::string source = r.block_source;
    block += " (auto, from the memory of the " + (source == "vectors" ? "delay vectors" : source) + ")";
  }
  std::string bandwidth;
  char num[64];
  if (aggregated) {
    std::snprintf(num, sizeof num, "%.3g", r.median_bandwidth);
    std::string multiples;
    for (const double m : BANDWIDTH_MULTIPLES) {
      char each[32];
      std::snprintf(each, sizeof each, "%s%g", multiples.empty() ? "" : ", ", m);
      multiples += each;
    }
    bandwidth = "auto (" + multiples + " x the median " + std::string(num) + ")";
  } else {
    std::snprintf(num, sizeof num, "%.6g", used.bandwidth);
    bandwidth = std::string(num) + (used.bandwidth_rule == BandwidthRule::median ? " (the median heuristic)" : "");
  }
  std::snprintf(line, sizeof line, "  design: delay %d, dim %d, block %s, gap %d, bandwidth %s%s, %s arithmetic\n",
                used.delay, used.dim, block.c_str(), used.gap, bandwidth.c_str(),
                used.diff ? ", first differences" : "", arithmetic.c_str());
  out += line;
  out += "  kernel: " + kernel_name(used) + " (" + r.kernel_reason + ")\n\n";
  return out;
}

// The statistic and its p-values.
std::string result_text(const TestResult& r) {
  const Statistic& st = r.stat;
  const bool permuted = r.design.permutations > 0;
  const bool aggregated = !r.bandwidths.empty();
  char line[512];
  std::string out;
  if (aggregated) {
    for (const BandwidthResult& b : r.bandwidths) {
      std::snprintf(line, sizeof line, "  bandwidth %-9.4g Q = %-15.9g SIGMA = %-15.9g S = %-15.9g", b.bandwidth, b.q,
                    b.sigma, b.s);
      out += line;
      if (permuted) {
        std::snprintf(line, sizeof line, " p = %-8.6g z = %.4g", b.p_permutation, b.z);
        out += line;
      }
      out += "\n";
    }
    std::snprintf(line, sizeof line, "  S = %.9g, %s (bandwidth %.4g: QXX %.9g, QYY %.9g, QXY %.9g)\n\n", st.s,
                  permuted ? "the largest z" : "the largest", st.bandwidth, st.qxx, st.qyy, st.qxy);
    out += line;
  } else {
    std::snprintf(line, sizeof line,
                  "  Q = %.9g (QXX %.9g, QYY %.9g, QXY %.9g)\n  SIGMA = %.9g, S = Q / SIGMA = %.9g\n\n", st.q,
                  st.qxx, st.qyy, st.qxy, st.sigma, st.s);
    out += line;
  }
  if (permuted) {
    std::snprintf(line, sizeof line, "  p-value, block permutation (%s%lld relabellings%s): %.6g (smallest possible %.3g)\n",
                  st.exact ? "exact, all " : "", static_cast<long long>(st.permutations),
                  aggregated ? ", max-z over the bandwidths" : "",
                  st.p_permutation, st.p_min);
    out += line;
  }
  if (aggregated) {
    out += "  p-value, asymptotic: none (the best of several bandwidths has no normal law; the permutation "
           "p-value is the test)\n";
  } else {
    std::snprintf(line, sizeof line, "  p-value, asymptotic (approximate: 1 - Phi(S)): %.6g\n", r.p_asymptotic);
    out += line;
  }
  return out;
}

// The test's progress on a terminal's standard error: the stage, the share
// of it done, the time it has taken and the time it has left at its pace,
// redrawn at most ten times a second and cleared before the result.
class TestProgress {
 public:
  explicit TestProgress(bool on) : on_(on), start_(std::chrono::steady_clock::now()) {}
  void show(const std::string& stage, double share) {
    const auto now = std::chrono::steady_clock::now();
    if (stage != stage_) {
      stage_ = stage;
      stage_start_ = now;
    } else if (now - shown_ < std::chrono::milliseconds(100)) {
      return;
    }
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double in_stage = std::chrono::duration<double>(now - stage_start_).count();
    char left[48] = "";
    if (share > 0.02) std::snprintf(left, sizeof left, ", about %.0f s left in it", in_stage * (1 - share) / share);
    std::fprintf(stderr, "\rvelm4 test: %s: %.0f%% (%.1f s%s)   ", stage.c_str(), 100 * share, elapsed, left);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::fprintf(stderr, "\r%100s\r", "");
    drawn_ = false;
  }
  bool on() const { return on_; }

 private:
  bool on_, drawn_ = false;
  std::string stage_;
  std::chrono::steady_clock::time_point start_, stage_start_, shown_;
};

}  // namespace

int run_test_command(TestOptions& o) {
  o.x = unmark(o.x);
  o.y = unmark(o.y);
  Design& d = o.design;
  d.arithmetic = o.arithmetic == "double" ? Arithmetic::double_precision : Arithmetic::classic;
  if (const std::string bad = parse_design(o.text, d); !bad.empty()) return usage_error("test", bad);
  if (is_standard_input(split_source(o.x).first) && is_standard_input(split_source(o.y).first)) {
    return usage_error("test", "only one of X and Y can be standard input");
  }
  ReadOptions read;
  read.decimal = o.decimal[0];
  read.sep = o.sep.empty() ? 0 : o.sep == "tab" ? '\t' : o.sep == "space" ? ' ' : o.sep[0];
  read.skip_blank = o.skip_blank;
  read.in_float = d.arithmetic == Arithmetic::classic;
  if (read.sep == ',' && read.decimal == ',') {
    return usage_error("test", "--sep , and --decimal , cannot go together: a comma would be both");
  }
  if (!o.plot.empty() && d.permutations == 0) {
    return usage_error("test", "--plot shows the permutation distribution: it needs --permutations");
  }
  const int64_t need = needed_values(d);
  {
    Design shape = d;
    shape.nobs1 = shape.nobs2 = int32_t(need);
    if (std::vector<std::string> bad = validate(shape, false); !bad.empty()) {
      return usage_error("test", "invalid design: " + join_rules(bad));
    }
  }
  // With several processes rank 0 reads the series and opens the outputs,
  // then hands the values to the others (or its status, when it failed):
  // they share the relabellings and write nothing.
  const bool several = o.comm != nullptr && o.comm->size() > 1;
  if (several && o.comm->rank() != 0) return follow(o, d);
  auto go = [&](int status) {
    if (several) o.comm->broadcast(std::to_string(status));
    return status;
  };
  Result<Series> x = read_series(o.x, read);
  if (!x) return go(x.error().status == 2 ? usage_error("test", x.error().message) : failure("test", x.error().message));
  Result<Series> y = read_series(o.y, read);
  if (!y) return go(y.error().status == 2 ? usage_error("test", y.error().message) : failure("test", y.error().message));
  const int64_t n1 = int64_t(x->values.size()), n2 = int64_t(y->values.size());
  for (const auto& [series, n] : {std::pair{&*x, n1}, std::pair{&*y, n2}}) {
    if (std::string bad = length_error(d, series->name, n); !bad.empty()) return go(failure("test", bad));
  }
  d.nobs1 = int32_t(std::min<int64_t>(n1, INT32_MAX));
  d.nobs2 = int32_t(std::min<int64_t>(n2, INT32_MAX));

  std::unique_ptr<Output> json, plot;
  if (!o.plot.empty()) {
    if (o.plot == o.json) return go(usage_error("test", "--plot and --json name the same file"));
    install_cleanup_handlers();
    Result<std::unique_ptr<Output>> out = open_plot(o.plot);
    if (!out) return go(out.error().status == 2 ? usage_error("test", out.error().message) : failure("test", out.error().message));
    plot = std::move(out).value();
  }
  if (!o.json.empty()) {
    install_cleanup_handlers();
    Result<std::unique_ptr<Output>> out = Output::open(o.json, "--json");
    if (!out) return go(failure("test", out.error().message));
    json = std::move(out).value();
  }

  if (several) o.comm->broadcast("0" + values_message(x->values, y->values));

  Workspace ws(d);
  ws.threads = o.threads;
  ws.comm = o.comm;
  ws.keep_permuted = bool(plot);
  // On a terminal the lines known once the design is decided come at once,
  // then a progress line; the rest follows when the test is done.
  const bool to_console = !o.quiet && !(json && json->is_stdout());
  TestProgress progress(to_console && ::isatty(STDERR_FILENO) != 0);
  bool header_shown = false;
  Designed designed;
  if (progress.on()) {
    ws.on_progress = [&progress](const std::string& stage, double share) { progress.show(stage, share); };
    designed = [&](const TestResult& t) {
      const std::string h = header_text(t, *x, *y, o.arithmetic);
      std::fwrite(h.data(), 1, h.size(), stdout);
      std::fflush(stdout);
      header_shown = true;
    };
  }
  const Result<TestResult> r = run_test(std::span<const double>(x->values), std::span<const double>(y->values), d,
                                        ws, {x->name, y->name}, designed);
  progress.clear();
  if (!r) {
    const Error& e = r.error();
    return failure("test", e.kind == ErrorKind::out_of_range ? input_message(e, *x, *y) : test_error_message(e));
  }
  const Statistic& st = r->stat;
  print_warnings("test", r->warnings);
  const Design& used = r->design;
  const nlohmann::ordered_json j = test_json(*r, n1, n2, series_json(*x), series_json(*y));

  if (json) {
    if (Status s = json->write(j.dump(2) + "\n"); !s) return failure("test", s.error().message);
  }
  if (!o.quiet && !(json && json->is_stdout())) {
    const std::string out = (header_shown ? "" : header_text(*r, *x, *y, o.arithmetic)) + result_text(*r);
    Result<std::unique_ptr<Output>> console = Output::open("-", "the result");
    if (Status s = (*console)->write(out); !s) return failure("test", s.error().message);
    if (Status s = (*console)->commit(); !s) return failure("test", s.error().message);
  }
  if (plot) {
    if (Status s = plot_test(*plot, o.plot, r->permuted_s, st.s, st.p_permutation, r->p_asymptotic,
                                  kernel_name(used) + ": " + r->kernel_reason); !s) {
      return failure("test", s.error().message);
    }
    if (Status s = plot->commit(); !s) return failure("test", s.error().message);
  }
  if (json) {
    if (Status s = json->commit(); !s) return failure("test", s.error().message);
  }
  return 0;
}

}  // namespace velm4::cli
