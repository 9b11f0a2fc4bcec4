// The data thread's loop: passes over the monitors, beginning 25 ms apart while monitors are
// served and 1000 ms apart otherwise, until stopDataThread is set. On a backend that takes
// concurrent commands, the monitors' turns run at once, each on a worker of its own and with
// stateLock released, so that a monitor waits only for its own bus, a pass waits at most
// kTurnBudget for a turn, and the server thread never waits for a bus.
#include <algorithm>
#include <boost/thread/locks.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/deferred_reports.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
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

// The kind of turn a monitor is due, now; none while its turn is in flight, for a monitor in
// neither state, and for one backing off after a failure.
enum class TurnKind { None, Initialise, Poll };

TurnKind dueTurn(const DataMonitor& monitor, kelvane::MonotonicTime now) {
  if (monitor.monitorState == DataMonitor::kPolled) return TurnKind::Poll;
  if (monitor.monitorState != DataMonitor::kToInitialise) return TurnKind::None;
  return now < monitor.retryAt ? TurnKind::None : TurnKind::Initialise;
}

}  // namespace

// One monitor's turn off the data thread: the worker runs it on a copy of the monitor of its
// own, which reports into reports; the data thread copies the monitor back and delivers the
// reports once the turn has ended.
struct TurnInFlight : kelvane::MonitorTurn {
  TurnInFlight(WebSocketHandler& handler, const DataMonitor& from, bool initialise)
      : handler(handler), monitor(from), initialising(initialise) {}
  void run() override {
    if (initialising) {
      monitor.initMonitor(monitor.unit, &reports);
      return;
    }
    // A monitor's identity to read, or a workout waiting for it, takes the turn's exchange
    // (programming.cpp); the answer to the page leaves once the turn is taken up.
    if (handler.identityInTurn(monitor) || handler.programInTurn(monitor, &programmed)) return;
    monitor.handler = &reports;
    monitor.poll();
  }
  WebSocketHandler& handler;  // its program queue and identities take calls from any thread
  DataMonitor monitor;
  kelvane::DeferredReports reports;
  kelvane::ProgramOutcome programmed;
  const bool initialising;
};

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
  monitorTurns.reset();  // the workers end with the run, once their turns have ended
  turnsInFlight.clear();
}

std::chrono::milliseconds WebSocketHandler::runDataPass(bool& sdkInitialised) {
  // Read on the monotonic clock, so that a test on a manual clock sees passes of no length.
  const kelvane::MonotonicTime passBegan = kelvane::monotonicNow();
  bool monitorServed = false;
  bool atOnce = false;
  {
    // Held for this part of the pass and released before the turns at once and the pause;
    // also released when something that is not a standard exception leaves the pass (and
    // the thread).
    boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
    try {
      refreshMonitorTable();
      startWaitingConnections();
      atOnce = sdkInitialised && kelvane::installedBackendTakesConcurrentCommands();
      if (!atOnce) takeTurnsInTurn(sdkInitialised, monitorServed);
    } catch (const std::exception& error) {
      logPassFailure(error);
      atOnce = false;
    }
  }
  if (atOnce) takeTurnsAtOnce(monitorServed);
  if (!(sdkInitialised && monitorServed)) return kIdlePause;
  const std::int64_t tookMs = kelvane::millisecondsBetween(passBegan, kelvane::monotonicNow());
  const std::int64_t leftMs = kActivePause.count() - tookMs;
  return std::chrono::milliseconds(std::max<std::int64_t>(leftMs, kLeastPause.count()));
}

void WebSocketHandler::takeTurnsInTurn(bool& sdkInitialised, bool& monitorServed) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    DataMonitor& monitor = monitors[i];
    if (monitor.clientCount <= 0) continue;
    monitorServed = true;
    if (sdkInitialised && dueTurn(monitor, kelvane::monotonicNow()) == TurnKind::None) continue;
    try {
      takeTurn(monitor, sdkInitialised);
    } catch (...) {
      turnFailed(monitor, std::current_exception());
    }
  }
}

void WebSocketHandler::takeTurnsAtOnce(bool& monitorServed) {
  std::vector<std::shared_ptr<kelvane::MonitorTurn>> started;
  {
    boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
    try {
      // A turn that ended since the last pass is taken up first, so that its monitor has
      // its next turn in this pass.
      takeUpEndedTurns();
      started = startDueTurns(monitorServed);
    } catch (const std::exception& error) {
      logPassFailure(error);
    }
  }
  // Discovery runs with the lock released too, while the turns go on: it never waits for an
  // exchange, but on some systems an enumeration opens every device.
  const kelvane::MonotonicTime now = kelvane::monotonicNow();
  if (monitorServed &&
      kelvane::millisecondsBetween(lastDiscovery, now) >= kDiscoveryEvery.count()) {
    lastDiscovery = now;
    try {
      kelvane::PM3Monitor counter;
      counter.discoverUnits();
      unitsDiscovered = counter.unitCount;
    } catch (const std::exception&) {
      // A failed count changes nothing: the monitors' own turns report their failures.
    }
  }
  // The pass waits for its turns; with none started (every served monitor still on a turn),
  // for those in flight, so that passes do not spin while they run. Within the budget either
  // way.
  std::vector<std::shared_ptr<kelvane::MonitorTurn>> awaited = started;
  if (awaited.empty()) {
    for (const auto& turn : turnsInFlight) {
      if (turn) awaited.push_back(turn);
    }
  }
  if (!awaited.empty()) {
    monitorTurns->waitUntilEnded(awaited, std::chrono::steady_clock::now() + kTurnBudget);
  }
  boost::shared_lock<boost::shared_mutex> lock(kelvane::stateLock);
  try {
    takeUpEndedTurns();
  } catch (const std::exception& error) {
    logPassFailure(error);
  }
}

