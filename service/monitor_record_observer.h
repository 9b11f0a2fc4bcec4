// MonitorRecordObserver: receives each monitor's records themselves, as the monitor reports
// them, whether or not a page is connected: every stroke's values, the stroke phases, every
// change of the workout record, the monitor becoming ready and its failures. The
// WebSocketHandler's ObserverFeed calls it beside the MonitorMessageObserver; the workout log
// (workouts/) is the one implementation. It takes the records rather than the pages' text because
// it keeps them: the exact values, the whole force curve, without building or parsing JSON on the
// data thread.
//
// Threads: every call comes from the data thread, inside a pass, with stateLock held
// shared (when a monitor's turn ran on a worker, once the data thread takes up what it
// reported). An observer must not block there for long: appending a line to a file is the
// most it may do.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "monitor/records.h"
#include "monitor/stroke_phase.h"

namespace kelvane {

class MonitorRecordObserver {
 public:
  MonitorRecordObserver() = default;
  MonitorRecordObserver(const MonitorRecordObserver&) = delete;
  MonitorRecordObserver& operator=(const MonitorRecordObserver&) = delete;
  virtual ~MonitorRecordObserver() = default;

  // The monitor on deviceNr is ready (initialised); unitCount monitors are found in all.
  virtual void onMonitorReady(int deviceNr, int unitCount) = 0;
  // The monitor entered phase at the time at; durationMs as the pages receive it.
  virtual void onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                                   const TimePoint& at) = 0;
  // A stroke's values are complete.
  virtual void onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint& at) = 0;
  // The workout record changed (or is the current one of a monitor just ready). summaryText
  // is the summary's body in the pages' text form, its hash (with the end values) over the
  // observer's session text.
  virtual void onTrainingRecord(int deviceNr, const TrainingData& record,
                                const std::string& summaryText, const TimePoint& at) = 0;
  // The monitor failed (code and text as the pages' "Error"); it is initialised again.
  virtual void onMonitorFailed(int deviceNr, int code, const std::string& text) = 0;
};

}  // namespace kelvane
