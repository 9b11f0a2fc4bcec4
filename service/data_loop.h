// DataLoop: the monitor table (`monitors`, one DataMonitor per device number, held by value)
// and the data thread's loop over it: passes, each monitor's turn (SDK start-up once, then
// initialisation, then polls; a waiting workout or identity read in place of a poll), the
// turns at once on a backend that takes concurrent commands, discovery, and the table's size
// and client counts (updateMonitorTable). The monitors report to the handler they are given
// (the WebSocketHandler, as PM3MonitorHandler).
//
// Threads: the server thread starts and joins the data thread, updates the table on every
// open, close and change of a device number (stateLock exclusive) and queues workouts
// (queuePrograms, stateLock shared). The data thread runs runDataThread; its passes read and
// change the table under stateLock shared, and never hold it across a bus exchange of turns
// at once, which run on monitor turn workers (service/monitor_turns.h), each on a copy of its
// monitor. Only the data thread calls into a monitor of the table.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "base/thread_annotations.h"
#include "monitor/pm3_monitor_handler.h"
#include "sdk/workout_program.h"
#include "service/data_monitor.h"
#include "service/monitor_identities.h"
#include "service/program_queue.h"
#include "service/state_lock.h"

namespace kelvane {

class ConnectionRegistry;
class MonitorTurn;
class MonitorTurns;
class ObserverFeed;
class ReportFanOut;
struct TurnInFlight;  // data_loop.cpp

class DataLoop {
 public:
  // The pages come from registry, messages leave through fanOut, observers hear through feed;
  // every monitor reports to reports. None is owned; each outlives the loop.
  DataLoop(ConnectionRegistry& registry, ReportFanOut& fanOut, ObserverFeed& feed,
           PM3MonitorHandler& reports);
  DataLoop(const DataLoop&) = delete;
  DataLoop& operator=(const DataLoop&) = delete;
  ~DataLoop();

  // While monitors are served, passes begin kActivePause apart: the pause after a pass is
  // what is left of it once the pass is over (at least kLeastPause). A phase change then
  // reaches the pages within about two passes of the monitor's change, and the stroke state
  // is read often enough to see every phase of a drive. Otherwise passes are kIdlePause apart.
  static constexpr std::chrono::milliseconds kActivePause{25};
  static constexpr std::chrono::milliseconds kLeastPause{2};
  static constexpr std::chrono::milliseconds kIdlePause{1000};

  // --- The data thread (started and joined by the server thread) ---

  // Creates the data thread, running dataThreadMain, unless there is one, and returns once
  // it has cleared stopDataThread (so a stop asked for at once is not lost). Server thread.
  void startDataThread();
  // Asks the data thread to end, joins it and forgets it; nothing when there is none. Not on
  // the data thread itself.
  void joinDataThread();
  // The data thread's entry function: runs loop->runDataThread().
  static void dataThreadMain(DataLoop* loop);
  // Clears stopDataThread, then runs passes until it is set, pausing between passes.
  void runDataThread() EXCLUDES(stateLock);
  // One pass; returns the pause to take before the next one. sdkInitialised is the loop's
  // state across passes (false when the thread begins).
  std::chrono::milliseconds runDataPass(bool& sdkInitialised) EXCLUDES(stateLock);
  // The data thread's object (nullptr: none). Server thread.
  const Thread* dataThreadObject() const { return dataThread.get(); }
  // Whether the data thread has been asked to end (stopDataThread). Any thread.
  bool stopAsked() const { return stopDataThread.load(); }
  // Asks the data thread to end its loop after the current pass, without waiting. Any thread.
  void askToStop() { stopDataThread = true; }
  // The pause between two passes: sleepFor unless replaced before the data thread starts.
  void setPauseBetweenPasses(std::function<void(std::chrono::milliseconds)> pause) {
    pauseBetweenPasses = std::move(pause);
  }
  // A connection has closed (server thread): the data thread gives freed memory back
  // kTrimDelay after the latest close.
  void noteClose();

  // --- The monitor table (stateLock held) ---

  // monitors[deviceNr]; PM3Exception 106 "Device number out of range" outside the table.
  Velmor::DataMonitor& getMonitor(int deviceNr) REQUIRES_SHARED(stateLock);
  // The table, indexed by device number.
  std::vector<Velmor::DataMonitor>& table() REQUIRES_SHARED(stateLock) { return monitors; }
  const std::vector<Velmor::DataMonitor>& table() const REQUIRES_SHARED(stateLock) {
    return monitors;
  }
  // Sizes monitors to the highest device number in use + 1 (an observer's monitors count),
  // recounts the clients of each monitor and rebuilds the registry's lists. The caller holds
  // stateLock: exclusive from the server thread, shared from the data thread, which is then
  // the only one changing the table.
  void updateMonitorTable() REQUIRES_SHARED(stateLock);
  // A page opened on device 0 and went onto that device's lists (ConnectionRegistry::add):
  // its monitor has one client more. Server thread.
  void countOpenedOnDeviceZero() REQUIRES(stateLock);
  // Monitors served for the observers alone: at least one, and as many as have been found;
  // none without an observer.
  int observedMonitorCount() const REQUIRES_SHARED(stateLock);

  // --- Directing the monitors (server thread) ---

  // Queues program for every device of devices (every monitor found when empty), each job
  // with reply, requester, answerRequester and done as given. Throws PM3Exception 109 when a
  // device has no monitor being served or has a job waiting; then nothing is queued. Returns
  // the devices queued. Takes stateLock shared.
  std::vector<int> queuePrograms(const WorkoutProgram& program, std::vector<int> devices,
                                 const ProgramJob& prototype) EXCLUDES(stateLock);
  // Who each monitor is and whether it is ready (GET /monitors); its own lock.
  MonitorIdentities& identities() { return identities_; }

