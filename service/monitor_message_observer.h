// MonitorMessageObserver: receives every message a monitor causes, once per message, whether
// or not a page is connected: the stroke phases, live force points, stroke values and
// workout summaries the data thread reports, and a monitor's errors. The WebSocketHandler's
// ObserverFeed (service/observer_feed.h) calls it; the MQTT publisher (publish/) is the one
// implementation.
//
// Threads: every call comes from the data thread, inside a pass, with stateLock held
// shared (for a turn run on a worker, once the data thread takes up its reports). An observer must
// never block or wait for the network there: it only queues.
#pragma once

#include <string>

namespace kelvane {

struct MonitorMessage {
  int deviceNr = 0;         // the reporting monitor's unit
  std::string messageType;  // "newStrokePhase", "StrokeDataUpdate", ...
  // The envelope {data, messageType} in the pages' text form, without the final line feed.
  // Live updates carry every optional member a page can ask for (live force points, the
  // force curve); a summary's hash is over the observer's own session text.
  std::string text;
  bool summary = false;  // a "TrainingDataUpdate": the state of the workout, worth keeping
};

class MonitorMessageObserver {
 public:
  MonitorMessageObserver() = default;
  MonitorMessageObserver(const MonitorMessageObserver&) = delete;
  MonitorMessageObserver& operator=(const MonitorMessageObserver&) = delete;
  virtual ~MonitorMessageObserver() = default;

  virtual void onMonitorMessage(MonitorMessage message) = 0;
  // The number of units the monitors have found, after a monitor's (re)initialisation.
  virtual void onMonitorCount(int count) = 0;
};

}  // namespace kelvane
