// How velm4 is started on a cluster: a launcher's task that is alone in its
// world (srun without an MPI plugin, the plain build under srun or mpirun)
// is refused before anything is read or written, and runs that write one
// grid folder at once lock it, so that one works and the others are
// refused, the folder whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

bool mpi_build() {
  ScratchDir dir;
  return run_in(dir, {"--version"}).out.find("\nbuild: MPI") != std::string::npos;
}

const char* const GRID = "{\"nobs\": 100}\n{\"nobs\": 200}\n{\"y\": \"logistic:4\"}\n";

TEST(E2ECluster, ALoneTaskOfSeveralIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> env;
    bool refused;
    bool speaks;  // the first task alone says why
    bool plain_only;  // in the MPI build these variables would start MPI
  };
  const std::vector<Case> cases = {
      {{"SLURM_STEP_NUM_TASKS=4", "SLURM_PROCID=0", "SLURM_NTASKS=4"}, true, true, false},
      {{"SLURM_STEP_NUM_TASKS=4", "SLURM_PROCID=3", "SLURM_NTASKS=4"}, true, false, false},
      {{"OMPI_COMM_WORLD_SIZE=4", "OMPI_COMM_WORLD_RANK=0"}, true, true, true},
      {{"OMPI_COMM_WORLD_SIZE=4", "OMPI_COMM_WORLD_RANK=2"}, true, false, true},
      // One task of a step (srun -n 1, a job array's task), and a batch
      // script's own shell, which has the job's task count but no step.
      {{"SLURM_STEP_NUM_TASKS=1", "SLURM_PROCID=0", "SLURM_NTASKS=1"}, false, false, false},
      {{"SLURM_NTASKS=4", "SLURM_PROCID=0", "SLURM_JOB_ID=7"}, false, false, false},
  };
  const bool mpi = mpi_build();
  const std::vector<std::vector<std::string>> commands = {
      {"study", "--grid", "g.jsonl", "--reps", "20", "--out-dir", "power", "--resume", "--quiet"},
      {"test", "a.txt", "b.txt", "--permutations", "19", "--json", "t.json", "--quiet"},
  };
  for (const Case& c : cases) {
    if (c.plain_only && mpi) continue;
    for (const auto& args : commands) {
      ScratchDir dir;
      write_file(dir.at("g.jsonl"), GRID);
      write_file(dir.at("a.txt"), read_file(std::string(VELM4_EXAMPLES) + "/a.txt"));
      write_file(dir.at("b.txt"), read_file(std::string(VELM4_EXAMPLES) + "/b.txt"));
      const std::string what = c.env[0] + " " + c.env[1] + " " + args[0];
      const auto before = snapshot(dir.path());
      const RunResult r = run_in(dir, args, c.env);
      if (!c.refused) {
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(snapshot(dir.path()), before) << what;
      if (!c.speaks) {
        EXPECT_EQ(r.err, "") << what;
        continue;
      }
      const std::string variable = c.env[0].substr(0, c.env[0].find('='));
      EXPECT_EQ(r.err.rfind("velm4: started as one of 4 tasks (" + variable + "=4) ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(mpi ? "but alone in its MPI world" : "in a build without MPI"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("each task would run the whole command by itself into the same files"), std::string::npos)
          << r.err;
      if (variable.starts_with("SLURM")) {
        EXPECT_NE(r.err.find("srun --mpi=pmix"), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    }
  }
}

// The grid folder's lock, held here as a run of velm4 holds it.
class HeldLock {
 public:
  HeldLock(const std::string& path, int how) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, how | LOCK_NB), 0) << path;
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST(E2ECluster, ARunIsRefusedAFolderThatAnotherRunWrites) {
  // A run that completes or resumes the grid holds the folder alone;
  // shards (a job array's tasks) share it.
  struct Case {
    int held;  // LOCK_EX: a whole grid's run; LOCK_SH: shards
    std::vector<std::string> run;
    bool refused;
  };
  const std::vector<Case> cases = {
      {LOCK_EX, {"--resume"}, true},
      {LOCK_EX, {"--shard", "1/2"}, true},
      {LOCK_EX, {}, true},  // a new grid into the folder, empty but for the lock
      {LOCK_SH, {"--resume"}, true},
      {LOCK_SH, {}, true},
      {LOCK_SH, {"--shard", "2/2"}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.at("g.jsonl"), GRID);
    make_dir(dir.at("power"));
    std::vector<std::string> args = {"study", "--grid", "g.jsonl", "--reps", "20", "--out-dir", "power", "--quiet"};
    args.insert(args.end(), c.run.begin(), c.run.end());
    const std::string what = std::string(c.held == LOCK_EX ? "held alone, " : "shared, ") +
                             (c.run.empty() ? "a new grid" : c.run[0]);
    HeldLock held(dir.at("power/.velm4.lock"), c.held);
    const auto before = snapshot(dir.path());
    const RunResult r = run_in(dir, args);
    if (!c.refused) {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_TRUE(exists(dir.at("power/design-2.json"))) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "velm4 study: --out-dir power is in use by another velm4 run (it holds power/.velm4.lock); "
                     "wait for it to end, or give another folder\n")
        << what;
    EXPECT_EQ(snapshot(dir.path()), before) << what;
  }
}

TEST(E2ECluster, AnotherUsersLockFileStillLocks) {
  // A folder two users write: the lock file the first made (0644) is one
  // the second may not write, yet it locks and is locked.
  ScratchDir dir;
  if (!can_drop_to_nobody(dir.path())) GTEST_SKIP() << "cannot run as an unprivileged user here";
  write_file(dir.at("g.jsonl"), GRID);
  make_dir(dir.at("power"), 0777);
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--reps", "20", "--out-dir", "power", "--shard", "1/2",
                         "--quiet"}).status, 0);
  ASSERT_TRUE(exists(dir.at("power/.velm4.lock")));
  RunOptions other;
  other.cwd = dir.path();
  other.uid = NOBODY;
  other.gid = NOBODY;
  other.args = {"study", "--grid", "g.jsonl", "--reps", "20", "--out-dir", "power", "--shard", "2/2", "--quiet"};
  {
    HeldLock held(dir.at("power/.velm4.lock"), LOCK_EX);
    const RunResult refused = run_velm4(other);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("is in use by another velm4 run"), std::string::npos) << refused.err;
  }
  const RunResult r = run_velm4(other);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir.at("power/design-2.json")));
}

