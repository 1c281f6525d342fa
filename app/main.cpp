// velm4 with no arguments is the classic study; with arguments, the command
// line of app/cli.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/classic/classic.h"
#include "app/cluster/world.h"
#include "app/cli/study_command.h"
#include "app/cli/test_command.h"
#include "velm4/statistic.h"

namespace {

// The edit distance of two words (insertions, deletions, substitutions).
size_t distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// For a word that names no option ("--permutation"), the option it was
// likely meant for: " (did you mean --permutations?)", or nothing.
std::string nearest_option(CLI::App& app, const std::vector<std::string>& words) {
  std::vector<std::string> names;
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    for (const CLI::Option* o : sub->get_options()) {
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    }
  }
  for (const std::string& w0 : words) {
    const std::string w = w0.substr(0, w0.find('='));
    if (!w.starts_with("--") || std::find(names.begin(), names.end(), w) != names.end()) continue;
    const std::string* best = nullptr;
    size_t d = 3;  // at most two edits away
    for (const std::string& n : names) {
      const size_t e = distance(w, n);
      if (e < d) d = e, best = &n;
    }
    return best == nullptr ? "" : " (did you mean " + *best + "?)";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<velm4::Communicator> world = velm4::cluster::join_world(argc, argv);
  if (world->rank() != 0) {
    // Rank 0 alone speaks: every other rank runs the same code silently
    // and writes no file.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // A VELM4_SIMD the build cannot follow is refused before anything runs.
  if (const std::string simd_error = velm4::vector_units_error(); !simd_error.empty()) {
    std::fprintf(stderr, "velm4: %s\n", simd_error.c_str());
    return 2;
  }
  // The classic study runs on rank 0 alone.
  if (argc <= 1) return world->rank() == 0 ? velm4::classic::run() : 0;

  CLI::App app{"velm4: a two-sample test for time series (delay vectors, blocks, a Gaussian kernel).\n"
               "With no arguments: the classic study, its report in VODAV/VODAV.OUT."};
  app.name("velm4");
  // The first line is the version alone (scripts read it); the second says
  // which build runs, so that a cluster user can tell the binaries apart:
  // its kind, the vector units its kernel is compiled for and the one in
  // use on this processor.
  app.set_version_flag("--version", std::string("velm4 " VELM4_VERSION "\nbuild: ") + velm4::cluster::build_kind() +
                                        "; vector units: " + velm4::vector_units());
  app.require_subcommand(1, 1);
  velm4::cli::StudyOptions study;
  study.comm = world.get();
  CLI::App* study_command = velm4::cli::add_study_command(app, study);
  velm4::cli::TestOptions test;
  test.comm = world.get();
  CLI::App* test_command = velm4::cli::add_test_command(app, test);
  // A first word that names no command, or an option of no command, would
  // otherwise be reported as a missing command.
  const std::string first = argv[1];
  bool known = first == "-h" || first == "--help" || first == "--version";
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) known |= sub->get_name() == first;
  if (!known) {
    std::fprintf(stderr, "velm4: unknown %s '%s' (the commands are study and test)\nRun with --help for more information.\n",
                 !first.empty() && first[0] == '-' ? "option" : "command", first.c_str());
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  velm4::cli::mark_stdin_columns(args);
  // CLI11 takes the words without the program's name, last first.
  args.erase(args.begin());
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "velm4: %s%s\nRun with --help for more information.\n", e.what(),
                 nearest_option(app, args).c_str());
    return 2;
  }
  // Before anything is read or written: a task that would run the whole
  // command beside others like it.
  if (const velm4::cluster::LoneTask lone = velm4::cluster::lone_task(world->size()); !lone.message.empty()) {
    if (lone.speaks) std::fprintf(stderr, "velm4: %s\n", lone.message.c_str());
    return 2;
  }
  // The last resort: a failure no check foresaw (memory above all) ends
  // with the program's message and status 1, and the unwinding removes the
  // temporary files of outputs not yet whole.
  try {
    if (study_command->parsed()) return velm4::cli::run_study_command(study, *study_command);
    if (test_command->parsed()) return velm4::cli::run_test_command(test);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velm4: out of memory: this design needs more working storage than the machine gives "
                         "(a block's tiles grow with the square of the block, a permutation test with the square "
                         "of the number of blocks)\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velm4: %s\n", e.what());
    return 1;
  }
  return 2;
}
