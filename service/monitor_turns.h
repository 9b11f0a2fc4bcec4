// MonitorTurns: runs monitors' turns on worker threads, each turn on a worker of its own, so
// that a monitor's exchanges wait only for its own bus. The data thread starts a pass's turns
// and waits for them up to the pass's budget; a turn that overruns (a time-out, a monitor
// answering "not ready", a write that blocks) goes on by itself on its worker, and the data
// thread takes up what it did in a later pass, once it has ended. Workers are made on first
// need and kept for later turns; the object's destruction waits for the turns still running
// (each ends within its own exchanges' time-outs) and joins the workers.
//
// Threads: start, ended, waitUntilEnded and the destructor are called by one thread (the data
// thread). A turn, once ended() says so, is the caller's again: what its run() wrote is
// visible to the caller, as what the caller wrote before start() was visible to run().
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread.h"

namespace kelvane {

// One turn: run() on a worker; what it throws is kept in failure.
class MonitorTurn {
 public:
  MonitorTurn() = default;
  MonitorTurn(const MonitorTurn&) = delete;
  MonitorTurn& operator=(const MonitorTurn&) = delete;
  virtual ~MonitorTurn() = default;

  virtual void run() = 0;

  // What run() threw, empty when it returned; the caller's to read once the turn has ended.
  std::exception_ptr failure;

 private:
  friend class MonitorTurns;
  bool ended_ = false;  // guarded by the MonitorTurns' mutex
};

class MonitorTurns {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  MonitorTurns() = default;
  MonitorTurns(const MonitorTurns&) = delete;
  MonitorTurns& operator=(const MonitorTurns&) = delete;
  ~MonitorTurns();

  // Runs turn->run() on an idle worker (a new one when none is idle) and returns at once.
  // The turn must not be running already.
  void start(std::shared_ptr<MonitorTurn> turn);
  // Whether turn, once started, has ended.
  bool ended(const MonitorTurn& turn);
  // Waits until each of turns has ended or deadline (steady clock) has passed; true when all
  // have ended.
  bool waitUntilEnded(const std::vector<std::shared_ptr<MonitorTurn>>& turns, Deadline deadline);
  // Workers made so far (idle or running a turn).
  std::size_t workerCount();

 private:
  struct Worker {
    std::shared_ptr<MonitorTurn> job;  // guarded by mutex_; empty while the worker is idle
    std::unique_ptr<Thread> thread;
  };
  void work(Worker& worker);

  std::mutex mutex_;                   // guards the fields below and each worker's job
  std::condition_variable jobReady_;   // a worker has a job, or the workers are to end
  std::condition_variable turnEnded_;  // a turn has ended
  bool ending_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kelvane
