#include "velm4/study.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <new>
#include <thread>
#include <type_traits>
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
    st.warned = warning_bits(t->warnings);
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
  // The replications first, first + stride, ... up to d.reps: all of
  // them, or one process's share of a run of several.
  // Rank 0 of several processes takes their results in turn with its own:
  // its window is stride times as deep, so that its workers go on while it
  // waits for a process that lags.
  Window(const Design& d, int threads, int64_t first = 1, int64_t stride = 1)
      : d_(d), first_(first), stride_(stride), slots_(size_t(threads) * WINDOW_PER_THREAD * size_t(stride)),
        batch_(threads),
        threads_(threads) {
    // A worker that cannot be started stops those already running before
    // the failure goes on (a joinable thread destroyed would terminate).
    try {
      for (int t = 0; t < threads; ++t) {
        {
          std::lock_guard lock(m_);
          ++working_;
        }
        try {
          workers_.emplace_back([this] { work(); });
        } catch (...) {
          std::lock_guard lock(m_);
          --working_;
          throw;
        }
      }
    } catch (...) {
      shut_down();
      throw;
    }
  }
  ~Window() { shut_down(); }

  // The result of the j-th replication of the window (j = 1, 2, ... in
  // turn: replication first + (j - 1) stride).
  Result<Statistic> take(int64_t j) {
    std::unique_lock lock(m_);
    std::optional<Result<Statistic>>& slot = slots_[size_t(j) % slots_.size()];
    if (!slot.has_value()) {
      wake_waiting(lock);
      ready_.wait(lock, [&] { return slot.has_value() || working_ == 0; });
      if (!slot.has_value()) {
        return Error{ErrorKind::too_large,
                     "no thread could take the working storage of a replication: the machine's memory is short; "
                     "use fewer threads (--threads)",
                     {}};
      }
    }
    Result<Statistic> r = std::move(*slot);
    slot.reset();
    taken_ = j;
    if (taken_ - woken_ >= batch_) wake_waiting(lock);
    return r;
  }

 private:
  void shut_down() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    board_.close();
    space_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Wakes the workers waiting for space, if any; called with m_ held.
  void wake_waiting(std::unique_lock<std::mutex>&) {
    woken_ = taken_;
    if (waiting_ > 0) space_.notify_all();
  }

  // A worker that cannot allocate its storage is one worker fewer: the
  // others take the replications it would have taken (with the same
  // results). One that runs out of memory inside a replication gives that
  // replication's result as the failure. When no worker is left, take()
  // says so instead of waiting.
  void work() {
    try {
      compute();
    } catch (const std::bad_alloc&) {
    }
    {
      std::lock_guard lock(m_);
      --working_;
    }
    ready_.notify_all();
  }

  void compute() {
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
      const int64_t j = next_.fetch_add(1);
      const int64_t k = first_ + (j - 1) * stride_;
      if (k > d_.reps) {
        board_.end_work();
        board_.idle(ws);
        return;
      }
      {
        std::unique_lock lock(m_);
        while (!stop_ && j > taken_ + window) {
          ++waiting_;
          space_.wait(lock);
          --waiting_;
        }
        if (stop_) {
          board_.end_work();
          return;
        }
      }
      Result<Statistic> r = Error{ErrorKind::too_large, "", {}};
      try {
        r = replicate(d_, k, ws, x, y);
      } catch (const std::bad_alloc&) {
        r = Error{ErrorKind::too_large,
                  "replication " + std::to_string(k) + " (seed " + std::to_string(d_.seed + k) +
                      "): out of memory; use fewer threads (--threads)",
                  {}};
      }
      board_.end_work();
      bool next = false;
      {
        std::lock_guard lock(m_);
        slots_[size_t(j) % slots_.size()].emplace(std::move(r));
        // Only the result the caller waits for wakes it.
        next = j == taken_ + 1;
      }
      if (next) ready_.notify_one();
    }
  }

  const Design& d_;
  const int64_t first_, stride_;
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
  int working_ = 0;    // workers not yet ended
  bool stop_ = false;
};

}  // namespace

Status draw(const Design& d, int64_t k, std::span<float> x, std::span<float> y) {
  Generator g(static_cast<int32_t>(d.seed + k));
  if (Status st = generate(d.x, g, x.first(size_t(d.nobs1))); !st) return st;
  return generate(d.y, g, y.first(size_t(d.nobs2)));
}

