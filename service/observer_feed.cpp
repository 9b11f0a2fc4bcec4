// WebSocketHandler, the messages handed to the message observer: each monitor message once, in the pages' text
// form, whoever is connected. Live updates carry every optional member a page may ask for;
// the summary's hash is over the observer's session text. Nothing is built without an
// observer.
#include <algorithm>

#include "base/clock.h"
#include "service/web_socket_handler.h"
#include "service/wire/json_text.h"
#include "service/wire/message_types.h"
#include "service/wire/training_summary.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

void WebSocketHandler::setMessageObserver(kelvane::MonitorMessageObserver* observer,
                                          const std::string& sessionId) {
  messageObserver = observer;
  observerSessionId = sessionId;
}

void WebSocketHandler::setRecordObserver(kelvane::MonitorRecordObserver* observer,
                                         const std::string& sessionId) {
  recordObserver = observer;
  recordObserverSessionId = sessionId;
}

namespace {

// One message for the observer, from a page's frame text without the line feed that ends it.
kelvane::MonitorMessage observedMessage(const kelvane::PM3Monitor& monitor,
                                        const char* messageType, std::string pageText,
                                        bool summary) {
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
  if (!messageObserver) return;
  messageObserver->onMonitorMessage(
      observedMessage(monitor, messageType, envelopeText(messageType, body), summary));
}

void WebSocketHandler::observeFrame(const kelvane::PM3Monitor& monitor, const char* messageType,
                                    const kelvane::SharedFrame& frame) {
  if (!messageObserver) return;
  messageObserver->onMonitorMessage(observedMessage(monitor, messageType, frame.payload, false));
}

void WebSocketHandler::observeTrainingData(const kelvane::PM3Monitor& monitor,
                                           const kelvane::TrainingData& data) {
  if (recordObserver) {
    const kelvane::TimePoint now = kelvane::utcNow();
    recordObserver->onTrainingRecord(
        monitor.unit, data,
        kelvane::writeJsonText(
            kelvane::trainingSummaryBody(data, recordObserverSessionId, summarySecret, now)),
        now);
  }
  if (!messageObserver) return;
  observe(monitor, kelvane::kTrainingDataUpdateMessage,
          kelvane::trainingSummaryBody(data, observerSessionId, summarySecret, kelvane::utcNow()),
          true);
}

void WebSocketHandler::observeStroke(const kelvane::PM3Monitor& monitor,
                                     const kelvane::StrokeData& stroke) {
  if (recordObserver) recordObserver->onStrokeRecord(monitor.unit, stroke, kelvane::utcNow());
}

void WebSocketHandler::observePhase(const kelvane::PM3Monitor& monitor, kelvane::StrokePhase phase,
                                    std::int32_t durationMs) {
  if (recordObserver) {
    recordObserver->onStrokePhaseRecord(monitor.unit, phase, durationMs, kelvane::utcNow());
  }
}

void WebSocketHandler::observeError(const kelvane::PM3Monitor& monitor, int code, const std::string& text) {
  if (recordObserver) recordObserver->onMonitorFailed(monitor.unit, code, text);
  if (!messageObserver) return;
  Json::Value body(Json::objectValue);
  body["text"] = text;
  body["code"] = code;
  observe(monitor, kelvane::kErrorMessage, body);
}

void WebSocketHandler::observeMonitorReady(const DataMonitor& monitor) {
  if (recordObserver) recordObserver->onMonitorReady(monitor.unit, monitor.unitCount);
  if (!messageObserver && !recordObserver) return;
  if (messageObserver) messageObserver->onMonitorCount(monitor.unitCount);
  observeTrainingData(monitor, monitor.trainingData);
}

int WebSocketHandler::observedMonitorCount() const {
  // A monitor is served while it has clients or an observer keeps it.
  if (!messageObserver && !recordObserver) return 0;
  int found = 1;
  for (const DataMonitor& monitor : monitors) found = std::max<int>(found, monitor.unitCount);
  return found;
}

}  // namespace Velmor
