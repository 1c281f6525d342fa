// velm4 built with MPI and started by mpirun on 1, 2 and 4 ranks: every
// output is the bytes of the same command run as one process (the MPI
// build without mpirun, which the other suites check is the plain
// program), failures included. Built and run only in an MPI build.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

// The command in a fresh folder (with the examples beside it), as one
// process or under mpirun with ranks processes.
Outcome run_with(int ranks, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  ScratchDir dir;
  write_file(dir.at("data.csv"), read_file(std::string(VELM4_EXAMPLES) + "/data.csv"));
  RunOptions o;
  o.cwd = dir.path();
  o.args = args;
  o.env = env;
  if (ranks > 0) {
    o.binary = VELM4_MPIEXEC;
    o.args = {"-q", "--allow-run-as-root", "--oversubscribe", "-n", std::to_string(ranks), VELM4_BINARY};
    o.args.insert(o.args.end(), args.begin(), args.end());
  }
  Outcome out{run_velm4(o), {}};
  out.files = snapshot(dir.path());
  return out;
}

// With env, the ranks run with these environment entries.
void expect_same(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::string command;
  for (const std::string& a : args) command += " " + a;
  SCOPED_TRACE("velm4" + command);
  const Outcome one = run_with(0, args);
  for (const int ranks : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const Outcome many = run_with(ranks, args, env);
    EXPECT_EQ(many.run.status, one.run.status) << many.run.err;
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_EQ(many.files, one.files);
  }
}

TEST(Mpi, StudiesGridsAndTestsGiveTheBytesOfOneProcess) {
  const std::vector<std::vector<std::string>> commands = {
      {"study", "--reps", "40", "--csv", "s.csv", "--json", "s.json", "--report", "s.out"},
      {"study", "--reps", "25", "--nobs", "300", "--arithmetic", "double", "--gap", "auto", "--permutations", "19",
       "--y", "ar1:0.3", "--csv", "s.csv", "--json", "s.json"},
      // Fewer replications than ranks.
      {"study", "--reps", "3", "--nobs", "200", "--block", "auto", "--gap", "auto", "--csv", "s.csv"},
      {"study", "--reps", "5", "--nobs", "100,200", "--y", "uniform,logistic:4", "--gap", "auto", "--permutations",
       "9", "--out-dir", "grid"},
      {"test", "data.csv:station_a", "data.csv:noise", "--permutations", "199", "--json", "t.json", "--plot",
       "t.svg"},
      {"test", "data.csv:station_a", "data.csv:station_b", "--bandwidth", "0.5", "--arithmetic", "classic",
       "--permutations", "99", "--json", "-"},
      // Without relabellings the ranks hand on sums, not pair averages.
      {"test", "data.csv:station_a", "data.csv:noise", "--permutations", "0", "--json", "t.json"},
      {"test", "data.csv:station_a", "data.csv:station_b", "--permutations", "0", "--arithmetic", "classic",
       "--bandwidth", "0.5"},
      // The features: each rank computes its blocks' feature means.
      {"test", "data.csv:station_a", "data.csv:noise", "--kernel", "features:64", "--permutations", "99", "--json",
       "t.json"},
      {"study", "--reps", "6", "--nobs", "300", "--arithmetic", "double", "--kernel", "features:32",
       "--permutations", "9", "--csv", "s.csv"},
  };
  for (const auto& c : commands) expect_same(c);
}

// A message that MPI cannot count in an int (2 GiB and more) goes in
// pieces; pieces of 1000 bytes here send every message of these runs, the
// series, the pair averages, the sums and the replications, in many.
TEST(Mpi, MessagesInManyPiecesGiveTheSameBytes) {
  const std::vector<std::string> small_pieces = {"VELM4_MPI_PIECE_BYTES=1000"};
  const std::vector<std::vector<std::string>> commands = {
      {"study", "--reps", "30", "--nobs", "300", "--permutations", "19", "--csv", "s.csv", "--json", "s.json"},
      {"test", "data.csv:station_a", "data.csv:noise", "--permutations", "199", "--json", "t.json"},
      {"test", "data.csv:station_a", "data.csv:noise", "--permutations", "0", "--json", "t.json"},
  };
  for (const auto& c : commands) expect_same(c, small_pieces);
}

TEST(Mpi, AFailureOnAnyRankIsTheFailureOfOneProcess) {
  // Replication 356 of this design fails (a negative variance estimate):
  // on rank 1 of 2 and rank 3 of 4. Nothing is written.
  expect_same({"study", "--reps", "500", "--nobs", "4", "--block", "2", "--dim", "1", "--csv", "s.csv", "--json",
               "s.json"});
  const Outcome one = run_with(2, {"study", "--reps", "500", "--nobs", "4", "--block", "2", "--dim", "1"});
  EXPECT_EQ(one.run.status, 1);
  EXPECT_EQ(one.run.err,
            "velm4 study: replication 356 (seed 12701): the variance estimate of Q is negative or not a number\n");
  // Rank 0 cannot write its output: every rank stops with its status.
  expect_same({"study", "--reps", "50", "--csv", "missing/s.csv"});
  expect_same({"test", "data.csv:station_a", "missing.csv", "--permutations", "99"});
}

// The scheduler's SIGTERM (a wall-time limit) reaches mpirun, which
// passes it on: only whole files remain, and --resume ends the grid as an
// uninterrupted run does.
TEST(Mpi, ATerminatedGridResumesToTheSameFolder) {
  ScratchDir dir;
  // Design 2 runs for several seconds, so that the signal finds it unfinished
  // however fast the kernel.
  write_file(dir.at("g.jsonl"), "{\"reps\": 20}\n{\"nobs\": 2400, \"reps\": 2000}\n{\"y\": \"logistic:4\"}\n");
  const std::vector<std::string> mpi = {"-q", "--allow-run-as-root", "--oversubscribe", "-n", "2", VELM4_BINARY,
                                        "study", "--grid", "g.jsonl", "--threads", "1", "--quiet", "--out-dir", "r"};
  RunOptions killed;
  killed.cwd = dir.path();
  killed.binary = VELM4_MPIEXEC;
  killed.args = mpi;
  killed.signal = SIGTERM;
  killed.signal_after_ms = 1500;
  const RunResult stopped = run_velm4(killed);
  EXPECT_NE(stopped.status, 0);
  EXPECT_NE(stopped.err.find("velm4 study: stopped by SIGTERM: the designs finished are whole in r; the same "
                             "command with --resume continues the grid\n"),
            std::string::npos)
      << stopped.err;
  for (const auto& [name, what] : snapshot(dir.at("r"))) {
    EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
  }
  EXPECT_FALSE(exists(dir.at("r/design-2.json")));
  RunOptions resumed = killed;
  resumed.signal = 0;
  resumed.args.push_back("--resume");
  ASSERT_EQ(run_velm4(resumed).status, 0);
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--quiet", "--out-dir", "u"}).status, 0);
  EXPECT_EQ(snapshot(dir.at("r")), snapshot(dir.at("u")));
}

}  // namespace