std::vector<std::shared_ptr<kelvane::MonitorTurn>> WebSocketHandler::startDueTurns(
    bool& monitorServed) {
  std::vector<std::shared_ptr<kelvane::MonitorTurn>> started;
  if (!monitorTurns) monitorTurns = std::make_shared<kelvane::MonitorTurns>();
  if (turnsInFlight.size() < monitors.size()) turnsInFlight.resize(monitors.size());
  const kelvane::MonotonicTime now = kelvane::monotonicNow();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    DataMonitor& monitor = monitors[i];
    if (monitor.clientCount <= 0) continue;
    monitorServed = true;
    if (turnsInFlight[i]) continue;  // still on its last turn
    const TurnKind kind = dueTurn(monitor, now);
    if (kind == TurnKind::None) continue;
    auto turn = std::make_shared<TurnInFlight>(*this, monitor, kind == TurnKind::Initialise);
    turnsInFlight[i] = turn;
    monitorTurns->start(turn);
    started.push_back(std::move(turn));
  }
  return started;
}

void WebSocketHandler::takeUpEndedTurns() {
  for (std::size_t i = 0; i < turnsInFlight.size(); ++i) {
    const std::shared_ptr<TurnInFlight> turn = turnsInFlight[i];
    if (!turn || !monitorTurns->ended(*turn)) continue;
    turnsInFlight[i].reset();
    // A monitor that left the table while its turn ran has nobody to tell.
    if (i >= monitors.size()) continue;
    DataMonitor& monitor = monitors[i];
    static_cast<kelvane::PM3Monitor&>(monitor) = turn->monitor;
    // initMonitor binds its handler also when it fails: this one, as in a turn of its own.
    monitor.handler = this;
    try {
      // As in a turn of its own: what the turn reported leaves at its end, each page's share
      // of it in one write.
      kelvane::SendBatch turnSends(sendService.load());
      turn->reports.deliverTo(*this, &monitor);
      sendProgramOutcome(turn->programmed);
      if (turn->failure) std::rethrow_exception(turn->failure);
      monitor.retryDelay = std::chrono::milliseconds(0);
      if (turn->initialising) {
        monitor.monitorState = DataMonitor::kPolled;
        identities.ready(monitor.unit, monitor.unitCount);
        observeMonitorReady(monitor);
      }
    } catch (...) {
      turnFailed(monitor, std::current_exception());
    }
  }
  if (unitsDiscovered < 0) return;
  if (unitsPublished >= 0 && unitsDiscovered != unitsPublished) {
    std::cout << "Monitors found: " << unitsDiscovered << " (" << unitsPublished << " before)"
              << std::endl;
  }
  unitsPublished = unitsDiscovered;
  // The units counted lately: the next "Started" of each ready monitor tells them, and a
  // page may move to any of them. A monitor whose turn is in flight has its own count.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const bool inFlight = i < turnsInFlight.size() && turnsInFlight[i];
    if (!inFlight && monitors[i].monitorState == DataMonitor::kPolled) {
      monitors[i].unitCount = static_cast<std::uint16_t>(unitsDiscovered);
    }
  }
  unitsDiscovered = -1;
}

void WebSocketHandler::turnFailed(DataMonitor& monitor, const std::exception_ptr& failure) {
  identities.failed(monitor.unit);
  dropProgramOf(monitor);
  const int device = static_cast<int>(monitor.unit);
  bool lost = true;
  try {
    std::rethrow_exception(failure);
  } catch (const kelvane::PM3Exception& error) {
    observeError(monitor, error.code, error.message);
    sendErrorToClients(error.code, error.message, device);
    lost = error.code != 0;
  } catch (const std::exception& error) {
    observeError(monitor, kelvane::kMonitorTurnFailed, error.what());
    sendErrorToClients(kelvane::kMonitorTurnFailed, error.what(), device);
  }
  // Anything else leaves the pass, and the thread.
  if (!lost) return;
  monitor.monitorState = DataMonitor::kToInitialise;
  monitor.retryDelay = monitor.retryDelay.count() == 0
                           ? DataMonitor::kRetryFirst
                           : std::min(monitor.retryDelay * 2, DataMonitor::kRetryMost);
  monitor.retryAt = kelvane::monotonicNow() + monitor.retryDelay;
}

void WebSocketHandler::takeTurn(DataMonitor& monitor, bool& sdkInitialised) {
  // Everything the turn reports (a phase, live force, a stroke, a summary) leaves when the
  // turn ends, each page's share of it in one write.
  kelvane::SendBatch turnSends(sendService.load());
  if (!sdkInitialised) {
    // The SDK's start-up is the whole of this turn, whatever the monitor's state.
    monitor.initSdk();
    sdkInitialised = true;
    lastDiscovery = kelvane::monotonicNow();  // initSdk has just counted the units
  } else if (monitor.monitorState == DataMonitor::kToInitialise) {
    monitor.initMonitor(monitor.unit, this);
    monitor.monitorState = DataMonitor::kPolled;
    monitor.retryDelay = std::chrono::milliseconds(0);
    identities.ready(monitor.unit, monitor.unitCount);
    observeMonitorReady(monitor);
  } else if (monitor.monitorState == DataMonitor::kPolled) {
    kelvane::ProgramOutcome programmed;
    if (identityInTurn(monitor)) {
      // The identity's read was this turn's exchange.
    } else if (programInTurn(monitor, &programmed)) {
      sendProgramOutcome(programmed);
    } else {
      monitor.poll();
    }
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
