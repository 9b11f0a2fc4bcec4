#include "service/observer_feed.h"

#include "base/clock.h"
#include "service/report_fan_out.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"
#include "service/wire/training_summary.h"

namespace kelvane {

void ObserverFeed::add(MonitorMessageObserver* observer, const std::string& sessionId) {
  observers_.add(observer, sessionId);
}

void ObserverFeed::remove(MonitorMessageObserver* observer) {
  observers_.remove(observer);
}

void ObserverFeed::add(MonitorRecordObserver* observer, const std::string& sessionId) {
  observers_.add(observer, sessionId);
}

void ObserverFeed::remove(MonitorRecordObserver* observer) {
  observers_.remove(observer);
}

namespace {

// One message for the observer, from a page's frame text without the line feed that ends it.
MonitorMessage observedMessage(const PM3Monitor& monitor, const char* messageType,
                               std::string pageText, bool summary) {
  MonitorMessage message;
  message.deviceNr = monitor.unit;
  message.messageType = messageType;
  message.text = std::move(pageText);
  message.text.pop_back();
  message.summary = summary;
  return message;
}

}  // namespace

void ObserverFeed::observe(const PM3Monitor& monitor, const char* messageType,
                           const Json::Value& body, bool summary) {
  if (!observers_.hasMessageObservers()) return;
  const std::string text = ReportFanOut::envelopeText(messageType, body);
  observers_.forEachMessageObserver([&](MonitorMessageObserver& observer, const std::string&) {
    observer.onMonitorMessage(observedMessage(monitor, messageType, text, summary));
  });
}

void ObserverFeed::observeFrame(const PM3Monitor& monitor, const char* messageType,
                                const SharedFrame& frame) {
  observers_.forEachMessageObserver([&](MonitorMessageObserver& observer, const std::string&) {
    observer.onMonitorMessage(observedMessage(monitor, messageType, frame.payload, false));
  });
}

void ObserverFeed::observeTrainingData(const PM3Monitor& monitor, const TrainingData& data) {
  // Each observer's summary is hashed over its own session text.
  const TimePoint now = utcNow();
  observers_.forEachRecordObserver(
      [&](MonitorRecordObserver& observer, const std::string& sessionId) {
        observer.onTrainingRecord(
            monitor.unit, data,
            writeJsonText(trainingSummaryBody(data, sessionId, summarySecret_, now)), now);
      });
  observers_.forEachMessageObserver([&](MonitorMessageObserver& observer,
                                        const std::string& sessionId) {
    const char* type = kTrainingDataUpdateMessage;
    observer.onMonitorMessage(observedMessage(
        monitor, type,
        ReportFanOut::envelopeText(type, trainingSummaryBody(data, sessionId, summarySecret_, now)),
        true));
  });
}

void ObserverFeed::observeStroke(const PM3Monitor& monitor, const StrokeData& stroke) {
  if (!observers_.hasRecordObservers()) return;
  const TimePoint now = utcNow();
  observers_.forEachRecordObserver([&](MonitorRecordObserver& observer, const std::string&) {
    observer.onStrokeRecord(monitor.unit, stroke, now);
  });
}

void ObserverFeed::observePhase(const PM3Monitor& monitor, StrokePhase phase,
                                std::int32_t durationMs) {
  if (!observers_.hasRecordObservers()) return;
  const TimePoint now = utcNow();
  observers_.forEachRecordObserver([&](MonitorRecordObserver& observer, const std::string&) {
    observer.onStrokePhaseRecord(monitor.unit, phase, durationMs, now);
  });
}

void ObserverFeed::observeError(const PM3Monitor& monitor, int code, const std::string& text) {
  observers_.forEachRecordObserver([&](MonitorRecordObserver& observer, const std::string&) {
    observer.onMonitorFailed(monitor.unit, code, text);
  });
  if (!observers_.hasMessageObservers()) return;
  Json::Value body(Json::objectValue);
  body["text"] = text;
  body["code"] = code;
  observe(monitor, kErrorMessage, body);
}

void ObserverFeed::observeMonitorReady(const Velmor::DataMonitor& monitor) {
  if (!observers_.any()) return;
  observers_.forEachRecordObserver([&](MonitorRecordObserver& observer, const std::string&) {
    observer.onMonitorReady(monitor.unit, monitor.unitCount);
  });
  observers_.forEachMessageObserver([&](MonitorMessageObserver& observer, const std::string&) {
    observer.onMonitorCount(monitor.unitCount);
  });
  observeTrainingData(monitor, monitor.trainingData);
}

}  // namespace kelvane
