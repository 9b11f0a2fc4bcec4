// MonitorTurns: runs the turns of several monitors at once, each on a worker thread of its
// own, and waits for all of them, so that a monitor's exchanges wait only for its own bus
// and not for the other monitors'. The workers are made on first need and kept for the next
// passes; the object's destruction ends and joins them.
//
// Used by one thread (the data thread): run() returns once every turn has ended, so what a
// turn wrote is visible to the caller afterwards, and what the caller wrote before run() is
// visible to the turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread.h"

namespace kelvane {

class MonitorTurns {
 public:
  MonitorTurns() = default;
  MonitorTurns(const MonitorTurns&) = delete;
  MonitorTurns& operator=(const MonitorTurns&) = delete;
  ~MonitorTurns();

  // Runs turn(0) .. turn(count - 1) at the same time, each on its own worker, and waits for
  // all. failures[k] is what turn(k) threw (empty when it returned).
  void run(std::size_t count, const std::function<void(std::size_t)>& turn,
           std::vector<std::exception_ptr>& failures);

 private:
  struct Worker {
    std::size_t index = 0;
    bool hasJob = false;  // guarded by mutex_
    std::unique_ptr<Thread> thread;
  };
  void work(Worker& worker);

  std::mutex mutex_;                   // guards the fields below and every Worker's job
  std::condition_variable jobReady_;   // a worker has a job, or the workers are to end
  std::condition_variable turnEnded_;  // a worker finished its job
  const std::function<void(std::size_t)>* turn_ = nullptr;  // the turns of the current run
  std::vector<std::exception_ptr>* failures_ = nullptr;
  std::size_t running_ = 0;  // turns of the current run not ended yet
  bool ending_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kelvane
