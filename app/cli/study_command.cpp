#include "app/cli/study_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "app/cli/design_options.h"
#include "app/cli/output.h"
#include "app/cli/plot.h"
#include "app/cli/study_results.h"
#include "app/cli/warnings.h"
#include "velm4/report.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace velm4::cli {
namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "velm4 study: %s\nRun with --help for more information.\n", message.c_str());
  return 2;
}

// A data or output failure: the message, status 1 whatever the kind.
int failure(const Error& e) {
  std::fprintf(stderr, "velm4 study: %s\n", e.message.c_str());
  return 1;
}


// A progress line on standard error, redrawn when the percentage moves;
// only when standard error is a terminal.
class Progress {
 public:
  Progress(bool on, int64_t total) : on_(on), total_(total), start_(std::chrono::steady_clock::now()) {}
  void step(int64_t k) {
    if (!on_) return;
    const int64_t pct = k * 100 / total_;
    if (pct == last_) return;
    last_ = pct;
    std::fprintf(stderr, "\rvelm4 study: replication %lld of %lld (%lld%%)", static_cast<long long>(k),
                 static_cast<long long>(total_), static_cast<long long>(pct));
  }
  void done() {
    if (!on_) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\rvelm4 study: %lld replications in %.2f s            \n",
                 static_cast<long long>(total_), s);
  }

 private:
  bool on_;
  int64_t total_;
  int64_t last_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

CLI::App* add_study_command(CLI::App& app, StudyOptions& o) {
  CLI::App* s = app.add_subcommand("study", "A Monte Carlo study of any design: size (the same process for X "
                                            "and Y) or power (different ones)");
  Design& d = o.design;
  s->add_option("--reps", d.reps, "Number of replications")->capture_default_str();
  CLI::Option* nobs = s->add_option("--nobs", o.nobs, "Length of both series")->capture_default_str();
  s->add_option("--nobs1", d.nobs1, "Length of series X")->excludes(nobs)->capture_default_str();
  s->add_option("--nobs2", d.nobs2, "Length of series Y")->excludes(nobs)->capture_default_str();
  add_embedding_options(*s, d, o.text);
  s->add_option("--seed", d.seed, "Replication k is seeded with SEED + k")->capture_default_str();
  s->add_option("--permutations", d.permutations,
                "Block relabellings for each replication's permutation p-value (0: none)")
      ->capture_default_str();
  s->add_option("--arithmetic", o.arithmetic,
                "classic (single precision, the classic study's bits) or double (accurate for long series)")
      ->capture_default_str()
      ->check(CLI::IsMember({"classic", "double"}));
  s->add_option("--x", o.x, "Process of X: uniform, normal, ar1:PHI, logistic:R, henon:A,B")
      ->capture_default_str();
  s->add_option("--y", o.y, "Process of Y (as --x)")->capture_default_str();
  s->add_option("--report", o.report, "Write the classic fixed-layout report to FILE (- = standard output)");
  s->add_option("--csv", o.csv, "Write one CSV line per replication to FILE (- = standard output)");
  s->add_option("--json", o.json, "Write the study's summary as JSON to FILE (- = standard output)");
  s->add_option("--plot", o.plot, "Draw the distribution of S and its normal QQ plot into FILE (.svg or .png)");
  s->add_flag("--quiet", o.quiet, "No summary on standard output, no progress on standard error");
  o.threads = available_threads();
  s->add_option("--threads", o.threads, "Worker threads (default: the CPUs this process may run on); "
                                        "the outputs do not depend on it")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  return s;
}

