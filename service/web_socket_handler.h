// WebSocketHandler: the endpoint's handler and the hub of the client service.
//
// It accepts or refuses handshakes, keeps one DataConnection per open connection
// (`connections`), owns the monitor table (`monitors`) that the data thread polls, holds the
// identity strings, sends "Started" and spreads the data thread's errors to all clients.
// One handler lives for the whole process; the server controller owns it and binds it to
// each endpoint it creates.
//
// Threads: validate, on_open, on_close and on_message run on the server thread (the
// endpoint's I/O loop), one at a time. The data thread runs runDataThread and, through the
// monitors, the PM3MonitorHandler operations. `connections`, every record and `monitors` are
// guarded by stateLock (service/state_lock.h); the server thread is the only one that adds
// or removes records.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/asio/io_service.hpp>

#include "base/thread.h"
#include "monitor/pm3_monitor_handler.h"
#include "sdk/workout_program.h"
#include "service/connection_policy.h"
#include "service/data_connection.h"
#include "service/data_monitor.h"
#include "service/endpoint_config.h"
#include "service/monitor_identities.h"
#include "service/monitor_observers.h"
#include "service/outgoing_frames.h"
#include "service/program_queue.h"
#include "service/race_control.h"

namespace kelvane {
class MonitorTurn;
class MonitorTurns;
}  // namespace kelvane

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

struct TurnInFlight;  // data_thread.cpp

class WebSocketHandler : public kelvane::PM3MonitorHandler {
 public:
  // The registry, keyed by the library's (weak) connection handle. Handles compare by the
  // connection they refer to, also after it is gone.
  using ConnectionMap = std::map<kelvane::ConnectionHandle, DataConnection,
                                 std::owner_less<kelvane::ConnectionHandle>>;

  WebSocketHandler() = default;
  WebSocketHandler(const WebSocketHandler&) = delete;
  WebSocketHandler& operator=(const WebSocketHandler&) = delete;
  // Records still registered are destroyed with the registry.
  ~WebSocketHandler() override;

  // --- Binding to an endpoint (server thread, before the endpoint listens) ---

  // Makes this handler the endpoint's validate, open, close, message and ping handler, the
  // endpoint the one whose error log validate writes to and whose I/O service sends, and
  // gives it connectionLimits' bound on inbound messages.
  void bindTo(kelvane::Endpoint& endpoint);
  // Forgets endpoint if it is the bound one; called before the endpoint is destroyed. Takes
  // stateLock exclusive, so no sender still holds the endpoint's I/O service.
  void unbind(kelvane::Endpoint& endpoint);

  // --- Endpoint callbacks (server thread) ---

  // Refuses with HTTP 403 a request whose Host or Origin connectionPolicy does not let in
  // (the reason goes to the error log), then accepts the resource "/pm3" only; anything
  // else is answered with HTTP 404.
  bool validate(kelvane::ConnectionHandle connection);
  // Logs the client and registers it AwaitingStart on device 0.
  void on_open(kelvane::ConnectionHandle connection);
  // Logs the client and forgets it; a connection that was never registered is ignored.
  void on_close(kelvane::ConnectionHandle connection);
  // An inbound message (inbound_requests.cpp). Every failure is answered to the
  // sender alone; a reply that cannot be queued is dropped. Nothing escapes.
  void on_message(kelvane::ConnectionHandle connection, kelvane::Endpoint::message_ptr message);

  // --- Set-up (before the endpoint starts) ---

