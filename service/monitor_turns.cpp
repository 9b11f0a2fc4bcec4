#include "service/monitor_turns.h"

#include <algorithm>

namespace kelvane {

MonitorTurns::~MonitorTurns() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  jobReady_.notify_all();
  for (auto& worker : workers_) worker->thread->join();
}

void MonitorTurns::start(std::shared_ptr<MonitorTurn> turn) {
  std::lock_guard<std::mutex> lock(mutex_);
  turn->ended_ = false;
  turn->failure = nullptr;
  const auto idle = std::find_if(workers_.begin(), workers_.end(),
                                 [](const std::unique_ptr<Worker>& w) { return !w->job; });
  if (idle != workers_.end()) {
    (*idle)->job = std::move(turn);
    // Each idle worker checks its own job: all are woken, the one with the job takes it.
    jobReady_.notify_all();
    return;
  }
  auto worker = std::make_unique<Worker>();
  Worker* const raw = worker.get();
  raw->job = std::move(turn);
  workers_.push_back(std::move(worker));
  raw->thread = std::make_unique<Thread>([this, raw] { work(*raw); });
}

bool MonitorTurns::ended(const MonitorTurn& turn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return turn.ended_;
}

bool MonitorTurns::waitUntilEnded(const std::vector<std::shared_ptr<MonitorTurn>>& turns,
                                  Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return turnEnded_.wait_until(lock, deadline, [&] {
    return std::all_of(turns.begin(), turns.end(),
                       [](const std::shared_ptr<MonitorTurn>& t) { return t->ended_; });
  });
}

std::size_t MonitorTurns::workerCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void MonitorTurns::work(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [&] { return worker.job || ending_; });
    if (!worker.job) return;
    const std::shared_ptr<MonitorTurn> turn = worker.job;
    lock.unlock();
    std::exception_ptr failure;
    try {
      turn->run();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    turn->failure = failure;
    turn->ended_ = true;
    worker.job.reset();
    turnEnded_.notify_all();
  }
}

}  // namespace kelvane
