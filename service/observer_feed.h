// ObserverFeed: what the client service's observers (the workout log, the publisher, the
// race judge, the Bluetooth rower) receive: each monitor message once per observer, in the
// pages' text form, whoever is connected, and each monitor record. Live updates carry every
// optional member a page may ask for; a summary's hash is over the observer's own session
// text. Nothing is built without an observer.
//
// Threads: observers are added and removed from any thread (MonitorObservers' own lock); the
// observe operations run on the data thread, in a monitor's turn or as a pass takes a turn up.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "monitor/pm3_monitor.h"
#include "monitor/records.h"
#include "monitor/stroke_phase.h"
#include "service/data_monitor.h"
#include "service/monitor_observers.h"
#include "service/shared_frame.h"

namespace kelvane {

class ObserverFeed {
 public:
  // summarySecret (not owned) keys each summary's hash; it outlives the feed.
  explicit ObserverFeed(const std::string& summarySecret) : summarySecret_(summarySecret) {}
  ObserverFeed(const ObserverFeed&) = delete;
  ObserverFeed& operator=(const ObserverFeed&) = delete;

  // observer (not owned) is told every message (or record), its summaries hashed over
  // sessionId; it stays until removed. Once remove returns, observer is not called again.
  void add(MonitorMessageObserver* observer, const std::string& sessionId);
  void remove(MonitorMessageObserver* observer);
  void add(MonitorRecordObserver* observer, const std::string& sessionId);
  void remove(MonitorRecordObserver* observer);
  // Cheap checks for the hot paths.
  bool hasMessageObservers() const { return observers_.hasMessageObservers(); }
  bool any() const { return observers_.any(); }

  // Hands one message of monitor to each message observer.
  void observe(const PM3Monitor& monitor, const char* messageType, const Json::Value& body,
               bool summary = false);
  // The same for a live update whose frame the pages share: its text is not built again.
  void observeFrame(const PM3Monitor& monitor, const char* messageType, const SharedFrame& frame);
  // The summary of data for each observer, hashed over its session text.
  void observeTrainingData(const PM3Monitor& monitor, const TrainingData& data);
  // A monitor's error, on that monitor's device number.
  void observeError(const PM3Monitor& monitor, int code, const std::string& text);
  // A monitor became ready: its unit count and its current summary.
  void observeMonitorReady(const Velmor::DataMonitor& monitor);
  // A stroke's values, for the record observers.
  void observeStroke(const PM3Monitor& monitor, const StrokeData& stroke);
  // A phase change, for the record observers.
  void observePhase(const PM3Monitor& monitor, StrokePhase phase, std::int32_t durationMs);

 private:
  const std::string& summarySecret_;  // set before the endpoint starts, read-only after
  MonitorObservers observers_;        // the observers with their session texts; own lock
};

}  // namespace kelvane
