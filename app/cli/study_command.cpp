/*
 * Declares the options of `velm4 study` and turns the parsed values into either one design or a
 * grid of designs. The two functions share one StudyOptions: the first binds its members to the
 * parser, and the second reads them after parsing, together with the subcommand, whose parse order
 * it needs. Design options stay as text until they are split into single values and lists. A
 * single design is built, validated and handed to run_design here, while a grid is passed on as a
 * GridRequest to run_grid. Usage errors found on the way return before either run starts.
 */
#include "app/cli/study_command.h"

#include "app/cli/design_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <set>

#include "app/cli/grid.h"
#include "app/cli/exit_status.h"
#include "app/cli/output.h"
#include "app/cli/front.h"
#include "velm4/front/options.h"
#include "app/cli/study_run.h"
#include "velm4/study.h"
#include "velm4/test.h"

namespace velm4::cli {
namespace {

// The study's design options in the order of its help, each made from its
// row of the table of options (velm4/front/options.h).
constexpr std::string_view STUDY_OPTIONS[] = {"reps", "nobs", "nobs1", "nobs2", "delay", "dim", "block",
                                              "bandwidth", "gap", "kernel", "seed", "permutations",
                                              "arithmetic", "x", "y"};

}  // namespace

// The parser keeps references into o, so o has to outlive the parsing and stay at the same
// address. The returned subcommand is the one run_study_command expects as its command.
CLI::App* add_study_command(CLI::App& app, StudyOptions& o) {
  CLI::App* s = app.add_subcommand("study", "A Monte Carlo study of any design: size (the same process for X "
                                            "and Y) or power (different ones). A design option given a list "
                                            "(--nobs 100,200) makes a grid of designs.");
  for (const std::string_view name : STUDY_OPTIONS) {
    const OptionRow& k = option_row(name);
    const std::string key(name);
    // o.typed[key] creates the map entry here, so after this loop the map holds every design key,
    // typed or not. default_str only sets the text the help shows: an option left out keeps an
    // empty vector.
    CLI::Option* opt = s->add_option("--" + key, o.typed[key], std::string(k.help))->default_str(k.study_default);
    // A process has commas of its own: its list is split by split_list.
    if (key != "x" && key != "y") opt->delimiter(',');
    // The placeholder in the help: INT for a count, the choices in braces where the row lists
    // some, else TEXT.
    opt->type_name(k.value == "N" ? "INT" : !k.choices.empty() ? "{" + std::string(k.choices) + "}" : "TEXT");
  }
  s->add_flag("--diff", o.diff, std::string(option_row("diff").help));
  s->add_option("--report", o.report, "Write the classic fixed-layout report to FILE (- = standard output)");
  s->add_option("--csv", o.csv, "Write one CSV line per replication to FILE (- = standard output)");
  s->add_option("--json", o.json, "Write the study's summary as JSON to FILE (- = standard output)");
  s->add_option("--plot", o.plot,
                "Draw the distribution of S and its normal QQ plot into FILE (.svg or .png); with a grid, the "
                "rejection rates against the key that varies");
  s->add_option("--alpha", o.alphas, "Levels of the permutation and asymptotic rejection rates")
      ->delimiter(',')
      ->default_str("0.05,0.01");
  s->add_option("--grid", o.grid, "A grid of designs: FILE holds one JSON object of design keys per line");
  s->add_option("--out-dir", o.out_dir, "Where a grid writes its designs' outputs and grid.csv");
  s->add_flag("--resume", o.resume, "Keep the designs of --out-dir that are already whole, run the rest");
  s->add_option("--plot-x", o.plot_x, "The key on the x axis of a grid's figure");
  s->add_option("--shard", o.shard, "K/N: run only the grid's designs i with i mod N = K - 1 (a job array's task K)");
  s->add_flag("--quiet", o.quiet, "No summary on standard output, no progress on standard error");
  // Set before parsing, so the value stands unless --threads overwrites it.
  o.threads = available_threads();
  s->add_option("--threads", o.threads, "Worker threads (default: the CPUs this process may run on); "
                                        "the outputs do not depend on it")
      ->transform(whole_option())
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  return s;
}

int run_study_command(StudyOptions& o, const CLI::App& command) {
  for (const double a : o.alphas) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(a > 0 && a < 1)) return usage_error("study", "--alpha: every level is between 0 and 1, not " + shortest_double(a));
  }
  // The design options in the order typed; those given a list vary.
  KeyValues base;
  std::vector<GridKey> lists;
  std::set<std::string> seen;
  for (const CLI::Option* opt : command.parse_order()) {
    const std::string key = opt->get_name().substr(2);
    // parse_order also holds options such as --csv, which have no entry in o.typed, and names an
    // option again for each time it was given. Only the first mention of a design key counts; its
    // vector already has the values of all of them.
    if (!o.typed.contains(key) || !seen.insert(key).second) continue;
    std::vector<std::string> items = split_list(key, o.typed[key]);
    if (items.size() == 1) {
      // One value fixes the key for the whole run: --nobs 100 lands in base, --nobs 100,200 in
      // lists.
      base[key] = items[0];
    } else {
      lists.push_back({key, std::move(items)});
    }
  }
  if (o.diff) base["diff"] = "true";
  // The lengths' rule on the options as typed, before a list of one key
  // would make it a grid's layer over the other's.
  {
    KeyValues given = base;
    for (const GridKey& l : lists) given[l.key] = "";
    if (std::optional<KeyError> e = lengths_error(given)) return usage_error("study", "--" + e->key + ": " + e->message);
  }

  // --out-dir alone is enough for a grid, even when every key has a single value.
  const bool grid = !o.grid.empty() || !lists.empty() || !o.out_dir.empty();
  if (!grid) {
    if (o.resume) return usage_error("study", "--resume continues a grid: it needs --out-dir");
    if (!o.plot_x.empty()) return usage_error("study", "--plot-x names the x axis of a grid's figure: it needs a grid");
    if (!o.shard.empty()) return usage_error("study", "--shard runs a part of a grid: it needs --out-dir");
    Design d;
    if (std::optional<KeyError> e = design_from(base, d)) return usage_error("study", "--" + e->key + ": " + e->message);
    if (!o.report.empty() && has_rules(d)) {
      return usage_error("study", "--report writes the fixed-layout report of one design: it takes no --block auto, "
                         "--bandwidth median or auto, or --diff");
    }
    if (std::vector<std::string> bad = validate(d); !bad.empty()) {
      return usage_error("study", "invalid design: " + join_rules(bad));
    }
    std::set<std::string> files;
    // Counts the outputs sent to standard output; besides the limit of one, it decides below
    // whether the summary may be printed.
    int to_stdout = 0;
    for (const std::string* path : {&o.report, &o.csv, &o.json, &o.plot}) {
      if (path->empty()) continue;
      if (*path == "-") {
        ++to_stdout;
      } else if (!files.insert(*path).second) {
        return usage_error("study", "two outputs name the same file " + *path);
      }
    }
    if (to_stdout > 1) return usage_error("study", "only one output can go to standard output (-)");
    if (o.plot == "-") return usage_error("study", "--plot needs a file name ending in .svg or .png");
    if (!o.plot.empty() && !o.plot.ends_with(".svg") && !o.plot.ends_with(".png")) {
      return usage_error("study", "--plot " + o.plot + ": the format comes from the extension, .svg or .png");
    }
    install_cleanup_handlers();
    set_interrupt_note("study", ": nothing was written (files of an earlier run are as they were)");
    RunContext c;
    c.threads = o.threads;
    c.alphas = o.alphas;
    // The progress line is redrawn in place, which suits a terminal but would fill a log file.
    c.progress = !o.quiet && ::isatty(STDERR_FILENO);
    c.comm = o.comm;
    // Only rank 0 writes, so the other ranks get no output paths. run_design still has to be
    // called on each rank, as they share the replications and agree on the status.
    if (o.comm != nullptr && o.comm->rank() != 0) return run_design(d, {}, c).status;
    // The summary goes to standard output, so it is left out when the report, CSV or JSON is
    // written there; otherwise the two would mix.
    return run_design(d, {o.report, o.csv, o.json, o.plot, !o.quiet && to_stdout == 0}, c).status;
  }

  GridRequest g;
  g.base = base;
  // o.lists has no counterpart: from here on the lists live in g only, and the checks below read
  // g.lists.
  g.lists = std::move(lists);
  g.file = o.grid;
  g.out_dir = o.out_dir;
  g.plot = o.plot;
  g.plot_x = o.plot_x;
  g.resume = o.resume;
  g.alphas = o.alphas;
  g.quiet = o.quiet;
  g.threads = o.threads;
  g.comm = o.comm;
  if (!o.shard.empty()) {
    const size_t slash = o.shard.find('/');
    try {
      size_t a = 0, b = 0;
      g.shard = std::stoi(o.shard.substr(0, slash), &a);
      g.shards = std::stoi(o.shard.substr(slash + 1), &b);
      // Both numbers must use up their whole text. For 2/8 the slash is at 1, so a = 1 and b = 3 -
      // 1 - 1 = 1; 2/8x leaves b at 1 where 2 is needed. The test for a missing slash is needed
      // because npos + 1 wraps to 0, and a plain 3 would be read as both K and N.
      if (slash == std::string::npos || a != slash || b != o.shard.size() - slash - 1) throw std::invalid_argument("");
    } catch (const std::exception&) {
      // Zero shards fails the range check below, so malformed text and numbers out of range get
      // the same message.
      g.shards = 0;
    }
    if (g.shards < 1 || g.shard < 1 || g.shard > g.shards) {
      return usage_error("study", "--shard " + o.shard + ": K/N with 1 <= K <= N (task K of N)");
    }
    if (!g.plot.empty()) return usage_error("study", "--shard draws no figure: the run that collects the shards (--resume) does");
    if (g.resume) return usage_error("study", "--shard keeps what is whole already: it takes no --resume");
  }
  if (!g.file.empty() && !g.lists.empty()) {
    return usage_error("study", "--grid and lists of values (--" + g.lists[0].key + " " + g.lists[0].values[0] + "," +
                       g.lists[0].values[1] + ") do not go together: put the lists in the grid file");
  }
  if (g.out_dir.empty()) return usage_error("study", "a grid of designs writes into a folder: give --out-dir DIR");
  // --plot is not among these, since a grid draws one figure of its own.
  for (const auto& [path, option] : {std::pair{&o.report, "--report"}, {&o.csv, "--csv"}, {&o.json, "--json"}}) {
    if (!path->empty()) {
      return usage_error("study", std::string(option) + " is for one design: a grid writes each design's into --out-dir");
    }
  }
  return run_grid(g);
}

}  // namespace velm4::cli