  void setIdentity(const std::string& platform, const std::string& version);
  void setSummarySecret(const std::string& secret);
  // Every monitor message also goes to observer (not owned; it stays until removed or the data
  // thread has ended), its summaries hashed over sessionId. With an observer every monitor
  // found is served, also without clients (observer_feed.cpp). Any number of observers may be
  // added, from any thread; they are told in the order they were added.
  void addMessageObserver(kelvane::MonitorMessageObserver* observer, const std::string& sessionId);
  // Once it returns, observer is not called again.
  void removeMessageObserver(kelvane::MonitorMessageObserver* observer);
  // Every monitor record also goes to observer, as for message observers.
  void addRecordObserver(kelvane::MonitorRecordObserver* observer, const std::string& sessionId);
  void removeRecordObserver(kelvane::MonitorRecordObserver* observer);
  void setConnectionLimits(const kelvane::ConnectionLimits& limits) { connectionLimits = limits; }
  // Who may connect (Host and Origin); the default lets in this machine's names, IP
  // literals and any page.
  void setConnectionPolicy(const kelvane::ConnectionPolicy& policy) { connectionPolicy = policy; }
  // The race requests go to control (not owned; it outlives the endpoint); without one they
  // are unknown message types.
  void setRaceControl(kelvane::RaceControl* control) { raceControl = control; }

  // Queues program for every device of devices (every monitor found when empty), each job
  // with reply, requester, answerRequester and done as given (control_requests.cpp). Throws
  // PM3Exception 109 when a device has no monitor being served or has a job waiting; then
  // nothing is queued. Returns the devices queued. Server thread; takes stateLock shared.
  std::vector<int> queuePrograms(const kelvane::WorkoutProgram& program, std::vector<int> devices,
                                 const kelvane::ProgramJob& prototype);

  // --- Registry and monitor table ---

  // The record of connection, or nullptr. Takes stateLock shared for the lookup; the record
  // stays valid afterwards on the server thread, the only one that destroys records.
  DataConnection* findConnection(const kelvane::ConnectionHandle& connection);
  // monitors[deviceNr]; PM3Exception 106 "Device number out of range" outside the table.
  // The caller holds stateLock.
  DataMonitor& getMonitor(int deviceNr);
  // The handles of every registered connection. Server thread only (the one thread that adds
  // and removes records), so no lock is needed.
  std::vector<kelvane::ConnectionHandle> openConnections() const;
  // Sizes monitors to the highest device number in use + 1, recounts the clients of each
  // monitor and rebuilds pages and pagesOfDevice. The caller holds stateLock (exclusive from the
  // server thread, shared from the data thread, which is then the only one changing the table).
  void updateMonitorTable();
  // updateMonitorTable when something it reads has changed since it last ran: the lists are
  // stale or out of step with the registry, or the observers' monitor count differs. The
  // server thread brings the table up to date itself on every open, close and change of a
  // device number, so a data pass over unchanged pages does not walk them again. Data thread,
  // stateLock shared.
  void refreshMonitorTable();

  // The records on monitor's device number (pagesOfDevice), in the order of pages. The caller
  // holds stateLock.
  const std::vector<DataConnection*>& pagesOf(const kelvane::PM3Monitor& monitor) const;

  // --- Outbound messages (server thread or data thread) ---

  // "Started" with the monitor's unitCount and the identity strings.
  void sendStarted(const DataMonitor& monitor, const kelvane::ConnectionHandle& connection);
  // "Error" to every registered client that is Running or has not yet been told an error
  // since it began to wait, about the monitor on deviceNr: a client hears the same error of
  // the same monitor at most once a second, and one that asked for errorDeviceNr is told
  // deviceNr. The caller holds stateLock (the records' reportNextError change). A send
  // failure reaches the caller; later clients then get nothing.
  void sendErrorToClients(int code, const std::string& text, int deviceNr);
  // Writes the envelope {data, messageType} and sends it as one text frame (sendFrame).
  void sendMessage(const std::string& messageType, const Json::Value& data,
                   const kelvane::ConnectionHandle& connection) const;
  // Queues frame for connection; the server thread sends it (service/frame_sender.h). Nothing
  // for a connection that is not open, or when no endpoint is bound; throws "Endpoint send
  // queue is full" when the process-wide pool is exhausted. Never waits for the network.
  // Takes no lock; a caller off the server thread holds stateLock (the endpoint stays bound).
  void sendFrame(const kelvane::SharedFramePtr& frame,
                 const kelvane::ConnectionHandle& connection) const;
  // The same for record's connection, through the strong reference the record holds while
  // its page is open. The caller holds stateLock.
  void sendFrame(const kelvane::SharedFramePtr& frame, const DataConnection& record) const;
  // The I/O service that runs the sends (nullptr when no endpoint is bound): a SendBatch
  // made on it gathers the sends of a walk.
  boost::asio::io_service* sendIoService() const { return sendService.load(); }
  // The envelope {data, messageType} as our wire text.
  static std::string envelopeText(const std::string& messageType, const Json::Value& data);
  // sendMessage("Error", {code, text}, connection); with a deviceNr of 0 or more, {code,
  // text, deviceNr}.
  void sendError(int code, const std::string& text, const kelvane::ConnectionHandle& connection,
                 int deviceNr = -1) const;

