// DataLoop's loop (data thread), its thread's start and end (server thread) and the monitor
// table's upkeep (either thread, stateLock held); the turns' programming and identity reads
// are in data_loop_programming.cpp.
#include "service/data_loop.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/deferred_reports.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/sdk_backend.h"
#include "service/connection_registry.h"
#include "service/debug_output.h"
#include "service/frame_sender.h"
#include "service/memory_trim.h"
#include "service/monitor_turns.h"
#include "service/observer_feed.h"
#include "service/report_fan_out.h"
#include "service/wire/client_errors.h"
#include "service/wire/message_types.h"

namespace kelvane {
namespace {

// A failure that ended a pass: its text and a line break to the debugger output and to
// standard output (the log file), flushed at once. No client is told.
void logPassFailure(const std::exception& error) {
  const std::string line = std::string(error.what()) + "\n";
  debugOutput(line);
  std::cout << line << std::flush;
}

// The kind of turn a monitor is due, now; none while its turn is in flight, for a monitor in
// neither state, and for one backing off after a failure.
enum class TurnKind { None, Initialise, Poll };

TurnKind dueTurn(const Velmor::DataMonitor& monitor, MonotonicTime now) REQUIRES_SHARED(stateLock) {
  if (monitor.monitorState == Velmor::DataMonitor::kPolled) return TurnKind::Poll;
  if (monitor.monitorState != Velmor::DataMonitor::kToInitialise) return TurnKind::None;
  return now < monitor.retryAt ? TurnKind::None : TurnKind::Initialise;
}

}  // namespace

// One monitor's turn off the data thread: the worker runs it on a copy of the monitor of its
// own, which reports into reports; the data thread copies the monitor back and delivers the
// reports once the turn has ended.
struct TurnInFlight : MonitorTurn {
  TurnInFlight(DataLoop& loop, const Velmor::DataMonitor& from, bool initialise)
      : loop(loop), monitor(from), initialising(initialise) {}
  void run() override {
    if (initialising) {
      monitor.initMonitor(monitor.unit, &reports);
      return;
    }
    // A monitor's identity to read, or a workout waiting for it, takes the turn's exchange
    // (data_loop_programming.cpp); the answer to the page leaves once the turn is taken up.
    if (loop.identityInTurn(monitor) || loop.programInTurn(monitor, &programmed)) return;
    monitor.handler = &reports;
    monitor.poll();
  }
  DataLoop& loop;  // its program queue and identities take calls from any thread
  Velmor::DataMonitor monitor;
  DeferredReports reports;
  ProgramOutcome programmed;
  const bool initialising;
};

DataLoop::DataLoop(ConnectionRegistry& registry, ReportFanOut& fanOut, ObserverFeed& feed,
                   PM3MonitorHandler& reports)
    : registry_(registry), fanOut_(fanOut), feed_(feed), reports_(reports) {}

DataLoop::~DataLoop() = default;

void DataLoop::noteClose() {
  lastCloseTicks = std::chrono::steady_clock::now().time_since_epoch().count();
}

// --- The monitor table ---

Velmor::DataMonitor& DataLoop::getMonitor(int deviceNr) {
  if (deviceNr < 0 || static_cast<std::size_t>(deviceNr) >= monitors.size()) {
    throw clientException(kDeviceOutOfRange);
  }
  return monitors[static_cast<std::size_t>(deviceNr)];
}

void DataLoop::updateMonitorTable() {
  int highest = registry_.refreshPages();
  // An observer is a client of every monitor found.
  const int observed = observedMonitorCount();
  noteTableObserved(observed);
  highest = std::max(highest, observed - 1);
  const std::size_t wanted = static_cast<std::size_t>(highest + 1);
  if (monitors.size() != wanted) {
    const std::size_t previous = monitors.size();
    monitors.resize(wanted);
    for (std::size_t i = previous; i < wanted; ++i) {
      monitors[i].unit = static_cast<std::uint16_t>(i);
    }
  }
  const std::vector<std::int32_t>& counts = registry_.listByDevice(wanted);
  if (highest < 0) return;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int32_t count = counts[i] + (static_cast<int>(i) < observed ? 1 : 0);
    if (monitors[i].clientCount != count) monitors[i].setClientCountInTableUpdate(count);
  }
}