 private:
  friend struct TurnInFlight;

  // A pass waits this long at most for its turns.
  static constexpr std::chrono::milliseconds kTurnBudget{50};
  // While monitors are served, the units are counted again this often: a monitor plugged
  // in is found, and pages are told it in their next "Started".
  static constexpr std::chrono::milliseconds kDiscoveryEvery{1000};
  // Freed memory goes back to the system this long after the latest close.
  static constexpr std::chrono::seconds kTrimDelay{1};

  // updateMonitorTable when something it reads has changed since it last ran: the lists are
  // stale or out of step with the registry, or the observers' monitor count differs. The
  // server thread brings the table up to date itself on every open, close and change of a
  // device number, so a data pass over unchanged pages does not walk them again. Data thread.
  void refreshMonitorTable() REQUIRES_SHARED(stateLock);
  // The most units any monitor of the table has counted.
  int unitsFound() const REQUIRES_SHARED(stateLock);

  // The connection step of a pass: starts waiting clients whose monitor is ready.
  void startWaitingConnections() REQUIRES_SHARED(stateLock);
  // One monitor's turn in a pass: SDK start-up (once per run), initialisation or a poll.
  void takeTurn(Velmor::DataMonitor& monitor, bool& sdkInitialised) REQUIRES_SHARED(stateLock);
  // The turns of the monitors with clients, one after the other under stateLock shared, each
  // with its reports and failure handled as it ends (the SDK's first pass, and backends that
  // take one command at a time).
  void takeTurnsInTurn(bool& sdkInitialised, bool& monitorServed) REQUIRES_SHARED(stateLock);
  // The turns at once, each on a worker of its own (backends that take concurrent
  // commands), with stateLock released: under stateLock shared, each served monitor that is
  // due and has no turn in flight is copied into a turn of its own (the worker touches that
  // copy alone, which reports into a DeferredReports); the lock is released while the turns
  // run, for kTurnBudget at most, and while discovery counts the units (at most once per
  // kDiscoveryEvery); under stateLock shared again, every turn that has ended, of this pass
  // or an earlier one, is taken up in device order: the copy back into the table, its
  // reports, failure and state handled as if the turns had run one after the other. A turn
  // that overruns goes on by itself; its monitor has no other turn until it has ended.
  void takeTurnsAtOnce(bool& monitorServed) EXCLUDES(stateLock);
  // The first half of takeTurnsAtOnce: the turns started.
  std::vector<std::shared_ptr<MonitorTurn>> startDueTurns(bool& monitorServed)
      REQUIRES_SHARED(stateLock);
  // The last half: ended turns taken up, the units found published.
  void takeUpEndedTurns() REQUIRES_SHARED(stateLock);
  // A monitor's failed turn: reported to the clients, the monitor back to initialisation
  // after its back-off.
  void turnFailed(Velmor::DataMonitor& monitor, const std::exception_ptr& failure)
      REQUIRES_SHARED(stateLock);

  // In a turn (data_loop_programming.cpp; on the data thread or a turn's worker, on the
  // turn's monitor): a workout waiting for monitor, programmed; false when none waits. The
  // answer to the page is kept in outcome, for sendProgramOutcome on the data thread.
  bool programInTurn(Velmor::DataMonitor& monitor, ProgramOutcome* outcome);
  // The monitor's identity read in this turn when it is wanted; false when not.
  bool identityInTurn(Velmor::DataMonitor& monitor);
  void sendProgramOutcome(const ProgramOutcome& outcome);
  // A failed monitor's waiting workout is not sent once it is back: its page is told 109.
  void dropProgramOf(Velmor::DataMonitor& monitor);

  // updateMonitorTable's note of the observers' count; it runs shared from the data thread
  // too, which is then the only one changing the table: a rule the analysis does not know.
  void noteTableObserved(int observed) NO_THREAD_SAFETY_ANALYSIS { tableObserved = observed; }

  ConnectionRegistry& registry_;
  ReportFanOut& fanOut_;
  ObserverFeed& feed_;
  PM3MonitorHandler& reports_;

  std::vector<Velmor::DataMonitor> monitors GUARDED_BY(stateLock);  // indexed by device number
  int tableObserved GUARDED_BY(stateLock) = 0;  // observedMonitorCount when the table was sized

  // The data thread; created and joined by the server thread (startDataThread and
  // joinDataThread, called by the server controller).
  std::unique_ptr<Thread> dataThread;
  // Set by the server thread to end the data thread's loop; cleared by the data thread when
  // it starts. Read once per loop cycle.
  std::atomic<bool> stopDataThread{false};
  // Set by the data thread once it has cleared stopDataThread; cleared by startDataThread.
  std::atomic<bool> dataThreadBegun{false};
  // The steady clock's count at the latest close of a connection (0: none yet); written by
  // the server thread, read by the data thread.
  std::atomic<std::int64_t> lastCloseTicks{0};

  // Data thread only, from here on.
  std::function<void(std::chrono::milliseconds)> pauseBetweenPasses = sleepFor;
  // The workers of takeTurnsAtOnce; made on first need, ended with the data thread's run
  // (which waits for the turns still in flight).
  std::shared_ptr<MonitorTurns> monitorTurns;
  // The turn in flight of each device number (empty: none), and when the units were last
  // counted and how many were found (-1: not since the last publication).
  std::vector<std::shared_ptr<TurnInFlight>> turnsInFlight;
  MonotonicTime lastDiscovery;
  int unitsDiscovered = -1;
  int unitsPublished = -1;  // the latest count published, for the log line of a change

  // Workouts waiting for their monitor's turn; its own lock.
  ProgramQueue programs;
  MonitorIdentities identities_;
};

}  // namespace kelvane
