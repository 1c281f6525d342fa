// Timings of the study: one replication, the 1000 replications with their
// summary in-process (no output), and the whole program as a user runs it
// (report and console output included), in a scratch directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "driver/velm4.h"
#include "stat/twosample.h"

namespace {

void setparameters() {
  ST.NTAU = 1;
  ST.NDIM = 3;
  ST.LBLOCK = 10;
  ST.BANDW = 0.5f;
}

void BM_Replication(benchmark::State& state) {
  setparameters();
  for (auto _ : state) {
    DR.REPNUM = 1.0f;
    REPLICATE();
    benchmark::DoNotOptimize(DR.S);
  }
}
BENCHMARK(BM_Replication)->Unit(benchmark::kMicrosecond);

void BM_StudyInProcess(benchmark::State& state) {
  setparameters();
  for (auto _ : state) {
    DR.NEXCEED = 0;
    DR.REPNUM = 1.0f;
    for (DR.TRIPS = NREP; DR.TRIPS > 0; --DR.TRIPS) {
      REPLICATE();
      DR.REPNUM = DR.REPNUM + 1.0f;
    }
    REPSUMMARY();
    benchmark::DoNotOptimize(DR.NEXCEED);
  }
}
BENCHMARK(BM_StudyInProcess)->Unit(benchmark::kMillisecond);

// The real binary, standard output to /dev/null, report in a scratch folder.
void BM_WholeProgram(benchmark::State& state) {
  char dir[] = "/tmp/velm4-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string vodav = std::string(dir) + "/VODAV";
  mkdir(vodav.c_str(), 0755);
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir) != 0) _exit(127);
      const int out = open("/dev/null", O_WRONLY);
      dup2(out, STDOUT_FILENO);
      execl(VELM4_BINARY, "velm4", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("velm4 failed");
      break;
    }
  }
  const std::string report = vodav + "/VODAV.OUT";
  unlink(report.c_str());
  rmdir(vodav.c_str());
  rmdir(dir);
}
BENCHMARK(BM_WholeProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
