#include "velm4/study.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stat/tile_board.h"
#include "velm4/design_rules.h"
#include "velm4/generator.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

// Replication k from scratch: its series and its statistic, or its error
// with the replication and its seed in the message.
Result<Statistic> replicate(const Design& d, int64_t k, Workspace& ws, std::vector<float>& x,
                            std::vector<float>& y) {
  auto failed = [&](Error e) {
    e.message = "replication " + std::to_string(k) + " (seed " + std::to_string(d.seed + k) + "): " + e.message;
    return e;
  };
  if (Status st = draw(d, k, x, y); !st) return failed(std::move(st).error());
  // A permutation test draws its relabellings from the replication's seed.
  Result<Statistic> r = [&]() -> Result<Statistic> {
    if (d.permutations == 0 && !has_rules(d)) return two_sample(x, y, d, ws);
    Design dk = d;
    dk.seed = d.seed + k;
    if (!has_rules(d)) return two_sample(x, y, dk, ws);
    // The design chosen from this replication's series, as `test` would.
    Result<TestResult> t = run_test(std::span<const float>(x), std::span<const float>(y), dk, ws);
    if (!t) return std::move(t).error();
    Statistic st = t->stat;
    st.block_capped = std::ranges::any_of(t->warnings, [](const Warning& w) { return w.code == "short_for_memory"; });
    return st;
  }();
  if (!r) return failed(std::move(r).error());
  return r;
}

// The replications computed by worker threads, handed out in order by the
// calling thread. A worker takes the next replication number, waits until
// its slot of the window is free (the replication a window earlier has been
// handed out), computes it and leaves the result there; the caller
// takes the slots in replication order. Every result depends on its
// replication number alone, so the outputs are those of one thread, and
// at most 8 results per thread wait at any time.
//
// When the caller's writes are slower than the workers (the classic study:
// two records per replication of a few microseconds), the workers fill the
// window and wait for space. Waking one of them on every take would put a
// wake-up system call on the caller, the one thread everything waits for,
// for every replication; instead the waiting workers are woken together
// once the caller has freed as many slots as there are workers, and
// always before the caller itself waits, so that the worker it waits for
// is never asleep.
class Window {
 public:
  static constexpr int WINDOW_PER_THREAD = 8;
  Window(const Design& d, int threads)
      : d_(d), slots_(size_t(threads) * WINDOW_PER_THREAD), batch_(threads), threads_(threads) {
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ~Window() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    board_.close();
    space_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // The result of replication k; k = 1, 2, ... in turn.
  Result<Statistic> take(int64_t k) {
    std::unique_lock lock(m_);
    std::optional<Result<Statistic>>& slot = slots_[size_t(k) % slots_.size()];
    if (!slot.has_value()) {
      wake_waiting(lock);
      ready_.wait(lock, [&] { return slot.has_value(); });
    }
    Result<Statistic> r = std::move(*slot);
    slot.reset();
    taken_ = k;
    if (taken_ - woken_ >= batch_) wake_waiting(lock);
    return r;
  }

 private:
  // Wakes the workers waiting for space, if any; called with m_ held.
  void wake_waiting(std::unique_lock<std::mutex>&) {
    woken_ = taken_;
    if (waiting_ > 0) space_.notify_all();
  }

  void work() {
    Workspace ws(d_);
    // A long replication offers its tiles to the workers that are done;
    // once no replication is left to claim, this worker helps those still
    // running (the results do not change: see stat/tile_board.h).
    ws.board = &board_;
    ws.board_threads = threads_;
    std::vector<float> x(size_t(d_.nobs1)), y(size_t(d_.nobs2));
    const auto window = int64_t(slots_.size());
    for (;;) {
      board_.begin_work();
      const int64_t k = next_.fetch_add(1);
      if (k > d_.reps) {
        board_.end_work();
        board_.idle(ws);
        return;
      }
      {
        std::unique_lock lock(m_);
        while (!stop_ && k > taken_ + window) {
          ++waiting_;
          space_.wait(lock);
          --waiting_;
        }
        if (stop_) {
          board_.end_work();
          return;
        }
      }
      Result<Statistic> r = replicate(d_, k, ws, x, y);
      board_.end_work();
      bool next = false;
      {
        std::lock_guard lock(m_);
        slots_[size_t(k) % slots_.size()].emplace(std::move(r));
        // Only the result the caller waits for wakes it.
        next = k == taken_ + 1;
      }
      if (next) ready_.notify_one();
    }
  }

  const Design& d_;
  std::vector<std::optional<Result<Statistic>>> slots_;
  const int64_t batch_;  // slots freed between two wake-ups of the waiting workers
  const int threads_;
  detail::TileBoard board_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::atomic<int64_t> next_{1};
  int64_t taken_ = 0;
  int64_t woken_ = 0;  // taken_ when the waiting workers were last woken
  int waiting_ = 0;    // workers waiting for space
  bool stop_ = false;
};

}  // namespace

Status draw(const Design& d, int64_t k, std::span<float> x, std::span<float> y) {
  Generator g(static_cast<int32_t>(d.seed + k));
  if (Status st = generate(d.x, g, x.first(size_t(d.nobs1))); !st) return st;
  return generate(d.y, g, y.first(size_t(d.nobs2)));
}

Result<Summary> run_study(const Design& d, const StudySink& sink, int threads) {
  if (std::vector<std::string> bad = validate(d); !bad.empty()) {
    return Error{ErrorKind::invalid_design, join_rules(bad), {}};
  }
  threads = int(std::clamp<int64_t>(threads, 1, d.reps));
  std::vector<Statistic> results;
  results.reserve(size_t(d.reps));
  // One thread computes each replication right after announcing it; more
  // threads compute ahead within the window.
  std::optional<Window> window;
  std::optional<Workspace> ws;
  std::vector<float> x, y;
  if (threads > 1) {
    window.emplace(d, threads);
  } else {
    ws.emplace(d);
    x.resize(size_t(d.nobs1));
    y.resize(size_t(d.nobs2));
  }
  for (int64_t k = 1; k <= d.reps; ++k) {
    if (sink.begin) {
      if (Status st = sink.begin(k); !st) return std::move(st).error();
    }
    Result<Statistic> r = window ? window->take(k) : replicate(d, k, *ws, x, y);
    if (!r) return std::move(r).error();
    results.push_back(*r);
    if (sink.done) {
      if (Status st = sink.done(Replication{k, d.seed + k, *r}); !st) return std::move(st).error();
    }
  }
  Summary summary = summarize(results, d.arithmetic);
  summary.warnings = design_warnings(d);
  const auto capped = std::ranges::count_if(results, [](const Statistic& r) { return r.block_capped; });
  if (capped > 0) {
    summary.warnings.push_back({"short_for_memory", "in " + std::to_string(capped) + " of " + std::to_string(d.reps) +
                                                        " replications the series are short for their memory: the "
                                                        "block rule wanted blocks leaving fewer than " +
                                                        std::to_string(MIN_AUTO_BLOCKS) +
                                                        " blocks a series; the p-values may be too small"});
  }
  return summary;
}

int available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velm4