void DataLoop::refreshMonitorTable() {
  if (registry_.listsStale() || tableObserved != observedMonitorCount()) updateMonitorTable();
}

void DataLoop::countOpenedOnDeviceZero() {
  ++monitors[0].clientCount;
}

int DataLoop::observedMonitorCount() const {
  // A monitor is served while it has clients or an observer keeps it.
  if (!feed_.any()) return 0;
  return std::max(1, unitsFound());
}

int DataLoop::unitsFound() const {
  int found = 0;
  for (const Velmor::DataMonitor& monitor : monitors)
    found = std::max<int>(found, monitor.unitCount);
  return found;
}

std::vector<int> DataLoop::queuePrograms(const WorkoutProgram& program, std::vector<int> devices,
                                         const ProgramJob& prototype) {
  std::vector<ProgramJob> jobs;
  {
    SharedLock lock(stateLock);
    if (devices.empty()) {
      const int found = unitsFound();
      for (int d = 0; d < found; ++d) devices.push_back(d);
    }
    if (devices.empty()) throw clientException(kMonitorBusy);
    for (int device : devices) {
      // Programmed only in a turn: the monitor must be one that the data thread serves.
      if (device < 0 || device >= static_cast<int>(monitors.size()) ||
          monitors[static_cast<std::size_t>(device)].monitorState != Velmor::DataMonitor::kPolled ||
          monitors[static_cast<std::size_t>(device)].clientCount <= 0) {
        throw clientException(kMonitorBusy);
      }
      ProgramJob job = prototype;
      job.deviceNr = device;
      job.frames = programmingFrames(program);
      job.reply["deviceNr"] = device;
      jobs.push_back(std::move(job));
    }
  }
  if (!programs.addAll(std::move(jobs))) throw clientException(kMonitorBusy);
  return devices;
}

// --- The data thread ---

void DataLoop::startDataThread() {
  if (dataThread) return;
  dataThreadBegun = false;
  dataThread = std::make_unique<Thread>(&dataThreadMain, this);
  // The thread clears stopDataThread when it begins; a join asked for before that would be
  // undone by it and wait for ever.
  while (!dataThreadBegun) sleepFor(std::chrono::milliseconds(1));
}

void DataLoop::joinDataThread() {
  stopDataThread = true;
  if (dataThread && dataThread->joinable()) dataThread->join();
  dataThread.reset();
}

void DataLoop::dataThreadMain(DataLoop* loop) {
  loop->runDataThread();
}

void DataLoop::runDataThread() {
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
      giveBackFreeMemory();
    }
    pauseBetweenPasses(pause);
  }
  monitorTurns.reset();  // the workers end with the run, once their turns have ended
  turnsInFlight.clear();
}

std::chrono::milliseconds DataLoop::runDataPass(bool& sdkInitialised) {
  // Read on the monotonic clock, so that a test on a manual clock sees passes of no length.
  const MonotonicTime passBegan = monotonicNow();
  bool monitorServed = false;
  bool atOnce = false;
  {
    // Held for this part of the pass and released before the turns at once and the pause;
    // also released when something that is not a standard exception leaves the pass (and
    // the thread).
    SharedLock lock(stateLock);
    try {
      refreshMonitorTable();
      startWaitingConnections();
      atOnce = sdkInitialised && installedBackendTakesConcurrentCommands();
      if (!atOnce) takeTurnsInTurn(sdkInitialised, monitorServed);
    } catch (const std::exception& error) {
      logPassFailure(error);
      atOnce = false;
    }
  }
  if (atOnce) takeTurnsAtOnce(monitorServed);
  if (!(sdkInitialised && monitorServed)) return kIdlePause;
  const std::int64_t tookMs = millisecondsBetween(passBegan, monotonicNow());
  const std::int64_t leftMs = kActivePause.count() - tookMs;
  return std::chrono::milliseconds(std::max<std::int64_t>(leftMs, kLeastPause.count()));
}

