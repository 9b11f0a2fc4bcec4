// Monitor reports turned into client updates: "LiveForceUpdate", "newStrokePhase",
// "StrokeDataUpdate" and "TrainingDataUpdate". Each goes to the Running connections of the
// reporting monitor's device number, with a body built afresh for each of them. A failed
// send is not caught: it ends the walk and reaches the data thread's turn guard.
#include "monitor/pm3_monitor.h"
#include "sdk/clock.h"
#include "service/training_summary.h"
#include "service/update_bodies.h"
#include "service/web_socket_handler.h"

namespace Velmor {
namespace {

bool receivesUpdatesOf(const DataConnection& record, const kelvane::PM3Monitor& monitor) {
  return record.state == kelvane::ConnectionState::Running && record.deviceNr == monitor.unit;
}

}  // namespace

void WebSocketHandler::onLiveForce(kelvane::PM3Monitor* monitor, const std::uint16_t* points,
                                   std::uint16_t fromIndex, std::uint16_t toCount) {
  if (!(fromIndex < toCount)) return;
  for (auto& entry : connections) {
    const DataConnection& record = entry.second;
    if (!receivesUpdatesOf(record, *monitor) || !record.liveForceGraph) continue;
    sendMessage("LiveForceUpdate", kelvane::liveForceBody(points, fromIndex, toCount),
                record.connection);
  }
}

void WebSocketHandler::onStrokePhase(kelvane::PM3Monitor* monitor, kelvane::StrokePhase phase,
                                     std::int32_t durationMs) {
  for (auto& entry : connections) {
    const DataConnection& record = entry.second;
    if (!receivesUpdatesOf(record, *monitor) || !record.strokePhaseEvents) continue;
    sendMessage("newStrokePhase", kelvane::strokePhaseBody(phase, durationMs), record.connection);
  }
}

void WebSocketHandler::onStrokeData(kelvane::PM3Monitor* monitor, kelvane::StrokeData* data) {
  for (auto& entry : connections) {
    const DataConnection& record = entry.second;
    if (!receivesUpdatesOf(record, *monitor)) continue;
    sendMessage("StrokeDataUpdate", kelvane::strokeDataBody(*data, record.forceGraph),
                record.connection);
  }
}

void WebSocketHandler::onTrainingData(kelvane::PM3Monitor* monitor, kelvane::TrainingData* data) {
  for (auto& entry : connections) {
    DataConnection& record = entry.second;
    if (!receivesUpdatesOf(record, *monitor)) continue;
    sendTrainingData(record, *data);
  }
}

void WebSocketHandler::sendTrainingData(DataConnection& connection,
                                        const kelvane::TrainingData& data) {
  // The clock is read once per body, so each connection gets its own time stamp and hash.
  const Json::Value body = kelvane::trainingSummaryBody(data, connection.serverSessionId,
                                                        summarySecret, kelvane::utcNow());
  sendMessage("TrainingDataUpdate", body, connection.connection);
}

}  // namespace Velmor
