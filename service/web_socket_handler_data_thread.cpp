// The data thread's loop: passes over the monitors under stateLock shared, 80 ms apart while
// monitors are served and 1000 ms apart otherwise, until stopDataThread is set.
#include <boost/thread/locks.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "monitor/pm3_exception.h"
#include "service/client_errors.h"
#include "service/debug_output.h"
#include "service/frame_sender.h"
#include "service/memory_trim.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"

namespace Velmor {
namespace {

// A failure that ended a pass: its text and a line break to the debugger output and to
// standard output (the log file), flushed at once. No client is told.
void logPassFailure(const std::exception& error) {
  const std::string line = std::string(error.what()) + "\n";
  kelvane::debugOutput(line);
  std::cout << line << std::flush;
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
    if (stopDataThread) return;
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
}

std::chrono::milliseconds WebSocketHandler::runDataPass(bool& sdkInitialised) {
  bool monitorServed = false;
  {
    // Held for the whole pass and released before the pause; also released when something
    // that is not a standard exception leaves the pass (and the thread).
    boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
    try {
      updateMonitorTable();
      startWaitingConnections();
      for (std::size_t i = 0; i < monitors.size(); ++i) {
        DataMonitor& monitor = monitors[i];
        if (monitor.clientCount <= 0) continue;
        monitorServed = true;
        try {
          takeTurn(monitor, sdkInitialised);
        } catch (const kelvane::PM3Exception& error) {
          observeError(monitor, error.code, error.message);
          sendErrorToClients(error.code, error.message);
          if (error.code != 0) monitor.monitorState = DataMonitor::kToInitialise;
        } catch (const std::exception& error) {
          observeError(monitor, kelvane::kMonitorTurnFailed, error.what());
          sendErrorToClients(kelvane::kMonitorTurnFailed, error.what());
          monitor.monitorState = DataMonitor::kToInitialise;
        }
      }
    } catch (const std::exception& error) {
      logPassFailure(error);
    }
  }
  return sdkInitialised && monitorServed ? kActivePause : kIdlePause;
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
