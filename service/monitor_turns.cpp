#include "service/monitor_turns.h"

namespace kelvane {

MonitorTurns::~MonitorTurns() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  jobReady_.notify_all();
  for (auto& worker : workers_) worker->thread->join();
}

void MonitorTurns::run(std::size_t count, const std::function<void(std::size_t)>& turn,
                       std::vector<std::exception_ptr>& failures) {
  failures.assign(count, nullptr);
  if (count == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (workers_.size() < count) {
    auto worker = std::make_unique<Worker>();
    worker->index = workers_.size();
    Worker* raw = worker.get();
    workers_.push_back(std::move(worker));
    raw->thread = std::make_unique<Thread>([this, raw] { work(*raw); });
  }
  turn_ = &turn;
  failures_ = &failures;
  running_ = count;
  for (std::size_t k = 0; k < count; ++k) workers_[k]->hasJob = true;
  jobReady_.notify_all();
  turnEnded_.wait(lock, [this] { return running_ == 0; });
  turn_ = nullptr;
  failures_ = nullptr;
}

void MonitorTurns::work(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [&] { return worker.hasJob || ending_; });
    if (!worker.hasJob) return;
    const std::function<void(std::size_t)>& turn = *turn_;
    std::exception_ptr failure;
    lock.unlock();
    try {
      turn(worker.index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    (*failures_)[worker.index] = failure;
    worker.hasJob = false;
    if (--running_ == 0) turnEnded_.notify_one();
  }
}

}  // namespace kelvane