  // --- Monitor reports (live_updates.cpp; data thread, in a monitor's turn) ---

  void onLiveForce(kelvane::PM3Monitor* monitor, const std::uint16_t* points,
                   std::uint16_t fromIndex, std::uint16_t toCount) override;
  void onStrokePhase(kelvane::PM3Monitor* monitor, kelvane::StrokePhase phase,
                     std::int32_t durationMs) override;
  void onStrokeData(kelvane::PM3Monitor* monitor, kelvane::StrokeData* data) override;
  // "StrokeStatisticsUpdate" for the pages that asked (and the observers), after a stroke.
  void sendStrokeStatistics(const kelvane::PM3Monitor& monitor, const kelvane::StrokeData& data);
  void onTrainingData(kelvane::PM3Monitor* monitor, kelvane::TrainingData* data) override;
  // "TrainingDataUpdate" for one connection.
  void sendTrainingData(DataConnection& connection, const kelvane::TrainingData& data);
  // The frame of one live update of monitor: the one place where an update's text is built,
  // once per report (and per variant of its body) for all its receivers.
  kelvane::SharedFramePtr buildUpdateFrame(const kelvane::PM3Monitor& monitor,
                                           const std::string& messageType,
                                           const Json::Value& body) const;

  // --- The observers (observer_feed.cpp; data thread) ---

  // Hands one message of monitor to each message observer.
  void observe(const kelvane::PM3Monitor& monitor, const char* messageType, const Json::Value& body,
               bool summary = false);
  // The same for a live update whose frame the pages share: its text is not built again.
  void observeFrame(const kelvane::PM3Monitor& monitor, const char* messageType,
                    const kelvane::SharedFrame& frame);
  // The summary of data for the observer, hashed over its session text.
  void observeTrainingData(const kelvane::PM3Monitor& monitor, const kelvane::TrainingData& data);
  // A monitor's error, on that monitor's device number.
  void observeError(const kelvane::PM3Monitor& monitor, int code, const std::string& text);
  // A monitor became ready: its unit count and its current summary.
  void observeMonitorReady(const DataMonitor& monitor);
  // A stroke's values, for the record observer.
  void observeStroke(const kelvane::PM3Monitor& monitor, const kelvane::StrokeData& stroke);
  // A phase change, for the record observer.
  void observePhase(const kelvane::PM3Monitor& monitor, kelvane::StrokePhase phase,
                    std::int32_t durationMs);
  // Monitors served for the observers alone: at least one, and as many as have been found;
  // none without an observer.
  int observedMonitorCount() const;

  // --- Data thread (data_thread.cpp) ---

  // While monitors are served, passes begin kActivePause apart: the pause after a pass is
  // what is left of it once the pass is over (at least kLeastPause). A phase change then
  // reaches the pages within about two passes of the monitor's change, and the stroke state
  // is read often enough to see every phase of a drive. Otherwise passes are kIdlePause apart.
  static constexpr std::chrono::milliseconds kActivePause{25};
  static constexpr std::chrono::milliseconds kLeastPause{2};
  static constexpr std::chrono::milliseconds kIdlePause{1000};

