// The data thread's loop: passes over the monitors under stateLock shared, beginning 25 ms
// apart while monitors are served and 1000 ms apart otherwise, until stopDataThread is set.
// On a backend that takes concurrent commands, the monitors' turns of a pass run at once,
// each on a worker of its own, so that a monitor waits only for its own bus.
#include <algorithm>
#include <boost/thread/locks.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/deferred_reports.h"
#include "monitor/pm3_exception.h"
#include "sdk/sdk_backend.h"
#include "service/debug_output.h"
#include "service/frame_sender.h"
#include "service/memory_trim.h"
#include "service/monitor_turns.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"
#include "service/wire/client_errors.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {
namespace {

// A failure that ended a pass: its text and a line break to the debugger output and to
// standard output (the log file), flushed at once. No client is told.
void logPassFailure(const std::exception& error) {
  const std::string line = std::string(error.what()) + "\n";
  kelvane::debugOutput(line);
  std::cout << line << std::flush;
}

// The process clock for the pace of the passes; empty when it cannot be read (the pass then
// counts as taking no time, and its own reading of the clock reports the failure).
kelvane::TimePoint paceClock() {
  try {
    return kelvane::utcNow();
  } catch (const std::exception&) {
    return kelvane::TimePoint();
  }
}

}  // namespace

void WebSocketHandler::startDataThread() {
  if (dataThread) return;
  dataThreadBegun = false;
  dataThread = std::make_unique<kelvane::Thread>(&dataThreadMain, this);
  // The thread clears stopDataThread when it begins; a join asked for before that would be
  // undone by it and wait for ever.
  while (!dataThreadBegun) kelvane::sleepFor(std::chrono::milliseconds(1));
}

void WebSocketHandler::joinDataThread() {
  stopDataThread = true;
  if (dataThread && dataThread->joinable()) dataThread->join();
  dataThread.reset();
}

void WebSocketHandler::dataThreadMain(WebSocketHandler* handler) {
  handler->runDataThread();
}

void WebSocketHandler::runDataThread() {
  stopDataThread = false;
  dataThreadBegun = true;
  bool sdkInitialised = false;
  std::int64_t trimmedAfter = 0;
  while (!stopDataThread) {
    const std::chrono::milliseconds pause = runDataPass(sdkInitialised);
    if (stopDataThread) break;
    // A second after the latest close, when that burst has freed its frames: its memory
    // goes back to the system (outside stateLock; at most once per burst).
    const std::int64_t closed = lastCloseTicks.load();
    if (closed != trimmedAfter &&
        std::chrono::steady_clock::now().time_since_epoch().count() - closed >=
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTrimDelay).count()) {
      trimmedAfter = closed;
      kelvane::giveBackFreeMemory();
    }
    pauseBetweenPasses(pause);
  }
  monitorTurns.reset();  // the workers end with the run
}

std::chrono::milliseconds WebSocketHandler::runDataPass(bool& sdkInitialised) {
  // Read on the process clock, so that a test on a moved clock sees passes of no length.
  const kelvane::TimePoint passBegan = paceClock();
  bool monitorServed = false;
  {
    // Held for the whole pass and released before the pause; also released when something
    // that is not a standard exception leaves the pass (and the thread).
    boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
    try {
      refreshMonitorTable();
      startWaitingConnections();
      if (sdkInitialised && kelvane::installedBackendTakesConcurrentCommands()) {
        takeTurnsAtOnce(monitorServed);
      } else {
        takeTurnsInTurn(sdkInitialised, monitorServed);
      }
    } catch (const std::exception& error) {
      logPassFailure(error);
    }
  }
  if (!(sdkInitialised && monitorServed)) return kIdlePause;
  const kelvane::TimePoint passEnded = paceClock();
  const std::int64_t tookMs = passBegan.is_special() || passEnded.is_special()
                                  ? 0
                                  : (passEnded - passBegan).total_milliseconds();
  const std::int64_t leftMs = kActivePause.count() - std::max<std::int64_t>(tookMs, 0);
  return std::chrono::milliseconds(std::max<std::int64_t>(leftMs, kLeastPause.count()));
}

void WebSocketHandler::takeTurnsInTurn(bool& sdkInitialised, bool& monitorServed) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    DataMonitor& monitor = monitors[i];
    if (monitor.clientCount <= 0) continue;
    monitorServed = true;
    try {
      takeTurn(monitor, sdkInitialised);
    } catch (...) {
      turnFailed(monitor, std::current_exception());
    }
  }
}

