#include "app/cli/study_run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/cli/output.h"
#include "app/cli/plot.h"
#include "app/cli/warnings.h"
#include "velm4/test.h"
#include "velm4/report.h"
#include "velm4/study.h"

namespace velm4::cli {
namespace {

// A progress line on standard error, redrawn when the percentage moves.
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

DesignRun run_design(const Design& d, const DesignOutputs& o, const RunContext& c) {
  // With several processes rank 0 says twice what happened: once its
  // outputs are open (the others start computing only then), and at the
  // end, so that every rank ends with rank 0's status.
  const bool several = c.comm != nullptr && c.comm->size() > 1;
  auto agree = [&](int status) { return several ? std::stoi(c.comm->broadcast(std::to_string(status))) : status; };
  if (several && c.comm->rank() != 0) {
    if (agree(0) != 0) return {1, {}};
    (void)run_study(d, {}, c.threads, c.comm, c.offset);
    return {agree(0), {}};
  }
  bool going = false;  // the other ranks compute
  auto failed = [&](const Error& e) {
    clear_interrupt_note();  // this is the last word, whatever signal follows
    std::fprintf(stderr, "velm4 %s: %s\n", c.label.c_str(), e.message.c_str());
    if (several && going) c.comm->stop_others();
    return DesignRun{agree(1), {}};
  };
  const std::vector<Warning> warnings = design_warnings(d);
  print_warnings(c.label.c_str(), warnings);

  std::unique_ptr<Output> report, csv, json, plot;
  if (!o.plot.empty()) {
    Result<std::unique_ptr<Output>> out = open_plot(o.plot);
    if (!out) return failed(out.error());
    plot = std::move(out).value();
  }
  const std::pair<const std::string*, const char*> named[] = {
      {&o.report, "--report"}, {&o.csv, "--csv"}, {&o.json, "--json"}};
  std::unique_ptr<Output>* slots[] = {&report, &csv, &json};
  for (int i = 0; i < 3; ++i) {
    if (named[i].first->empty()) continue;
    Result<std::unique_ptr<Output>> out = Output::open(*named[i].first, o.by_option ? named[i].second : "");
    if (!out) return failed(out.error());
    *slots[i] = std::move(out).value();
  }
  std::unique_ptr<Output> console;
  if (o.summary) console = std::move(Output::open("-", "the summary").value());

  agree(0);
  going = true;

  std::unique_ptr<OutputSink> report_sink;
  if (report) {
    report_sink = std::make_unique<OutputSink>(*report);
    if (Status st = header_block(*report_sink, d); !st) return failed(st.error());
  }
  if (csv) {
    if (Status st = csv->write(csv_header(d)); !st) return failed(st.error());
  }
  std::vector<float> s;
  s.reserve(size_t(d.reps));
  std::vector<double> p_perm;
  Progress progress(c.progress, d.reps);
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
    if (c.on_replication) c.on_replication(r.rep);
    return {};
  };
  Result<Summary> summary = run_study(d, sink, c.threads, c.comm, c.offset);
  progress.done();
  if (!summary) return failed(summary.error());
  // The design's own warnings were shown before the run; the ones the
  // replications gave come after them.
  print_warnings(c.label.c_str(), std::vector<Warning>(summary->warnings.begin() + std::ptrdiff_t(warnings.size()),
                                                       summary->warnings.end()));
  if (report_sink) {
    if (Status st = closing_block(*report_sink, *summary); !st) return failed(st.error());
  }
  const StudyResults results = results_of(*summary, std::move(s), std::move(p_perm), c.alphas);
  DesignRun run{0, study_json(d, results)};
  if (json) {
    if (Status st = json->write(run.json.dump(2) + "\n"); !st) return failed(st.error());
  }
  if (plot) {
    const std::vector<double> sd(results.s.begin(), results.s.end());
    if (Status st = plot_study(*plot, o.plot, d, results, histogram(sd)); !st) return failed(st.error());
  }
  if (console) {
    if (Status st = console->write(summary_text(d, results)); !st) return failed(st.error());
  }
  // Renamed into place only when every output is whole, the JSON after the
  // report and the CSV: a design whose JSON is there is whole.
  for (std::unique_ptr<Output>* out : {&report, &csv, &json, &plot, &console}) {
    if (*out) {
      if (Status st = (*out)->commit(); !st) return failed(st.error());
    }
  }
  agree(0);
  return run;
}

}  // namespace velm4::cli