  // Creates the data thread, running dataThreadMain, unless there is one, and returns once
  // it has cleared stopDataThread (so a stop asked for at once is not lost). Server thread.
  void startDataThread();
  // Asks the data thread to end, joins it and forgets it; nothing when there is none. Not on
  // the data thread itself.
  void joinDataThread();
  // The data thread's entry function: runs handler->runDataThread().
  static void dataThreadMain(WebSocketHandler* handler);
  // Clears stopDataThread, then runs passes until it is set, pausing between passes.
  void runDataThread();
  // One pass; returns the pause to take before the next one. sdkInitialised is the loop's
  // state across passes (false when the thread begins).
  std::chrono::milliseconds runDataPass(bool& sdkInitialised);
  // The connection step of a pass: starts waiting clients whose monitor is ready.
  void startWaitingConnections();
  // One monitor's turn in a pass: SDK start-up (once per run), initialisation or a poll.
  void takeTurn(DataMonitor& monitor, bool& sdkInitialised);
  // The turns of the monitors with clients, one after the other under stateLock shared, each
  // with its reports and failure handled as it ends (the SDK's first pass, and backends that
  // take one command at a time).
  void takeTurnsInTurn(bool& sdkInitialised, bool& monitorServed);
  // The turns at once, each on a worker of its own (backends that take concurrent
  // commands), with stateLock released: under stateLock shared, each served monitor that is
  // due and has no turn in flight is copied into a turn of its own (the worker touches that
  // copy alone, which reports into a DeferredReports); the lock is released while the turns
  // run, for kTurnBudget at most, and while discovery counts the units (at most once per
  // kDiscoveryEvery); under stateLock shared again, every turn that has ended, of this pass
  // or an earlier one, is taken up in device order: the copy back into the table, its
  // reports, failure and state handled as if the turns had run one after the other. A turn
  // that overruns goes on by itself; its monitor has no other turn until it has ended.
  void takeTurnsAtOnce(bool& monitorServed);
  // A workout waiting for monitor, programmed in its turn (programming.cpp); false when none
  // waits. The answer to the page is kept in outcome, for sendProgramOutcome on the data thread.
  bool programInTurn(DataMonitor& monitor, kelvane::ProgramOutcome* outcome);
  // The monitor's identity read in this turn when it is wanted (programming.cpp); false when not.
  bool identityInTurn(DataMonitor& monitor);
  void sendProgramOutcome(const kelvane::ProgramOutcome& outcome);
  // A failed monitor's waiting workout is not sent once it is back: its page is told 109.
  void dropProgramOf(DataMonitor& monitor);
  // The first half of takeTurnsAtOnce (under stateLock shared): the turns started.
  std::vector<std::shared_ptr<kelvane::MonitorTurn>> startDueTurns(bool& monitorServed);
  // The last half (under stateLock shared): ended turns taken up, the units found published.
  void takeUpEndedTurns();
  // A monitor's failed turn: reported to the clients, the monitor back to initialisation
  // after its back-off.
  void turnFailed(DataMonitor& monitor, const std::exception_ptr& failure);
  // A pass waits this long at most for its turns.
  static constexpr std::chrono::milliseconds kTurnBudget{50};
  // While monitors are served, the units are counted again this often: a monitor plugged
  // in is found, and pages are told it in their next "Started".
  static constexpr std::chrono::milliseconds kDiscoveryEvery{1000};

  // The pause between two passes: kelvane::sleepFor unless a test replaces it before the
  // data thread starts. Data thread only.
  std::function<void(std::chrono::milliseconds)> pauseBetweenPasses = kelvane::sleepFor;
  // The workers of takeTurnsAtOnce; made on first need, ended with the data thread's run
  // (which waits for the turns still in flight). Data thread only.
  std::shared_ptr<kelvane::MonitorTurns> monitorTurns;
  // The turn in flight of each device number (empty: none), and when the units were last
  // counted and how many were found (-1: not since the last publication). Data thread only.
  std::vector<std::shared_ptr<TurnInFlight>> turnsInFlight;
  kelvane::MonotonicTime lastDiscovery;
  int unitsDiscovered = -1;
  int unitsPublished = -1;  // the latest count published, for the log line of a change

