// Inbound client messages. Placeholder: no request is understood yet, so every text message
// is answered with code 103; binary messages are ignored.
#include <exception>

#include "monitor/pm3_exception.h"
#include "service/web_socket_handler.h"

namespace Velmor {

void WebSocketHandler::on_message(kelvane::ConnectionHandle connection,
                                  kelvane::Endpoint::message_ptr message) {
  if (!message || message->get_opcode() != websocketpp::frame::opcode::text) return;
  try {
    const PM3Exception unknown(103, "Unknown message type");
    sendError(unknown.code, unknown.message, connection);
  } catch (const std::exception&) {
    // The reply could not be queued (outgoing pool full): it is dropped, the connection and
    // the server go on.
  }
}

void DataConnection::applyOptions(int newDeviceNr, bool newForceGraph, bool newLiveForceGraph,
                                  bool newStrokePhaseEvents,
                                  const std::string& newServerSessionId) {
  if (newDeviceNr != deviceNr || newForceGraph != forceGraph ||
      newLiveForceGraph != liveForceGraph || newStrokePhaseEvents != strokePhaseEvents) {
    deviceNr = newDeviceNr;
    forceGraph = newForceGraph;
    liveForceGraph = newLiveForceGraph;
    strokePhaseEvents = newStrokePhaseEvents;
    if (state == ConnectionState::Running) state = ConnectionState::AwaitingStart;
  }
  serverSessionId = newServerSessionId;
}

}  // namespace Velmor
