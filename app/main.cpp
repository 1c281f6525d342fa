// velm4 with no arguments is the classic study; with arguments, the command
// line of app/cli.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/classic/classic.h"
#include "app/cli/study_command.h"
#include "app/cli/test_command.h"

int main(int argc, char** argv) {
  if (argc <= 1) return velm4::classic::run();

  CLI::App app{"velm4: a two-sample test for time series (delay vectors, blocks, a Gaussian kernel).\n"
               "With no arguments: the classic study, its report in VODAV/VODAV.OUT."};
  app.name("velm4");
  app.set_version_flag("--version", "velm4 " VELM4_VERSION);
  app.require_subcommand(1, 1);
  velm4::cli::StudyOptions study;
  CLI::App* study_command = velm4::cli::add_study_command(app, study);
  velm4::cli::TestOptions test;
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
    std::fprintf(stderr, "velm4: %s\nRun with --help for more information.\n", e.what());
    return 2;
  }
  if (study_command->parsed()) return velm4::cli::run_study_command(study, *study_command);
  if (test_command->parsed()) return velm4::cli::run_test_command(test);
  return 2;
}