  // --- Fields ---

  ConnectionMap connections;  // guarded by stateLock; added and removed by the server thread
  // The data thread; created and joined by the server thread (startDataThread and
  // joinDataThread, called by the server controller).
  std::unique_ptr<kelvane::Thread> dataThread;
  // Set by the server thread to end the data thread's loop; cleared by the data thread when
  // it starts. Read once per loop cycle.
  std::atomic<bool> stopDataThread{false};
  // Set by the data thread once it has cleared stopDataThread; cleared by startDataThread.
  std::atomic<bool> dataThreadBegun{false};
  // The steady clock's count at the latest close of a connection (0: none yet); written by
  // the server thread, read by the data thread, which gives freed memory back kTrimDelay
  // after it.
  std::atomic<std::int64_t> lastCloseTicks{0};
  static constexpr std::chrono::seconds kTrimDelay{1};
  std::vector<DataMonitor> monitors;  // indexed by device number; guarded by stateLock
  // The registry's records as flat lists: every record (in the order the pages opened, kept
  // by on_open and on_close; rebuilt in registry order by updateMonitorTable when stale), and
  // the records of each device number in that order (rebuilt by updateMonitorTable, so after
  // every change of the registry or of a record's device). A pass and each report walk these
  // instead of the tree.
  // Guarded by stateLock, like the records they point at.
  std::vector<DataConnection*> pages;
  std::vector<std::vector<DataConnection*>> pagesOfDevice;
  bool pagesStale = false;               // pages must be rebuilt from the registry
  int tableObserved = 0;                 // observedMonitorCount when updateMonitorTable last ran
  std::vector<std::int32_t> pageCounts;  // updateMonitorTable's count per device, kept for its room
  std::string platform;                  // identity, set once before the endpoint starts
  std::string version;
  std::string summarySecret;  // shared with the web sites that check the summary's hash
  // The message and record observers with their session texts; guarded by their own lock.
  kelvane::MonitorObservers observers;
  // Bounds per connection; set before the endpoint starts, read by the server and data threads.
  kelvane::ConnectionLimits connectionLimits;
  kelvane::ConnectionPolicy connectionPolicy;  // set once before the endpoint starts
  // Workouts waiting for their monitor's turn on the data thread (programming.cpp); its own lock.
  kelvane::ProgramQueue programs;
  // Who each monitor is and whether it is ready (GET /monitors); its own lock.
  kelvane::MonitorIdentities identities;
  // Runs the races; set once before the endpoint starts, called on the server thread.
  std::atomic<kelvane::RaceControl*> raceControl{nullptr};

 private:
  // The request in payload from connection; throws what on_message answers. stateLock is
  // taken only inside, and released by the time anything leaves.
  void handleRequest(const kelvane::ConnectionHandle& connection, const std::string& payload);
  // "setOptions" with the request's data (null or an object) for record.
  void setOptions(DataConnection& record, const Json::Value& data);
  // The requests that direct the monitors (control_requests.cpp): true when messageType is
  // one of them and it has been handled.
  bool handleControlRequest(DataConnection& record, const std::string& messageType,
                            const Json::Value& data);
  // Stores the handshake's Origin in record and whether it may direct the monitors.
  void noteControlOrigin(DataConnection& record);

  // The endpoint this handler is bound to; its error log records refused handshakes, and
  // a connection that opens after it stopped listening is closed at once. Server thread only.
  kelvane::Endpoint* endpoint = nullptr;
  // The bound endpoint's I/O service, which runs every send. Written by bindTo and unbind
  // (server thread, unbind under stateLock exclusive); read by any sender.
  std::atomic<boost::asio::io_service*> sendService{nullptr};
};

}  // namespace Velmor
