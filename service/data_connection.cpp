#include "service/data_connection.h"

#include <utility>

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

DataConnection::DataConnection(kelvane::ConnectionHandle connection, WebSocketHandler* handler)
    : handler(handler), connection(std::move(connection)) {}

DataConnection::~DataConnection() {
  state = kelvane::ConnectionState::Closed;
  connection.reset();
  open.reset();
}

void DataConnection::applyOptions(int newDeviceNr, bool newForceGraph, bool newLiveForceGraph,
                                  bool newStrokePhaseEvents, const std::string& newServerSessionId,
                                  bool newStrokeStatistics) {
  if (newDeviceNr != deviceNr || newForceGraph != forceGraph ||
      newLiveForceGraph != liveForceGraph || newStrokePhaseEvents != strokePhaseEvents ||
      newStrokeStatistics != strokeStatistics) {
    strokeStatistics = newStrokeStatistics;
    deviceNr = newDeviceNr;
    forceGraph = newForceGraph;
    liveForceGraph = newLiveForceGraph;
    strokePhaseEvents = newStrokePhaseEvents;
    if (state == kelvane::ConnectionState::Running) state = kelvane::ConnectionState::AwaitingStart;
  }
  serverSessionId = newServerSessionId;
}

}  // namespace Velmor