void DataLoop::takeTurnsInTurn(bool& sdkInitialised, bool& monitorServed) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    Velmor::DataMonitor& monitor = monitors[i];
    if (monitor.clientCount <= 0) continue;
    monitorServed = true;
    if (sdkInitialised && dueTurn(monitor, monotonicNow()) == TurnKind::None) continue;
    try {
      takeTurn(monitor, sdkInitialised);
    } catch (...) {
      turnFailed(monitor, std::current_exception());
    }
  }
}

void DataLoop::takeTurnsAtOnce(bool& monitorServed) {
  std::vector<std::shared_ptr<MonitorTurn>> started;
  {
    SharedLock lock(stateLock);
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
  const MonotonicTime now = monotonicNow();
  if (monitorServed && millisecondsBetween(lastDiscovery, now) >= kDiscoveryEvery.count()) {
    lastDiscovery = now;
    try {
      PM3Monitor counter;
      counter.discoverUnits();
      unitsDiscovered = counter.unitCount;
    } catch (const std::exception&) {
      // A failed count changes nothing: the monitors' own turns report their failures.
    }
  }
  // The pass waits for its turns; with none started (every served monitor still on a turn),
  // for those in flight, so that passes do not spin while they run. Within the budget either
  // way.
  std::vector<std::shared_ptr<MonitorTurn>> awaited = started;
  if (awaited.empty()) {
    for (const auto& turn : turnsInFlight) {
      if (turn) awaited.push_back(turn);
    }
  }
  if (!awaited.empty()) {
    monitorTurns->waitUntilEnded(awaited, std::chrono::steady_clock::now() + kTurnBudget);
  }
  SharedLock lock(stateLock);
  try {
    takeUpEndedTurns();
  } catch (const std::exception& error) {
    logPassFailure(error);
  }
}

std::vector<std::shared_ptr<MonitorTurn>> DataLoop::startDueTurns(bool& monitorServed) {
  std::vector<std::shared_ptr<MonitorTurn>> started;
  if (!monitorTurns) monitorTurns = std::make_shared<MonitorTurns>();
  if (turnsInFlight.size() < monitors.size()) turnsInFlight.resize(monitors.size());
  const MonotonicTime now = monotonicNow();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    Velmor::DataMonitor& monitor = monitors[i];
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

void DataLoop::takeUpEndedTurns() {
  for (std::size_t i = 0; i < turnsInFlight.size(); ++i) {
    const std::shared_ptr<TurnInFlight> turn = turnsInFlight[i];
    if (!turn || !monitorTurns->ended(*turn)) continue;
    turnsInFlight[i].reset();
    // A monitor that left the table while its turn ran has nobody to tell.
    if (i >= monitors.size()) continue;
    Velmor::DataMonitor& monitor = monitors[i];
    static_cast<PM3Monitor&>(monitor) = turn->monitor;
    // initMonitor binds its handler also when it fails: the table's, as in a turn of its own.
    monitor.handler = &reports_;
    try {
      // As in a turn of its own: what the turn reported leaves at its end, each page's share
      // of it in one write.
      SendBatch turnSends(fanOut_.sendIoService());
      turn->reports.deliverTo(reports_, &monitor);
      sendProgramOutcome(turn->programmed);
      if (turn->failure) std::rethrow_exception(turn->failure);
      monitor.retryDelay = std::chrono::milliseconds(0);
      if (turn->initialising) {
        monitor.setStateInPass(Velmor::DataMonitor::kPolled);
        identities_.ready(monitor.unit, monitor.unitCount);
        feed_.observeMonitorReady(monitor);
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
  if (unitsPublished >= 0 && unitsDiscovered > unitsPublished) {
    // A unit came (back): a monitor backing off after a failure is tried at once, not after
    // the rest of its back-off (a turn that failed as the cable went back in would otherwise
    // cost a replugged monitor another second).
    const MonotonicTime now = monotonicNow();
    for (Velmor::DataMonitor& monitor : monitors) {
      if (monitor.monitorState == Velmor::DataMonitor::kToInitialise && monitor.retryAt > now) {
        monitor.retryAt = now;
      }
    }
  }
  unitsPublished = unitsDiscovered;
  // The units counted lately: the next "Started" of each ready monitor tells them, and a
  // page may move to any of them. A monitor whose turn is in flight has its own count.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const bool inFlight = i < turnsInFlight.size() && turnsInFlight[i];
    if (!inFlight && monitors[i].monitorState == Velmor::DataMonitor::kPolled) {
      monitors[i].unitCount = static_cast<std::uint16_t>(unitsDiscovered);
    }
  }
  unitsDiscovered = -1;
}

void DataLoop::turnFailed(Velmor::DataMonitor& monitor, const std::exception_ptr& failure) {
  identities_.failed(monitor.unit);
  dropProgramOf(monitor);
  const int device = static_cast<int>(monitor.unit);
  bool lost = true;
  try {
    std::rethrow_exception(failure);
  } catch (const PM3Exception& error) {
    feed_.observeError(monitor, error.code, error.message);
    fanOut_.sendErrorToClients(error.code, error.message, device);
    lost = error.code != 0;
  } catch (const std::exception& error) {
    feed_.observeError(monitor, kMonitorTurnFailed, error.what());
    fanOut_.sendErrorToClients(kMonitorTurnFailed, error.what(), device);
  }
  // Anything else leaves the pass, and the thread.
  if (!lost) return;
  monitor.setStateInPass(Velmor::DataMonitor::kToInitialise);
  monitor.retryDelay = monitor.retryDelay.count() == 0
                           ? Velmor::DataMonitor::kRetryFirst
                           : std::min(monitor.retryDelay * 2, Velmor::DataMonitor::kRetryMost);
  monitor.retryAt = monotonicNow() + monitor.retryDelay;
}

void DataLoop::takeTurn(Velmor::DataMonitor& monitor, bool& sdkInitialised) {
  // Everything the turn reports (a phase, live force, a stroke, a summary) leaves when the
  // turn ends, each page's share of it in one write.
  SendBatch turnSends(fanOut_.sendIoService());
  if (!sdkInitialised) {
    // The SDK's start-up is the whole of this turn, whatever the monitor's state.
    monitor.initSdk();
    sdkInitialised = true;
    lastDiscovery = monotonicNow();  // initSdk has just counted the units
  } else if (monitor.monitorState == Velmor::DataMonitor::kToInitialise) {
    monitor.initMonitor(monitor.unit, &reports_);
    monitor.setStateInPass(Velmor::DataMonitor::kPolled);
    monitor.retryDelay = std::chrono::milliseconds(0);
    identities_.ready(monitor.unit, monitor.unitCount);
    feed_.observeMonitorReady(monitor);
  } else if (monitor.monitorState == Velmor::DataMonitor::kPolled) {
    ProgramOutcome programmed;
    if (identityInTurn(monitor)) {
      // The identity's read was this turn's exchange.
    } else if (programInTurn(monitor, &programmed)) {
      sendProgramOutcome(programmed);
    } else {
      monitor.poll();
    }
  }
}

void DataLoop::startWaitingConnections() {
  SendBatch batch(fanOut_.sendIoService());
  for (Velmor::DataConnection* page : registry_.pageList()) {
    Velmor::DataConnection& record = *page;
    Velmor::DataMonitor& monitor = getMonitor(record.deviceNr);
    if (monitor.monitorState == Velmor::DataMonitor::kPolled &&
        record.state == ConnectionState::AwaitingStart) {
      // "Started" always comes before the first summary.
      fanOut_.sendStarted(monitor, record.connection);
      record.setStateInPass(ConnectionState::Running);
      fanOut_.sendTrainingData(record, monitor.trainingData);
    } else if (monitor.monitorState == Velmor::DataMonitor::kToInitialise &&
               record.state == ConnectionState::Running) {
      record.setStateInPass(ConnectionState::AwaitingStart);
    }
  }
}

}  // namespace kelvane
