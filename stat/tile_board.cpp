#include "stat/tile_board.h"

#include <algorithm>

namespace velm4::detail {

void TileBoard::begin_work() {
  std::lock_guard lock(m_);
  ++working_;
}

void TileBoard::end_work() {
  {
    std::lock_guard lock(m_);
    --working_;
  }
  cv_.notify_all();
}

void TileBoard::post(TileJob* job) {
  {
    std::lock_guard lock(m_);
    jobs_.push_back({job, 0});
  }
  cv_.notify_all();
}

void TileBoard::withdraw(TileJob* job) {
  std::unique_lock lock(m_);
  auto entry = [&] { return std::find_if(jobs_.begin(), jobs_.end(), [&](const Entry& e) { return e.job == job; }); };
  cv_.wait(lock, [&] { return entry()->helping == 0; });
  jobs_.erase(entry());
}

void TileBoard::idle(Workspace& ws) {
  std::unique_lock lock(m_);
  for (;;) {
    auto open = std::find_if(jobs_.begin(), jobs_.end(), [](const Entry& e) { return e.job->open(); });
    if (closed_ || (open == jobs_.end() && working_ == 0)) return;
    if (open == jobs_.end()) {
      cv_.wait(lock);
      continue;
    }
    TileJob* job = open->job;
    ++open->helping;
    lock.unlock();
    job->help(ws);
    lock.lock();
    // The entry stays while it is helped, but others may have moved it.
    --std::find_if(jobs_.begin(), jobs_.end(), [&](const Entry& e) { return e.job == job; })->helping;
    cv_.notify_all();
  }
}

void TileBoard::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace velm4::detail
