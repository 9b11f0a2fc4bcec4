#include "service/report_fan_out.h"

#include <functional>
#include <utility>

#include "base/clock.h"
#include "service/connection_registry.h"
#include "service/frame_sender.h"
#include "service/observer_feed.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"
#include "service/wire/stroke_statistics_body.h"
#include "service/wire/training_summary.h"
#include "service/wire/update_bodies.h"

// The message type names below are the wire's: pages match them exactly (case included).
namespace kelvane {
namespace {

bool receivesUpdatesOf(const Velmor::DataConnection& record, const PM3Monitor& monitor)
    REQUIRES_SHARED(stateLock) {
  return record.state == ConnectionState::Running && record.deviceNr == monitor.unit;
}

// A frame built on first use and shared by every later one.
class LazyFrame {
 public:
  explicit LazyFrame(std::function<SharedFramePtr()> build) : build_(std::move(build)) {}
  const SharedFramePtr& get() {
    if (!frame_) frame_ = build_();
    return frame_;
  }

 private:
  std::function<SharedFramePtr()> build_;
  SharedFramePtr frame_;
};

}  // namespace

// --- Single messages ---

std::string ReportFanOut::envelopeText(const std::string& messageType, const Json::Value& data) {
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = messageType;
  envelope["data"] = data;
  return writeJsonText(envelope);
}

void ReportFanOut::sendMessage(const std::string& messageType, const Json::Value& data,
                               const ConnectionHandle& connection) const {
  sendFrame(makeTextFrame(envelopeText(messageType, data)), connection);
}

void ReportFanOut::sendFrame(const SharedFramePtr& frame,
                             const ConnectionHandle& connection) const {
  boost::asio::io_service* const service = sendService_.load();
  if (!service) return;
  postFrame(*service, connection, frame, connectionLimits_);
}

void ReportFanOut::sendFrame(const SharedFramePtr& frame,
                             const Velmor::DataConnection& record) const {
  if (!record.open) return sendFrame(frame, record.connection);
  boost::asio::io_service* const service = sendService_.load();
  if (!service) return;
  postFrame(*service, record.open, frame, connectionLimits_);
}

void ReportFanOut::sendError(int code, const std::string& text, const ConnectionHandle& connection,
                             int deviceNr) const {
  Json::Value body(Json::objectValue);
  body["text"] = text;
  body["code"] = code;
  if (deviceNr >= 0) body["deviceNr"] = deviceNr;
  sendMessage(kErrorMessage, body, connection);
}

void ReportFanOut::sendStarted(const Velmor::DataMonitor& monitor,
                               const ConnectionHandle& connection) const {
  Json::Value body(Json::objectValue);
  body["nrOfDevices"] = static_cast<Json::Int>(monitor.unitCount);
  body["platform"] = platform_;
  body["version"] = version_;
  sendMessage(kStartedMessage, body, connection);
}

void ReportFanOut::sendTrainingData(const Velmor::DataConnection& record,
                                    const TrainingData& data) const {
  // The clock is read once per body, so each connection gets its own time stamp and hash.
  const Json::Value body =
      trainingSummaryBody(data, record.serverSessionId, summarySecret_, utcNow());
  sendFrame(makeTextFrame(envelopeText(kTrainingDataUpdateMessage, body)), record);
}

// --- To many pages ---

void ReportFanOut::sendErrorToClients(int code, const std::string& text, int deviceNr) {
  SendBatch batch(sendService_.load());
  const MonotonicTime now = monotonicNow();
  registry_.forEachRecord([&](Velmor::DataConnection& record) REQUIRES_SHARED(stateLock) {
    if (record.state != ConnectionState::AwaitingStart) record.setReportNextErrorInPass(true);
    if (!record.reportNextError) return;
    // A failing monitor fails in pass after pass: each page hears it once a second at most.
    if (!record.errorRepeats.admit(deviceNr, code, text, now)) return;
    sendError(code, text, record.connection, record.errorDeviceNr ? deviceNr : -1);
    if (record.state == ConnectionState::AwaitingStart) record.setReportNextErrorInPass(false);
  });
}

SharedFramePtr ReportFanOut::buildUpdateFrame(const PM3Monitor&, const std::string& messageType,
                                              const Json::Value& body) const {
  return makeTextFrame(envelopeText(messageType, body));
}

void ReportFanOut::onLiveForce(PM3Monitor& monitor, const std::uint16_t* points,
                               std::uint16_t fromIndex, std::uint16_t toCount) {
  if (!(fromIndex < toCount)) return;
  LazyFrame frame([&] {
    return buildUpdateFrame(monitor, kLiveForceUpdateMessage,
                            liveForceBody(points, fromIndex, toCount));
  });
  if (feed_.hasMessageObservers())
    feed_.observeFrame(monitor, kLiveForceUpdateMessage, *frame.get());
  SendBatch batch(sendService_.load());
  for (const Velmor::DataConnection* page : registry_.pagesOf(monitor.unit)) {
    const Velmor::DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor) || !record.liveForceGraph) continue;
    sendFrame(frame.get(), record);
  }
}