TEST(E2ECluster, ConcurrentResumesOfOneFolderLeaveItWhole) {
  ScratchDir dir;
  write_file(dir.at("g.jsonl"), GRID);
  // Four runs at once into a folder none of them made, as four tasks of a
  // job started without MPI would.
  const std::string run = std::string(VELM4_BINARY) +
                          " study --grid g.jsonl --reps 200 --threads 2 --out-dir power --resume --quiet";
  std::string script;
  for (int i = 1; i <= 4; ++i) script += run + " 2> err" + std::to_string(i) + ".txt; echo $? > status" +
                                         std::to_string(i) + ".txt & ";
  RunOptions all;
  all.cwd = dir.path();
  all.binary = "/bin/sh";
  all.args = {"-c", script + "wait"};
  ASSERT_EQ(run_velm4(all).status, 0);
  int worked = 0;
  for (int i = 1; i <= 4; ++i) {
    const std::string status = read_file(dir.at("status" + std::to_string(i) + ".txt"));
    const std::string err = read_file(dir.at("err" + std::to_string(i) + ".txt"));
    if (status == "0\n") {
      ++worked;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(status, "1\n") << err;
      EXPECT_EQ(err, "velm4 study: --out-dir power is in use by another velm4 run (it holds power/.velm4.lock); "
                     "wait for it to end, or give another folder\n");
    }
  }
  EXPECT_GE(worked, 1);
  // The folder is the one a single run writes.
  ASSERT_EQ(run_in(dir, {"study", "--grid", "g.jsonl", "--reps", "200", "--out-dir", "single", "--quiet"}).status, 0);
  EXPECT_EQ(snapshot(dir.at("power")), snapshot(dir.at("single")));
}

TEST(E2ECluster, TheShippedGridIsValid) {
  // The cluster examples of docs/cluster.md run examples/g.jsonl: a shard past its
  // last design reads and checks every line and runs none.
  ScratchDir dir;
  const RunResult r = run_in(dir, {"study", "--grid", std::string(VELM4_EXAMPLES) + "/g.jsonl", "--out-dir", "power",
                                   "--shard", "13/13"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "velm4 study: shard 13/13 of 12 designs into power: none run\n");
}

}  // namespace
