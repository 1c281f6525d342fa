#include "app/cli/test_command.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/cli/design_options.h"
#include "app/cli/output.h"
#include "app/cli/plot.h"
#include "app/cli/series_input.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace velm4::cli {
namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "velm4 test: %s\nRun with --help for more information.\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "velm4 test: %s\n", message.c_str());
  return 1;
}

void warn(const std::string& message) { std::fprintf(stderr, "velm4 test: warning: %s\n", message.c_str()); }

struct Describe {
  double mean = 0, sd = 0, lag1 = 0;
};
Describe describe(const std::vector<double>& v) {
  Describe d;
  for (const double x : v) d.mean += x;
  d.mean /= double(v.size());
  double ss = 0, cross = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    ss += (v[i] - d.mean) * (v[i] - d.mean);
    if (i > 0) cross += (v[i] - d.mean) * (v[i - 1] - d.mean);
  }
  d.sd = v.size() > 1 ? std::sqrt(ss / double(v.size() - 1)) : 0.0;
  d.lag1 = ss > 0 ? cross / ss : 0.0;
  return d;
}

// Delay vectors of a series that fall in no block: those after its last
// block.
int64_t left_out(const Design& d, int64_t n) {
  const int64_t nb = blocks_of(d, n);
  return vectors_of(d, n) - (nb * (d.block + d.gap) - d.gap);
}

// 1 - Phi(s), through erfc so that it does not become 0 past s = 8.
double upper_tail(double s) { return 0.5 * std::erfc(s / std::sqrt(2.0)); }

}  // namespace

CLI::App* add_test_command(CLI::App& app, TestOptions& o) {
  CLI::App* t = app.add_subcommand("test", "Test whether two series of yours come from the same process");
  Design& d = o.design;
  d.permutations = 999;
  t->add_option("X", o.x, "Series X: FILE or FILE:COLUMN (- = standard input)")->required();
  t->add_option("Y", o.y, "Series Y: FILE or FILE:COLUMN (- = standard input)")->required();
  add_embedding_options(*t, d);
  t->add_option("--gap", o.gap, "Delay vectors dropped between consecutive blocks, or auto ((dim - 1) x delay)")
      ->capture_default_str();
  t->add_option("--arithmetic", o.arithmetic, "double (accurate) or classic (single precision)")
      ->capture_default_str()
      ->check(CLI::IsMember({"classic", "double"}));
  t->add_option("--permutations", d.permutations, "Block relabellings for the permutation p-value (0: none)")
      ->capture_default_str();
  t->add_option("--seed", d.seed, "Seed of the relabellings")->capture_default_str();
  t->add_option("--json", o.json, "Write the result as JSON to FILE (- = standard output)");
  o.threads = available_threads();
  t->add_option("--threads", o.threads, "Threads for the kernel of long series and the relabellings; the result does not depend on it")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  t->add_option("--plot", o.plot, "Draw the permutation distribution of S into FILE (.svg or .png)");
  t->add_flag("--quiet", o.quiet, "No result on standard output (with --json FILE), no warnings");
  return t;
}

