// WebSocketHandler: the endpoint's handler and the hub of the client service, a composition
// of its parts by job:
//   ConnectionRegistry (connection_registry.h)  the pages: one DataConnection per open
//                                               connection and the flat lists of them
//   DataLoop (data_loop.h)                      the monitor table and the data thread
//   ReportFanOut (report_fan_out.h)             every message sent: reports to a device's
//                                               pages, "Started", errors to clients
//   ObserverFeed (observer_feed.h)              what the observers receive
// The handler itself accepts or refuses handshakes, registers and forgets connections, reads
// the pages' requests (inbound_requests.cpp; those that direct the monitors in
// control_requests.cpp), holds the identity strings and the summary secret, and is every
// monitor's PM3MonitorHandler. One handler lives for the whole process; the server controller
// owns it and binds it to each endpoint it creates.
//
// Threads: validate, on_open, on_close and on_message run on the server thread (the
// endpoint's I/O loop), one at a time. The data thread runs the loop and, through the
// monitors, the PM3MonitorHandler operations, inside its pass under stateLock shared
// (service/state_lock.h). The set-up operations are called before the endpoint starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "base/thread_annotations.h"
#include "monitor/pm3_monitor_handler.h"
#include "sdk/workout_program.h"
#include "service/connection_policy.h"
#include "service/connection_registry.h"
#include "service/data_connection.h"
#include "service/data_loop.h"
#include "service/data_monitor.h"
#include "service/endpoint_config.h"
#include "service/monitor_identities.h"
#include "service/observer_feed.h"
#include "service/outgoing_frames.h"
#include "service/program_queue.h"
#include "service/race_control.h"
#include "service/report_fan_out.h"
#include "service/state_lock.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

class WebSocketHandler : public kelvane::PM3MonitorHandler {
 public:
  WebSocketHandler();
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
  void unbind(kelvane::Endpoint& endpoint) EXCLUDES(kelvane::stateLock);

  // --- Endpoint callbacks (server thread) ---

  // Refuses with HTTP 403 a request whose Host or Origin connectionPolicy does not let in
  // (the reason goes to the error log), then accepts the resource "/pm3" only; anything
  // else is answered with HTTP 404.
  bool validate(kelvane::ConnectionHandle connection);
  // Logs the client and registers it AwaitingStart on device 0.
  void on_open(kelvane::ConnectionHandle connection) EXCLUDES(kelvane::stateLock);
  // Logs the client and forgets it; a connection that was never registered is ignored.
  void on_close(kelvane::ConnectionHandle connection) EXCLUDES(kelvane::stateLock);
  // An inbound message (inbound_requests.cpp). Every failure is answered to the
  // sender alone; a reply that cannot be queued is dropped. Nothing escapes.
  void on_message(kelvane::ConnectionHandle connection, kelvane::Endpoint::message_ptr message)
      EXCLUDES(kelvane::stateLock);

  // --- Set-up (before the endpoint starts) ---

  void setIdentity(const std::string& platform, const std::string& version);
  void setSummarySecret(const std::string& secret);
  // Every monitor message also goes to observer (not owned; it stays until removed or the data
  // thread has ended), its summaries hashed over sessionId. With an observer every monitor
  // found is served, also without clients. Any number of observers may be added, from any
  // thread; they are told in the order they were added.
  void addMessageObserver(kelvane::MonitorMessageObserver* observer, const std::string& sessionId);
  // Once it returns, observer is not called again.
  void removeMessageObserver(kelvane::MonitorMessageObserver* observer);
  // Every monitor record also goes to observer, as for message observers.
  void addRecordObserver(kelvane::MonitorRecordObserver* observer, const std::string& sessionId);
  void removeRecordObserver(kelvane::MonitorRecordObserver* observer);
  void setConnectionLimits(const kelvane::ConnectionLimits& limits);
  // Who may connect (Host and Origin); the default lets in this machine's names, IP
  // literals and any page.
  void setConnectionPolicy(const kelvane::ConnectionPolicy& policy) { connectionPolicy_ = policy; }
  const kelvane::ConnectionPolicy& connectionPolicy() const { return connectionPolicy_; }
  // The race requests go to control (not owned; it outlives the endpoint); without one they
  // are unknown message types.
  void setRaceControl(kelvane::RaceControl* control) { raceControl_ = control; }

  // --- The parts ---

