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

#include <vector>

#include "velm4/front/test_results.h"
#include "numeric/simd.h"
#include "velm4/design.h"
#include "velm4/statistic.h"
#include "velm4/study.h"

namespace {

void BM_Replication(benchmark::State& state) {
  const velm4::Design d;
  velm4::Workspace ws(d);
  std::vector<float> x(100), y(100);
  for (auto _ : state) {
    (void)velm4::draw(d, 1, x, y);
    benchmark::DoNotOptimize(velm4::two_sample(x, y, d, ws));
  }
}
BENCHMARK(BM_Replication)->Unit(benchmark::kMicrosecond);

void BM_StudyInProcess(benchmark::State& state) {
  const velm4::Design d;
  for (auto _ : state) benchmark::DoNotOptimize(velm4::run_study(d));
}
BENCHMARK(BM_StudyInProcess)->Unit(benchmark::kMillisecond);

// One statistic of two long series (the tiles of the batched kernel).
void BM_LongSeries(benchmark::State& state) {
  velm4::Design d;
  d.nobs1 = d.nobs2 = static_cast<int32_t>(state.range(0));
  velm4::Workspace ws(d);
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  (void)velm4::draw(d, 1, x, y);
  for (auto _ : state) benchmark::DoNotOptimize(velm4::two_sample(x, y, d, ws));
}
BENCHMARK(BM_LongSeries)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

// The same, asked between tiles whether to stop as the bindings ask it (a
// clock reading, the interpreter every 100 ms; here never a stop): against
// BM_LongSeries, what a Ctrl-C that can stop a test costs.
void BM_LongSeriesAsked(benchmark::State& state) {
  velm4::Design d;
  d.nobs1 = d.nobs2 = static_cast<int32_t>(state.range(0));
  velm4::Workspace ws(d);
  int64_t asked = 0;
  ws.stop_requested = velm4::front::now_and_then([&asked] { return ++asked < 0; });
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  (void)velm4::draw(d, 1, x, y);
  for (auto _ : state) benchmark::DoNotOptimize(velm4::two_sample(x, y, d, ws));
  state.counters["interpreter_asked"] = double(asked);
}
BENCHMARK(BM_LongSeriesAsked)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

// ns per kernel value of one statistic of two series of 1600 (50 403 block
// pairs of 100 values), one thread, in each vector unit this processor runs
// and both arithmetics: the counter kernel_ns.
void BM_KernelValue(benchmark::State& state) {
  const std::vector<int64_t>& units = velm4::simd::compiled();
  const int64_t unit = units[size_t(state.range(0))];
  velm4::Design d;
  d.nobs1 = d.nobs2 = 1600;
  d.arithmetic = state.range(1) == 0 ? velm4::Arithmetic::classic : velm4::Arithmetic::double_precision;
  state.SetLabel(velm4::simd::name(unit) + (state.range(1) == 0 ? " classic" : " double"));
  if (!velm4::simd::supported(unit)) {
    state.SkipWithError("this processor lacks the unit");
    return;
  }
  velm4::Workspace ws(d);
  ws.simd_unit = unit;
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  (void)velm4::draw(d, 1, x, y);
  for (auto _ : state) benchmark::DoNotOptimize(velm4::two_sample(x, y, d, ws));
  const double values = double(2 * 159) * double(2 * 159 - 1) / 2.0 * 100.0;
  state.counters["kernel_ns"] =
      benchmark::Counter(values * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KernelValue)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(velm4::simd::compiled().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same in the unit in use (VELM4_SIMD picks it) for the dimensions and
// delays the study and the tests use: /DIM/DELAY/ARITHMETIC (0 classic, 1
// double), the block length 10, the bandwidth 0.5.
void BM_KernelShape(benchmark::State& state) {
  velm4::Design d;
  d.nobs1 = d.nobs2 = 1600;
  d.dim = int32_t(state.range(0));
  d.delay = int32_t(state.range(1));
  d.arithmetic = state.range(2) == 0 ? velm4::Arithmetic::classic : velm4::Arithmetic::double_precision;
  state.SetLabel(velm4::simd::name(velm4::simd::chosen()) + (state.range(2) == 0 ? " classic" : " double"));
  velm4::Workspace ws(d);
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  (void)velm4::draw(d, 1, x, y);
  for (auto _ : state) benchmark::DoNotOptimize(velm4::two_sample(x, y, d, ws));
  const double nbt = 2.0 * double(velm4::blocks_of(d, d.nobs1));
  const double values = nbt * (nbt - 1.0) / 2.0 * double(d.block) * double(d.block);
  state.counters["kernel_ns"] =
      benchmark::Counter(values * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KernelShape)
    ->ArgsProduct({{2, 3, 4, 6}, {1, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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
