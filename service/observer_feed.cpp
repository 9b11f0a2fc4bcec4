// WebSocketHandler, what its observers receive: each monitor message once per observer, in the
// pages' text form, whoever is connected. Live updates carry every optional member a page may ask
// for; the summary's hash is over the observer's session text. Nothing is built without an
// observer.
#include <algorithm>

#include "base/clock.h"
#include "service/web_socket_handler.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"
#include "service/wire/training_summary.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

void WebSocketHandler::addMessageObserver(kelvane::MonitorMessageObserver* observer,
                                          const std::string& sessionId) {
  observers.add(observer, sessionId);
}

void WebSocketHandler::removeMessageObserver(kelvane::MonitorMessageObserver* observer) {
  observers.remove(observer);
}

void WebSocketHandler::addRecordObserver(kelvane::MonitorRecordObserver* observer,
                                         const std::string& sessionId) {
  observers.add(observer, sessionId);
}

void WebSocketHandler::removeRecordObserver(kelvane::MonitorRecordObserver* observer) {
  observers.remove(observer);
}

namespace {

// One message for the observer, from a page's frame text without the line feed that ends it.
kelvane::MonitorMessage observedMessage(const kelvane::PM3Monitor& monitor, const char* messageType,
                                        std::string pageText, bool summary) {
  kelvane::MonitorMessage message;
  message.deviceNr = monitor.unit;
  message.messageType = messageType;
  message.text = std::move(pageText);
  message.text.pop_back();
  message.summary = summary;
  return message;
}

}  // namespace

void WebSocketHandler::observe(const kelvane::PM3Monitor& monitor, const char* messageType,
                               const Json::Value& body, bool summary) {
  if (!observers.hasMessageObservers()) return;
  const std::string text = envelopeText(messageType, body);
  observers.forEachMessageObserver(
      [&](kelvane::MonitorMessageObserver& observer, const std::string&) {
        observer.onMonitorMessage(observedMessage(monitor, messageType, text, summary));
      });
}

void WebSocketHandler::observeFrame(const kelvane::PM3Monitor& monitor, const char* messageType,
                                    const kelvane::SharedFrame& frame) {
  observers.forEachMessageObserver(
      [&](kelvane::MonitorMessageObserver& observer, const std::string&) {
        observer.onMonitorMessage(observedMessage(monitor, messageType, frame.payload, false));
      });
}

void WebSocketHandler::observeTrainingData(const kelvane::PM3Monitor& monitor,
                                           const kelvane::TrainingData& data) {
  // Each observer's summary is hashed over its own session text.
  const kelvane::TimePoint now = kelvane::utcNow();
  observers.forEachRecordObserver([&](kelvane::MonitorRecordObserver& observer,
                                      const std::string& sessionId) {
    observer.onTrainingRecord(
        monitor.unit, data,
        kelvane::writeJsonText(kelvane::trainingSummaryBody(data, sessionId, summarySecret, now)),
        now);
  });
  observers.forEachMessageObserver(
      [&](kelvane::MonitorMessageObserver& observer, const std::string& sessionId) {
        const char* type = kelvane::kTrainingDataUpdateMessage;
        observer.onMonitorMessage(observedMessage(
            monitor, type,
            envelopeText(type, kelvane::trainingSummaryBody(data, sessionId, summarySecret, now)),
            true));
      });
}

void WebSocketHandler::observeStroke(const kelvane::PM3Monitor& monitor,
                                     const kelvane::StrokeData& stroke) {
  if (!observers.hasRecordObservers()) return;
  const kelvane::TimePoint now = kelvane::utcNow();
  observers.forEachRecordObserver(
      [&](kelvane::MonitorRecordObserver& observer, const std::string&) {
        observer.onStrokeRecord(monitor.unit, stroke, now);
      });
}

void WebSocketHandler::observePhase(const kelvane::PM3Monitor& monitor, kelvane::StrokePhase phase,
                                    std::int32_t durationMs) {
  if (!observers.hasRecordObservers()) return;
  const kelvane::TimePoint now = kelvane::utcNow();
  observers.forEachRecordObserver(
      [&](kelvane::MonitorRecordObserver& observer, const std::string&) {
        observer.onStrokePhaseRecord(monitor.unit, phase, durationMs, now);
      });
}

void WebSocketHandler::observeError(const kelvane::PM3Monitor& monitor, int code,
                                    const std::string& text) {
  observers.forEachRecordObserver(
      [&](kelvane::MonitorRecordObserver& observer, const std::string&) {
        observer.onMonitorFailed(monitor.unit, code, text);
      });
  if (!observers.hasMessageObservers()) return;
  Json::Value body(Json::objectValue);
  body["text"] = text;
  body["code"] = code;
  observe(monitor, kelvane::kErrorMessage, body);
}

void WebSocketHandler::observeMonitorReady(const DataMonitor& monitor) {
  if (!observers.any()) return;
  observers.forEachRecordObserver(
      [&](kelvane::MonitorRecordObserver& observer, const std::string&) {
        observer.onMonitorReady(monitor.unit, monitor.unitCount);
      });
  observers.forEachMessageObserver(
      [&](kelvane::MonitorMessageObserver& observer, const std::string&) {
        observer.onMonitorCount(monitor.unitCount);
      });
  observeTrainingData(monitor, monitor.trainingData);
}

int WebSocketHandler::observedMonitorCount() const {
  // A monitor is served while it has clients or an observer keeps it.
  if (!observers.any()) return 0;
  int found = 1;
  for (const DataMonitor& monitor : monitors) found = std::max<int>(found, monitor.unitCount);
  return found;
}

}  // namespace Velmor