int run_study_command(StudyOptions& o, const CLI::App& command) {
  Design& d = o.design;
  if (command.count("--nobs") > 0) d.nobs1 = d.nobs2 = o.nobs;
  Result<Process> px = parse_process(o.x);
  if (!px) return usage_error("--x: " + px.error().message);
  Result<Process> py = parse_process(o.y);
  if (!py) return usage_error("--y: " + py.error().message);
  d.x = *px;
  d.y = *py;
  d.arithmetic = o.arithmetic == "double" ? Arithmetic::double_precision : Arithmetic::classic;
  if (const std::string bad = parse_design(o.text, d); !bad.empty()) return usage_error(bad);
  if (!o.report.empty() && has_rules(d)) {
    return usage_error("--report writes the fixed-layout report of one design: it takes no --block auto, "
                       "--bandwidth median or auto, or --diff");
  }
  if (std::vector<std::string> bad = validate(d); !bad.empty()) {
    return usage_error("invalid design: " + join_rules(bad));
  }

  const std::vector<Warning> warnings = design_warnings(d);
  print_warnings("study", warnings);

  // Every output is checked (and opened) before the work starts.
  struct Named {
    const std::string& path;
    const char* option;
  };
  const Named named[] = {{o.report, "--report"}, {o.csv, "--csv"}, {o.json, "--json"}, {o.plot, "--plot"}};
  std::set<std::string> seen;
  int to_stdout = 0;
  for (const Named& n : named) {
    if (n.path.empty()) continue;
    if (n.path == "-") {
      ++to_stdout;
    } else if (!seen.insert(n.path).second) {
      return usage_error("two outputs name the same file " + n.path);
    }
  }
  if (to_stdout > 1) return usage_error("only one output can go to standard output (-)");
  install_cleanup_handlers();
  if (o.plot == "-") return usage_error("--plot needs a file name ending in .svg or .png");
  std::unique_ptr<Output> report, csv, json, plot;
  if (!o.plot.empty()) {
    Result<std::unique_ptr<Output>> out = open_plot(o.plot);
    if (!out) return out.error().status == 2 ? usage_error(out.error().message) : failure(out.error());
    plot = std::move(out).value();
  }
  std::unique_ptr<Output>* slots[] = {&report, &csv, &json};
  for (int i = 0; i < 3; ++i) {
    if (named[i].path.empty()) continue;
    Result<std::unique_ptr<Output>> out = Output::open(named[i].path, named[i].option);
    if (!out) return failure(out.error());
    *slots[i] = std::move(out).value();
  }
  const bool summary_on = !o.quiet && to_stdout == 0;
  std::unique_ptr<Output> console;
  if (summary_on) console = std::move(Output::open("-", "the summary").value());

  std::unique_ptr<OutputSink> report_sink;
  if (report) {
    report_sink = std::make_unique<OutputSink>(*report);
    if (Status st = header_block(*report_sink, d); !st) return failure(st.error());
  }
  if (csv) {
    if (Status st = csv->write(csv_header(d)); !st) return failure(st.error());
  }
  std::vector<float> s;
  s.reserve(size_t(d.reps));
  std::vector<double> p_perm;
  Progress progress(!o.quiet && ::isatty(STDERR_FILENO), d.reps);
  StudySink sink;
  sink.done = [&](const Replication& r) -> Status {
    s.push_back(float(r.stat.s));
    p_perm.push_back(r.stat.p_permutation);
    if (report_sink) {
      if (Status st = replication_record(*report_sink, float(r.stat.s), r.rep); !st) return st;
    }
    if (csv) {
      if (Status st = csv->write(csv_line(r, d)); !st) return st;
    }
    progress.step(r.rep);
    return {};
  };
  Result<Summary> summary = run_study(d, sink, o.threads);
  progress.done();
  if (!summary) return failure(summary.error());
  // The design's own warnings were shown before the run; the ones the
  // replications gave come after them.
  print_warnings("study", std::vector<Warning>(summary->warnings.begin() + std::ptrdiff_t(warnings.size()),
                                               summary->warnings.end()));
  if (report_sink) {
    if (Status st = closing_block(*report_sink, *summary); !st) return failure(st.error());
  }
  const StudyResults results = results_of(*summary, std::move(s), std::move(p_perm));
  if (json) {
    if (Status st = json->write(study_json(d, results).dump(2) + "\n"); !st) return failure(st.error());
  }
  if (plot) {
    const double n = double(results.summary.reps);
    const double rates[3] = {double(results.exceed[0]) / n, double(results.exceed[1]) / n,
                             double(results.exceed[2]) / n};
    const std::vector<double> sd(results.s.begin(), results.s.end());
    if (Status st = plot_study(*plot, o.plot, d, sd, histogram(sd), rates); !st) return failure(st.error());
  }
  if (console) {
    if (Status st = console->write(summary_text(d, results)); !st) return failure(st.error());
  }
  // Renamed into place only when every output is whole.
  for (std::unique_ptr<Output>* out : {&report, &csv, &json, &plot, &console}) {
    if (*out) {
      if (Status st = (*out)->commit(); !st) return failure(st.error());
    }
  }
  return 0;
}

}  // namespace velm4::cli