void ReportFanOut::onStrokePhase(PM3Monitor& monitor, StrokePhase phase, std::int32_t durationMs) {
  LazyFrame frame([&] {
    return buildUpdateFrame(monitor, kNewStrokePhaseMessage, strokePhaseBody(phase, durationMs));
  });
  if (feed_.hasMessageObservers())
    feed_.observeFrame(monitor, kNewStrokePhaseMessage, *frame.get());
  feed_.observePhase(monitor, phase, durationMs);
  SendBatch batch(sendService_.load());
  for (const Velmor::DataConnection* page : registry_.pagesOf(monitor.unit)) {
    const Velmor::DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor) || !record.strokePhaseEvents) continue;
    sendFrame(frame.get(), record);
  }
}

void ReportFanOut::onStrokeData(PM3Monitor& monitor, const StrokeData& data) {
  // The body differs only in the force curve, which each receiver asks for or not; the
  // observer has the curve.
  LazyFrame withCurve([&] {
    return buildUpdateFrame(monitor, kStrokeDataUpdateMessage, strokeDataBody(data, true));
  });
  LazyFrame withoutCurve([&] {
    return buildUpdateFrame(monitor, kStrokeDataUpdateMessage, strokeDataBody(data, false));
  });
  if (feed_.hasMessageObservers())
    feed_.observeFrame(monitor, kStrokeDataUpdateMessage, *withCurve.get());
  feed_.observeStroke(monitor, data);
  SendBatch batch(sendService_.load());
  for (const Velmor::DataConnection* page : registry_.pagesOf(monitor.unit)) {
    const Velmor::DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor)) continue;
    sendFrame(record.forceGraph ? withCurve.get() : withoutCurve.get(), record);
  }
  sendStrokeStatistics(monitor, data);
}

void ReportFanOut::sendStrokeStatistics(const PM3Monitor& monitor, const StrokeData& data) {
  // Right after the stroke's own message, so a page sees the two together; the observers
  // (MQTT) take it whoever asked.
  LazyFrame frame([&] {
    return buildUpdateFrame(monitor, kStrokeStatisticsUpdateMessage, strokeStatisticsBody(data));
  });
  if (feed_.hasMessageObservers())
    feed_.observeFrame(monitor, kStrokeStatisticsUpdateMessage, *frame.get());
  SendBatch batch(sendService_.load());
  for (const Velmor::DataConnection* page : registry_.pagesOf(monitor.unit)) {
    const Velmor::DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor) || !record.strokeStatistics) continue;
    sendFrame(frame.get(), record.connection);
  }
}

void ReportFanOut::onTrainingData(PM3Monitor& monitor, const TrainingData& data) {
  feed_.observeTrainingData(monitor, data);
  SendBatch batch(sendService_.load());
  for (const Velmor::DataConnection* page : registry_.pagesOf(monitor.unit)) {
    const Velmor::DataConnection& record = *page;
    if (!receivesUpdatesOf(record, monitor)) continue;
    sendTrainingData(record, data);
  }
}

}  // namespace kelvane
