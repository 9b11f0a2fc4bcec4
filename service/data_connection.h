// DataConnection: the record of one open client connection (its device, its options, its
// state). Created by WebSocketHandler::on_open, destroyed by on_close; owned by the
// handler's ConnectionRegistry (service/connection_registry.h).
//
// Every field but the two set at construction is guarded by stateLock: the server thread
// changes records under the exclusive lock; the data thread reads them, and changes state and
// reportNextError (through the InPass setters), under the shared lock during its pass.
#pragma once

#include <string>

#include "monitor/pm3_monitor_handler.h"
#include "service/connection_handle.h"
#include "service/connection_state.h"
#include "service/error_repeats.h"
#include "service/state_lock.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

class WebSocketHandler;

// The monitor-report operations inherited from PM3MonitorHandler are left empty.
class DataConnection : public kelvane::PM3MonitorHandler {
 public:
  DataConnection(kelvane::ConnectionHandle connection, WebSocketHandler* handler);
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;
  ~DataConnection() override;

  // Stores the options of a "setOptions" request; a change of the device or of a flag puts
  // a Running client back to AwaitingStart. The caller holds stateLock exclusive.
  void applyOptions(int deviceNr, bool forceGraph, bool liveForceGraph, bool strokePhaseEvents,
                    const std::string& serverSessionId, bool strokeStatistics = false)
      REQUIRES(kelvane::stateLock);

  // The data thread's changes in its pass, under stateLock shared: it is then the only thread
  // changing them (the server thread changes a record only under the lock exclusive), a rule
  // the analysis does not know.
  void setStateInPass(kelvane::ConnectionState newState) NO_THREAD_SAFETY_ANALYSIS {
    state = newState;
  }
  void setReportNextErrorInPass(bool report) NO_THREAD_SAFETY_ANALYSIS { reportNextError = report; }

  WebSocketHandler* handler;  // not owned; reaches the monitor table
  // Where this client's messages go. A weak handle: holding it keeps neither the connection
  // open nor the library's connection object alive, so frames still queued on a dead
  // connection are released (and give their pool places back) as soon as the library
  // drops the connection.
  kelvane::ConnectionHandle connection;
  // The same connection held strongly while the page is open, so that a pass's sends reach it
  // without locking the weak handle: set by on_open, released with the record by on_close
  // (and by unbind, before its endpoint goes), both on the server thread under stateLock
  // exclusive. Empty for a record made without a live connection.
  kelvane::ConnectionRef open GUARDED_BY(kelvane::stateLock);
  int deviceNr GUARDED_BY(kelvane::stateLock) = 0;  // index into the monitor table (DataLoop)
  bool forceGraph GUARDED_BY(kelvane::stateLock) =
      true;  // "StrokeDataUpdate" carries the force curve
  bool liveForceGraph GUARDED_BY(kelvane::stateLock) = false;  // "LiveForceUpdate" messages wanted
  bool strokePhaseEvents GUARDED_BY(kelvane::stateLock) = true;  // "newStrokePhase" messages wanted
  bool strokeStatistics GUARDED_BY(kelvane::stateLock) =
      false;  // "StrokeStatisticsUpdate" after each "StrokeDataUpdate"
  bool reportNextError GUARDED_BY(kelvane::stateLock) =
      true;  // the next error broadcast reaches this client
  // Each "Error" about a monitor names its device (deviceNr); off unless the page asks.
  bool errorDeviceNr GUARDED_BY(kelvane::stateLock) = false;
  ErrorRepeats errorRepeats
      GUARDED_BY(kelvane::stateLock);  // the monitor errors told lately, each at most once a second
  std::string serverSessionId
      GUARDED_BY(kelvane::stateLock);  // mixed into the hash of the workout summary
  kelvane::ConnectionState state GUARDED_BY(kelvane::stateLock) =
      kelvane::ConnectionState::AwaitingStart;
  // Set once by on_open from the handshake (service/control_policy.h): the page's Origin
  // ("" without one) and whether its requests may direct the monitors.
  std::string origin GUARDED_BY(kelvane::stateLock);
  bool mayDirectMonitors GUARDED_BY(kelvane::stateLock) = false;
  // "raceState" messages wanted (setOptions raceEvents; off unless asked for).
  bool raceEvents GUARDED_BY(kelvane::stateLock) = false;
};

}  // namespace Velmor
