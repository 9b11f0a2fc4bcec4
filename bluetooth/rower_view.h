// RowerView: one monitor as a Bluetooth rower sees it, kept from the monitor's records: the
// Rower Data values, the training status, and the Fitness Machine Status events the workout
// causes (started, stopped, reset). The control point's reset, stop and start act on this
// view only (the monitor's own workout is left alone): reset counts from zero again, stop and
// pause hold the values until start.
//
// Threads: the MonitorRecordObserver calls come from the data thread and only take the
// view's mutex for a few assignments, then call the wake function given at construction
// (which must not block either). Everything else may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/rower_data.h"
#include "service/monitor_record_observer.h"

namespace kelvane {

class RowerView : public MonitorRecordObserver {
 public:
  // deviceNr: the monitor this view follows (the others' records are ignored). wake is
  // called after every change of what the view shows.
  RowerView(int deviceNr, std::function<void()> wake);

  void onMonitorReady(int deviceNr, int unitCount) override;
  void onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                           const TimePoint& at) override;
  void onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint& at) override;
  void onTrainingRecord(int deviceNr, const TrainingData& record, const std::string& summaryText,
                        const TimePoint& at) override;
  void onMonitorFailed(int deviceNr, int code, const std::string& text) override;

  int deviceNr() const { return deviceNr_; }
  // The values to send now (held while stopped or paused).
  RowerValues values() const;
  std::uint8_t trainingStatus() const;
  // The Fitness Machine Status values (op code, then parameters) since the last call.
  std::vector<BluetoothValue> takeStatusEvents();

  // The control point's procedures, on this view.
  void reset();
  void stopOrPause(std::uint8_t parameter);
  void startOrResume();

 private:
  // The monitor's totals at the last reset; values count from them. Guarded by mutex_.
  struct Baseline {
    std::uint32_t strokes = 0;
    std::uint32_t distance = 0;
    std::uint32_t seconds = 0;
    std::uint32_t energy = 0;
  };

  RowerValues currentLocked() const;
  void pushStatusLocked(BluetoothValue event);
  void startNewWorkoutLocked();

  const int deviceNr_;
  const std::function<void()> wake_;

  mutable std::mutex mutex_;  // guards every field below
  // What the monitor reported, totals since its workout began.
  std::uint32_t strokes_ = 0;
  std::uint32_t distance_ = 0;
  std::uint32_t seconds_ = 0;
  std::uint32_t energy_ = 0;
  std::uint32_t energyPerHour_ = 0;
  std::uint32_t lastStrokeDistance_ = 0;
  double strokeRate_ = 0;
  double pace_ = 0;
  int power_ = 0;
  std::uint8_t heartRate_ = 0;  // the latest stroke's, beats per minute; 0: no strap
  double strokeRateSum_ = 0;    // of the strokes since the baseline, for the averages
  double powerSum_ = 0;
  std::uint32_t averagedStrokes_ = 0;
  std::uint16_t workoutState_ = 0;
  bool knowsWorkoutState_ = false;
  Baseline baseline_;
  bool held_ = false;  // stopped or paused by the control point
  RowerValues heldValues_;
  std::uint8_t trainingStatus_;
  std::vector<BluetoothValue> statusEvents_;
};

}  // namespace kelvane