  kelvane::ConnectionRegistry& registry() { return registry_; }
  kelvane::DataLoop& dataLoop() { return dataLoop_; }
  kelvane::ReportFanOut& fanOut() { return fanOut_; }
  kelvane::ObserverFeed& feed() { return feed_; }

  // --- For the server and the races ---

  // The data thread (DataLoop::startDataThread, joinDataThread). Server thread.
  void startDataThread() { dataLoop_.startDataThread(); }
  void joinDataThread() { dataLoop_.joinDataThread(); }
  // The handles of every registered connection. Server thread only (the one thread that adds
  // and removes records), so no lock is needed.
  std::vector<kelvane::ConnectionHandle> openConnections() const {
    return registry_.openConnections();
  }
  // Who each monitor is (GET /monitors, the lanes of a race).
  kelvane::MonitorIdentities& identities() { return dataLoop_.identities(); }
  // DataLoop::queuePrograms: a workout queued for the monitors' turns. Server thread.
  std::vector<int> queuePrograms(const kelvane::WorkoutProgram& program, std::vector<int> devices,
                                 const kelvane::ProgramJob& prototype)
      EXCLUDES(kelvane::stateLock) {
    return dataLoop_.queuePrograms(program, std::move(devices), prototype);
  }
  // ReportFanOut::sendFrame: frame queued for connection. Any thread.
  void sendFrame(const kelvane::SharedFramePtr& frame,
                 const kelvane::ConnectionHandle& connection) const {
    fanOut_.sendFrame(frame, connection);
  }
  // The envelope {data, messageType} as our wire text.
  static std::string envelopeText(const std::string& messageType, const Json::Value& data) {
    return kelvane::ReportFanOut::envelopeText(messageType, data);
  }

  // --- Monitor reports (data thread, in a monitor's turn, under stateLock shared) ---

  void onLiveForce(kelvane::PM3Monitor* monitor, const std::uint16_t* points,
                   std::uint16_t fromIndex, std::uint16_t toCount) override;
  void onStrokePhase(kelvane::PM3Monitor* monitor, kelvane::StrokePhase phase,
                     std::int32_t durationMs) override;
  void onStrokeData(kelvane::PM3Monitor* monitor, kelvane::StrokeData* data) override;
  void onTrainingData(kelvane::PM3Monitor* monitor, kelvane::TrainingData* data) override;

 private:
  // The request in payload from connection; throws what on_message answers. stateLock is
  // taken only inside, and released by the time anything leaves.
  void handleRequest(const kelvane::ConnectionHandle& connection, const std::string& payload)
      EXCLUDES(kelvane::stateLock);
  // "setOptions" with the request's data (null or an object) for record; returns whether the
  // page now wants race events.
  bool setOptions(DataConnection& record, const Json::Value& data) EXCLUDES(kelvane::stateLock);
  // The requests that direct the monitors (control_requests.cpp): true when messageType is
  // one of them and it has been handled.
  bool handleControlRequest(DataConnection& record, const std::string& messageType,
                            const Json::Value& data) EXCLUDES(kelvane::stateLock);
  // Stores the handshake's Origin in record and whether it may direct the monitors.
  void noteControlOrigin(DataConnection& record) REQUIRES(kelvane::stateLock);
  // The record of connection, or nullptr. Takes stateLock shared for the lookup; the record
  // stays valid afterwards on the server thread, the only one that destroys records.
  DataConnection* findConnection(const kelvane::ConnectionHandle& connection)
      EXCLUDES(kelvane::stateLock);

  // Set once before the endpoint starts; the parts read them by reference.
  std::string platform_;
  std::string version_;
  std::string summarySecret_;  // shared with the web sites that check the summary's hash
  kelvane::ConnectionPolicy connectionPolicy_;
  // Runs the races; set once before the endpoint starts, called on the server thread.
  std::atomic<kelvane::RaceControl*> raceControl_{nullptr};

  // The parts, in the order they are built (each takes those before it).
  kelvane::ConnectionRegistry registry_;
  kelvane::ObserverFeed feed_;
  kelvane::ReportFanOut fanOut_;
  kelvane::DataLoop dataLoop_;

  // The endpoint this handler is bound to; its error log records refused handshakes, and
  // a connection that opens after it stopped listening is closed at once. Server thread only.
  kelvane::Endpoint* endpoint_ = nullptr;
};

}  // namespace Velmor