namespace {

// A replication's result as one message between processes of one
// executable: its number, then the statistic (its bytes) or the error.
static_assert(std::is_trivially_copyable_v<Statistic>);

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_text(std::string& out, const std::string& s) {
  put(out, uint64_t(s.size()));
  out += s;
}

struct Reader {
  std::string_view in;
  template <class T>
  T get() {
    T v{};
    if (in.size() >= sizeof v) std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(std::min(in.size(), sizeof v));
    return v;
  }
  std::string text() {
    const auto n = size_t(get<uint64_t>());
    std::string s(in.substr(0, n));
    in.remove_prefix(std::min(in.size(), n));
    return s;
  }
};

std::string encode(int64_t k, const Result<Statistic>& r) {
  std::string out;
  put(out, k);
  put(out, uint8_t(r.ok()));
  if (r) {
    put(out, *r);
    return out;
  }
  const Error& e = r.error();
  put(out, int32_t(e.kind));
  put(out, int32_t(e.status));
  put(out, e.at);
  put_text(out, e.message);
  put(out, uint64_t(e.trail.size()));
  for (const std::string& t : e.trail) put_text(out, t);
  return out;
}

Result<Statistic> decode(std::string_view bytes, int64_t k) {
  Reader in{bytes};
  if (in.get<int64_t>() != k) {
    return Error{ErrorKind::output, "replication " + std::to_string(k) + " reached rank 0 out of order", {}, 1};
  }
  if (in.get<uint8_t>() != 0) return in.get<Statistic>();
  Error e{ErrorKind(in.get<int32_t>()), {}, {}, in.get<int32_t>()};
  e.at = in.get<int64_t>();
  e.message = in.text();
  const auto n = in.get<uint64_t>();
  for (uint64_t i = 0; i < n; ++i) e.trail.push_back(in.text());
  return e;
}

Error stopped_by_rank0() { return Error{ErrorKind::output, "stopped by rank 0", {}, 1}; }

}  // namespace

Result<Summary> run_study(const Design& d, const StudySink& sink, int threads, Communicator* comm, int64_t offset) {
  if (std::vector<std::string> bad = validate(d); !bad.empty()) {
    return Error{ErrorKind::invalid_design, join_rules(bad), {}};
  }
  // Replication k is computed by process (offset + k - 1) mod P, which
  // spreads the replications of consecutive designs over every process;
  // rank 0 takes them in order, so its sink sees what one process gives.
  const int procs = comm != nullptr ? comm->size() : 1;
  const int me = comm != nullptr ? comm->rank() : 0;
  const int64_t first = 1 + ((me - offset) % procs + procs) % procs;
  const int64_t mine = first <= d.reps ? (d.reps - first) / procs + 1 : 0;
  threads = int(std::clamp<int64_t>(threads, 1, std::max<int64_t>(mine, 1)));
  // One thread computes each replication right after announcing it; more
  // threads compute ahead within the window.
  std::optional<Window> window;
  std::optional<Workspace> ws;
  std::vector<float> x, y;
  // Rank 0 of several always computes on workers, its own thread taking the
  // results of the others meanwhile.
  if (threads > 1 || (procs > 1 && me == 0 && mine > 0)) {
    window.emplace(d, threads, first, procs);
  } else {
    ws.emplace(d);
    x.resize(size_t(d.nobs1));
    y.resize(size_t(d.nobs2));
  }
  auto local = [&](int64_t j) {
    return window ? window->take(j) : replicate(d, first + (j - 1) * procs, *ws, x, y);
  };

  if (me != 0) {
    for (int64_t j = 1; j <= mine; ++j) {
      if (comm->stopped()) return stopped_by_rank0();
      Result<Statistic> r = local(j);
      if (!comm->send(0, encode(first + (j - 1) * procs, r))) return stopped_by_rank0();
      if (!r) return std::move(r).error();
    }
    return Summary{};
  }

  std::vector<Statistic> results;
  results.reserve(size_t(d.reps));
  int64_t taken = 0;
  for (int64_t k = 1; k <= d.reps; ++k) {
    auto fail = [&](Error e) {
      if (comm != nullptr) comm->stop_others();
      return e;
    };
    if (sink.begin) {
      if (Status st = sink.begin(k); !st) return fail(std::move(st).error());
    }
    const int owner = int((offset + k - 1) % procs);
    Result<Statistic> r = owner == 0 ? local(++taken) : decode(comm->receive(owner), k);
    if (!r) return fail(std::move(r).error());
    results.push_back(*r);
    if (sink.done) {
      if (Status st = sink.done(Replication{k, d.seed + k, *r}); !st) return fail(std::move(st).error());
    }
  }
  Summary summary = summarize(results, d.arithmetic);
  summary.warnings = design_warnings(d);
  // Each warning about the series, with the share of replications it came
  // with (the p-values of those replications are the ones in doubt).
  for (size_t i = 0; i < std::size(SERIES_WARNINGS); ++i) {
    const auto k = std::ranges::count_if(results, [i](const Statistic& r) { return (r.warned >> i & 1u) != 0; });
    if (k == 0) continue;
    const auto code = WarningCode(i);
    const std::string in = "in " + std::to_string(k) + " of " + std::to_string(d.reps) + " replications ";
    if (code == WarningCode::short_for_memory) {
      summary.warnings.push_back({code, in + "the series are short for their memory: the block rule wanted blocks "
                                            "leaving fewer than " +
                                            std::to_string(MIN_AUTO_BLOCKS) +
                                            " blocks a series; the p-values may be too small"});
    } else {
      summary.warnings.push_back(
          {code, in + "the series came with the warning " + std::string(code_name(code)) +
                     " (velm4 test says why for one pair)"});
    }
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