void WebSocketHandler::takeTurnsAtOnce(bool& monitorServed) {
  std::vector<std::size_t> served;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].clientCount > 0) served.push_back(i);
  }
  if (served.empty()) return;
  monitorServed = true;
  if (!monitorTurns) monitorTurns = std::make_shared<kelvane::MonitorTurns>();

  // What each turn did, for the data thread once all have ended: the monitor's reports, and
  // whether it was an initialisation.
  std::vector<kelvane::DeferredReports> reports(served.size());
  std::vector<bool> initialising(served.size());
  for (std::size_t k = 0; k < served.size(); ++k) {
    initialising[k] = monitors[served[k]].monitorState == DataMonitor::kToInitialise;
  }
  std::vector<std::exception_ptr> failures;
  monitorTurns->run(
      served.size(),
      [&](std::size_t k) {
        DataMonitor& monitor = monitors[served[k]];
        if (initialising[k]) {
          monitor.initMonitor(monitor.unit, &reports[k]);
        } else if (monitor.monitorState == DataMonitor::kPolled) {
          // The monitor reports into its own queue for this turn only.
          kelvane::PM3MonitorHandler* const bound = monitor.handler;
          monitor.handler = &reports[k];
          try {
            monitor.poll();
          } catch (...) {
            monitor.handler = bound;
            throw;
          }
          monitor.handler = bound;
        }
      },
      failures);

  for (std::size_t k = 0; k < served.size(); ++k) {
    DataMonitor& monitor = monitors[served[k]];
    // initMonitor binds its handler also when it fails: this one, as in a turn of its own.
    if (initialising[k]) monitor.handler = this;
    try {
      // As in a turn of its own: what the turn reported leaves at its end, each page's share
      // of it in one write.
      kelvane::SendBatch turnSends(sendService.load());
      reports[k].deliverTo(*this, &monitor);
      if (failures[k]) std::rethrow_exception(failures[k]);
      if (initialising[k]) {
        monitor.monitorState = DataMonitor::kPolled;
        observeMonitorReady(monitor);
      }
    } catch (...) {
      turnFailed(monitor, std::current_exception());
    }
  }
}

void WebSocketHandler::turnFailed(DataMonitor& monitor, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const kelvane::PM3Exception& error) {
    observeError(monitor, error.code, error.message);
    sendErrorToClients(error.code, error.message);
    if (error.code != 0) monitor.monitorState = DataMonitor::kToInitialise;
  } catch (const std::exception& error) {
    observeError(monitor, kelvane::kMonitorTurnFailed, error.what());
    sendErrorToClients(kelvane::kMonitorTurnFailed, error.what());
    monitor.monitorState = DataMonitor::kToInitialise;
  }
  // Anything else leaves the pass, and the thread.
}

void WebSocketHandler::takeTurn(DataMonitor& monitor, bool& sdkInitialised) {
  // Everything the turn reports (a phase, live force, a stroke, a summary) leaves when the
  // turn ends, each page's share of it in one write.
  kelvane::SendBatch turnSends(sendService.load());
  if (!sdkInitialised) {
    // The SDK's start-up is the whole of this turn, whatever the monitor's state.
    monitor.initSdk();
    sdkInitialised = true;
  } else if (monitor.monitorState == DataMonitor::kToInitialise) {
    monitor.initMonitor(monitor.unit, this);
    monitor.monitorState = DataMonitor::kPolled;
    observeMonitorReady(monitor);
  } else if (monitor.monitorState == DataMonitor::kPolled) {
    monitor.poll();
  }
}

void WebSocketHandler::startWaitingConnections() {
  kelvane::SendBatch batch(sendService.load());
  for (DataConnection* page : pages) {
    DataConnection& record = *page;
    DataMonitor& monitor = getMonitor(record.deviceNr);
    if (monitor.monitorState == DataMonitor::kPolled &&
        record.state == kelvane::ConnectionState::AwaitingStart) {
      // "Started" always comes before the first summary.
      sendStarted(monitor, record.connection);
      record.state = kelvane::ConnectionState::Running;
      sendTrainingData(record, monitor.trainingData);
    } else if (monitor.monitorState == DataMonitor::kToInitialise &&
               record.state == kelvane::ConnectionState::Running) {
      record.state = kelvane::ConnectionState::AwaitingStart;
    }
  }
}

}  // namespace Velmor
