// Monitor reports turned into client updates: "LiveForceUpdate", "newStrokePhase",
// "StrokeDataUpdate" and "TrainingDataUpdate". Each goes to the Running connections of the
// reporting monitor's device number. A live update's text depends only on the report and the
// receiver's options, so each distinct text is built once per report, on its first receiver,
// and the same frame is queued for every receiver; the summary carries a time stamp and hash
// of its own per connection. A failed send is not caught: it ends the walk and reaches the
// data thread's turn guard.
#include <functional>

#include "base/clock.h"
#include "monitor/pm3_monitor.h"
#include "service/frame_sender.h"
#include "service/web_socket_handler.h"
#include "service/wire/message_types.h"
#include "service/wire/stroke_statistics_body.h"
#include "service/wire/training_summary.h"
#include "service/wire/update_bodies.h"

// The message type names below are the wire's: pages match them exactly (case included).
// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {
namespace {

bool receivesUpdatesOf(const DataConnection& record, const kelvane::PM3Monitor& monitor) {
  return record.state == kelvane::ConnectionState::Running && record.deviceNr == monitor.unit;
}

// A frame built on first use and shared by every later one.
class LazyFrame {
 public:
  explicit LazyFrame(std::function<kelvane::SharedFramePtr()> build) : build_(std::move(build)) {}
  const kelvane::SharedFramePtr& get() {
    if (!frame_) frame_ = build_();
    return frame_;
  }

 private:
  std::function<kelvane::SharedFramePtr()> build_;
  kelvane::SharedFramePtr frame_;
};

}  // namespace

kelvane::SharedFramePtr WebSocketHandler::buildUpdateFrame(const kelvane::PM3Monitor&,
                                                           const std::string& messageType,
                                                           const Json::Value& body) const {
  return kelvane::makeTextFrame(envelopeText(messageType, body));
}

void WebSocketHandler::onLiveForce(kelvane::PM3Monitor* monitor, const std::uint16_t* points,
                                   std::uint16_t fromIndex, std::uint16_t toCount) {
  if (!(fromIndex < toCount)) return;
  LazyFrame frame([&] {
    return buildUpdateFrame(*monitor, kelvane::kLiveForceUpdateMessage,
                            kelvane::liveForceBody(points, fromIndex, toCount));
  });
  if (observers.hasMessageObservers())
    observeFrame(*monitor, kelvane::kLiveForceUpdateMessage, *frame.get());
  kelvane::SendBatch batch(sendService.load());
  for (const DataConnection* page : pagesOf(*monitor)) {
    const DataConnection& record = *page;
    if (!receivesUpdatesOf(record, *monitor) || !record.liveForceGraph) continue;
    sendFrame(frame.get(), record);
  }
}

void WebSocketHandler::onStrokePhase(kelvane::PM3Monitor* monitor, kelvane::StrokePhase phase,
                                     std::int32_t durationMs) {
  LazyFrame frame([&] {
    return buildUpdateFrame(*monitor, kelvane::kNewStrokePhaseMessage,
                            kelvane::strokePhaseBody(phase, durationMs));
  });
  if (observers.hasMessageObservers())
    observeFrame(*monitor, kelvane::kNewStrokePhaseMessage, *frame.get());
  observePhase(*monitor, phase, durationMs);
  kelvane::SendBatch batch(sendService.load());
  for (const DataConnection* page : pagesOf(*monitor)) {
    const DataConnection& record = *page;
    if (!receivesUpdatesOf(record, *monitor) || !record.strokePhaseEvents) continue;
    sendFrame(frame.get(), record);
  }
}

void WebSocketHandler::onStrokeData(kelvane::PM3Monitor* monitor, kelvane::StrokeData* data) {
  // The body differs only in the force curve, which each receiver asks for or not; the
  // observer has the curve.
  LazyFrame withCurve([&] {
    return buildUpdateFrame(*monitor, kelvane::kStrokeDataUpdateMessage,
                            kelvane::strokeDataBody(*data, true));
  });
  LazyFrame withoutCurve([&] {
    return buildUpdateFrame(*monitor, kelvane::kStrokeDataUpdateMessage,
                            kelvane::strokeDataBody(*data, false));
  });
  if (observers.hasMessageObservers())
    observeFrame(*monitor, kelvane::kStrokeDataUpdateMessage, *withCurve.get());
  observeStroke(*monitor, *data);
  kelvane::SendBatch batch(sendService.load());
  for (const DataConnection* page : pagesOf(*monitor)) {
    const DataConnection& record = *page;
    if (!receivesUpdatesOf(record, *monitor)) continue;
    sendFrame(record.forceGraph ? withCurve.get() : withoutCurve.get(), record);
  }
  sendStrokeStatistics(*monitor, *data);
}

void WebSocketHandler::sendStrokeStatistics(const kelvane::PM3Monitor& monitor,
                                            const kelvane::StrokeData& data) {
  // Right after the stroke's own message, so a page sees the two together; the observers
  // (MQTT) take it whoever asked.
  LazyFrame frame([&] {
    return buildUpdateFrame(monitor, kelvane::kStrokeStatisticsUpdateMessage,
                            kelvane::strokeStatisticsBody(data));
  });
  if (observers.hasMessageObservers())
    observeFrame(monitor, kelvane::kStrokeStatisticsUpdateMessage, *frame.get());
  kelvane::SendBatch batch(sendService.load());
  for (const DataConnection* page : pagesOf(monitor)) {
    const DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor) || !record.strokeStatistics) continue;
    sendFrame(frame.get(), record.connection);
  }
}

void WebSocketHandler::onTrainingData(kelvane::PM3Monitor* monitor, kelvane::TrainingData* data) {
  observeTrainingData(*monitor, *data);
  kelvane::SendBatch batch(sendService.load());
  for (DataConnection* page : pagesOf(*monitor)) {
    DataConnection& record = *page;
    if (!receivesUpdatesOf(record, *monitor)) continue;
    sendTrainingData(record, *data);
  }
}

void WebSocketHandler::sendTrainingData(DataConnection& connection,
                                        const kelvane::TrainingData& data) {
  // The clock is read once per body, so each connection gets its own time stamp and hash.
  const Json::Value body = kelvane::trainingSummaryBody(data, connection.serverSessionId,
                                                        summarySecret, kelvane::utcNow());
  sendFrame(kelvane::makeTextFrame(envelopeText(kelvane::kTrainingDataUpdateMessage, body)),
            connection);
}

}  // namespace Velmor