int run_test_command(TestOptions& o) {
  Design& d = o.design;
  d.arithmetic = o.arithmetic == "double" ? Arithmetic::double_precision : Arithmetic::classic;
  if (!parse_gap(o.gap, d)) return usage_error("--gap: \"" + o.gap + "\" is neither a count of vectors nor auto");
  if (o.x == "-" && o.y == "-") return usage_error("only one of X and Y can be standard input");
  if (!o.plot.empty() && d.permutations == 0) {
    return usage_error("--plot shows the permutation distribution: it needs --permutations");
  }
  {
    Design shape = d;
    shape.nobs1 = shape.nobs2 = int32_t(min_length(d));
    if (std::vector<std::string> bad = validate(shape, false); !bad.empty()) {
      return usage_error("invalid design: " + join_rules(bad));
    }
  }
  const bool in_float = d.arithmetic == Arithmetic::classic;
  Result<Series> x = read_series(o.x, in_float);
  if (!x) return x.error().status == 2 ? usage_error(x.error().message) : failure(x.error().message);
  Result<Series> y = read_series(o.y, in_float);
  if (!y) return y.error().status == 2 ? usage_error(y.error().message) : failure(y.error().message);
  const int64_t n1 = int64_t(x->values.size()), n2 = int64_t(y->values.size());
  const int64_t need = min_length(d);
  for (const auto& [series, n] : {std::pair{&*x, n1}, std::pair{&*y, n2}}) {
    if (n < need) {
      return failure(series->name + " has " + std::to_string(n) + " values, fewer than the " + std::to_string(need) +
                     " this design needs for two blocks (2 x block + gap + (dim - 1) x delay)");
    }
  }
  d.nobs1 = int32_t(std::min<int64_t>(n1, INT32_MAX));
  d.nobs2 = int32_t(std::min<int64_t>(n2, INT32_MAX));

  std::unique_ptr<Output> json, plot;
  if (!o.plot.empty()) {
    if (o.plot == o.json) return usage_error("--plot and --json name the same file");
    install_cleanup_handlers();
    Result<std::unique_ptr<Output>> out = open_plot(o.plot);
    if (!out) return out.error().status == 2 ? usage_error(out.error().message) : failure(out.error().message);
    plot = std::move(out).value();
  }
  if (!o.json.empty()) {
    install_cleanup_handlers();
    Result<std::unique_ptr<Output>> out = Output::open(o.json, "--json");
    if (!out) return failure(out.error().message);
    json = std::move(out).value();
  }

  const Describe dx = describe(x->values), dy = describe(y->values);
  const int64_t nb1 = blocks_of(d, n1), nb2 = blocks_of(d, n2);
  if (!o.quiet) {
    if (nb1 < 10 || nb2 < 10) {
      warn("fewer than 10 blocks in a series (" + std::to_string(nb1) + " and " + std::to_string(nb2) +
           "): the p-values are unreliable");
    }
    if (d.gap == 0 && d.permutations > 0) {
      warn("--gap 0: consecutive blocks share observations, which makes the permutation p-value too small; "
           "--gap auto removes that");
    }
    for (const auto& [series, desc] : {std::pair{&*x, dx}, std::pair{&*y, dy}}) {
      if (d.block < 20 && desc.lag1 > 0.3) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", desc.lag1);
        warn(series->name + " has a lag-1 autocorrelation of " + buf +
             ": with blocks shorter than 20 the permutation p-value is too small; use --block 20 or more");
      }
    }
  }

  Workspace ws(d);
  ws.threads = o.threads;
  ws.keep_permuted = bool(plot);
  const Result<Statistic> r = two_sample(std::span<const double>(x->values), std::span<const double>(y->values), d, ws);
  if (!r) {
    const Error& e = r.error();
    switch (e.kind) {
      case ErrorKind::degenerate:
        return failure("the two series pooled have no spread (W <= 0): " + e.message);
      case ErrorKind::sqrt_domain:
        return failure(e.trail.empty() || e.trail[0] != "QSTAT"
                           ? e.message
                           : "the variance estimate of Q is negative: S is undefined for this design and these "
                             "series (try another block length or bandwidth)");
      default:
        return failure(e.message);
    }
  }
  const Statistic& st = *r;
  const double p_asym = upper_tail(st.s);
  const bool permuted = d.permutations > 0;

  nlohmann::ordered_json j;
  j["version"] = "1.0";
  j["design"] = {{"delay", d.delay},
                 {"dim", d.dim},
                 {"block", d.block},
                 {"gap", d.gap},
                 {"bandwidth", d.bandwidth},
                 {"arithmetic", o.arithmetic},
                 {"permutations", d.permutations},
                 {"seed", d.seed}};
  j["n1"] = n1;
  j["n2"] = n2;
  j["nb1"] = st.nb1;
  j["nb2"] = st.nb2;
  j["q"] = st.q;
  j["qxx"] = st.qxx;
  j["qyy"] = st.qyy;
  j["qxy"] = st.qxy;
  j["sigma"] = st.sigma;
  j["s"] = st.s;
  j["p_asymptotic"] = p_asym;
  j["p_permutation"] = permuted ? nlohmann::ordered_json(st.p_permutation) : nlohmann::ordered_json(nullptr);
  j["permutations"] = st.permutations;
  j["exact"] = st.exact;
  j["p_min"] = permuted ? nlohmann::ordered_json(st.p_min) : nlohmann::ordered_json(nullptr);
  j["x"] = {{"source", x->name}, {"mean", dx.mean}, {"sd", dx.sd}, {"left_out", left_out(d, n1)}};
  j["y"] = {{"source", y->name}, {"mean", dy.mean}, {"sd", dy.sd}, {"left_out", left_out(d, n2)}};

  if (json) {
    if (Status s = json->write(j.dump(2) + "\n"); !s) return failure(s.error().message);
  }
  if (!o.quiet && !(json && json->is_stdout())) {
    char line[512];
    std::string out;
    std::snprintf(line, sizeof line, "velm4 test: is %s from the same process as %s?\n\n", y->name.c_str(),
                  x->name.c_str());
    out += line;
    for (const auto& [name, n, nb, desc] :
         {std::tuple{x->name, n1, st.nb1, dx}, std::tuple{y->name, n2, st.nb2, dy}}) {
      std::snprintf(line, sizeof line, "  %s: %lld values, mean %.6g, sd %.6g; %lld blocks, %lld delay vectors left out\n",
                    name.c_str(), static_cast<long long>(n), desc.mean, desc.sd, static_cast<long long>(nb),
                    static_cast<long long>(left_out(d, n)));
      out += line;
    }
    std::snprintf(line, sizeof line, "  design: delay %d, dim %d, block %d, gap %d, bandwidth %g, %s arithmetic\n\n",
                  d.delay, d.dim, d.block, d.gap, d.bandwidth, o.arithmetic.c_str());
    out += line;
    std::snprintf(line, sizeof line, "  Q = %.9g (QXX %.9g, QYY %.9g, QXY %.9g)\n  SIGMA = %.9g, S = Q / SIGMA = %.9g\n\n",
                  st.q, st.qxx, st.qyy, st.qxy, st.sigma, st.s);
    out += line;
    if (permuted) {
      std::snprintf(line, sizeof line, "  p-value, block permutation (%s%lld relabellings): %.6g (smallest possible %.3g)\n",
                    st.exact ? "exact, all " : "", static_cast<long long>(st.permutations), st.p_permutation, st.p_min);
      out += line;
    }
    std::snprintf(line, sizeof line, "  p-value, asymptotic (approximate: 1 - Phi(S)): %.6g\n", p_asym);
    out += line;
    Result<std::unique_ptr<Output>> console = Output::open("-", "the result");
    if (Status s = (*console)->write(out); !s) return failure(s.error().message);
    if (Status s = (*console)->commit(); !s) return failure(s.error().message);
  }
  if (plot) {
    std::vector<double> permuted_s;
    for (const double q : ws.permuted_q) permuted_s.push_back(q / st.sigma);
    if (Status s = plot_test(*plot, o.plot, permuted_s, st.s, st.p_permutation, p_asym); !s) {
      return failure(s.error().message);
    }
    if (Status s = plot->commit(); !s) return failure(s.error().message);
  }
  if (json) {
    if (Status s = json->commit(); !s) return failure(s.error().message);
  }
  return 0;
}

}  // namespace velm4::cli
