#pragma once

// Tiles of long statistics in progress, open to threads that have nothing
// else to do. At the end of a study the workers whose replications are done
// help compute the tiles of the replications still running, instead of
// waiting for the last of them. Which thread computes a tile changes none
// of its bits, and every statistic still adds its tiles up in pair order.

#include <condition_variable>
#include <mutex>
#include <vector>

namespace velm4 {
class Workspace;
}

namespace velm4::detail {

// A statistic's tiles, as its own thread offers them to helpers.
class TileJob {
 public:
  // Whether some tile is still unclaimed.
  virtual bool open() const = 0;
  // Claims and computes tiles with the scratch of ws until none is left.
  virtual void help(Workspace& ws) = 0;

 protected:
  ~TileJob() = default;
};

class TileBoard {
 public:
  // A thread starts and ends a piece of work that may post jobs.
  void begin_work();
  void end_work();
  // Offers a job to the idle threads; withdraw returns once no thread helps
  // with it any more.
  void post(TileJob* job);
  void withdraw(TileJob* job);
  // An idle thread helps open jobs until no work is running and no job is
  // open, or until close().
  void idle(Workspace& ws);
  void close();

 private:
  struct Entry {
    TileJob* job;
    int helping;  // threads inside job->help
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Entry> jobs_;
  int working_ = 0;
  bool closed_ = false;
};

}  // namespace velm4::detail
