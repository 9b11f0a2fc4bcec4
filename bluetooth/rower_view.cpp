#include "bluetooth/rower_view.h"

#include <cmath>
#include <utility>

#include "bluetooth/ftms_protocol.h"
#include "sdk/csafe_protocol.h"

namespace kelvane {
namespace {

// The training status of a monitor's workout state.
std::uint8_t trainingStatusOf(std::uint16_t workoutState) {
  switch (workoutState) {
    case csafe::kWorkoutWaitingToBegin: return ftms::kTrainingIdle;
    case csafe::kWorkoutEnd:
    case csafe::kWorkoutTerminated:
    case csafe::kWorkoutLogged: return ftms::kTrainingPostWorkout;
    case csafe::kWorkoutRearm: return ftms::kTrainingPreWorkout;
    default: return ftms::kTrainingManualMode;  // rowing, resting between intervals
  }
}

bool isRowing(std::uint8_t trainingStatus) {
  return trainingStatus == ftms::kTrainingManualMode;
}

}  // namespace

RowerView::RowerView(int deviceNr, std::function<void()> wake)
    : deviceNr_(deviceNr), wake_(std::move(wake)), trainingStatus_(ftms::kTrainingIdle) {}

void RowerView::onMonitorReady(int, int) {}

void RowerView::onStrokePhaseRecord(int, StrokePhase, std::int32_t, const TimePoint&) {}

void RowerView::onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint&) {
  if (deviceNr != deviceNr_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stroke's distance below the last one's: the monitor began a new workout between two
    // records.
    if (stroke.distance < lastStrokeDistance_) startNewWorkoutLocked();
    lastStrokeDistance_ = stroke.distance;
    ++strokes_;
    distance_ = stroke.distance;
    seconds_ = stroke.time;
    energy_ = stroke.caloriesTotal;
    energyPerHour_ = stroke.caloriesPerHour;
    strokeRate_ = stroke.strokesPerMinute;
    pace_ = stroke.splitMinutes * 60 + stroke.splitSeconds;
    power_ = stroke.power;
    heartRate_ = stroke.heartRate;
    strokeRateSum_ += stroke.strokesPerMinute;
    powerSum_ += stroke.power;
    ++averagedStrokes_;
  }
  wake_();
}

void RowerView::onTrainingRecord(int deviceNr, const TrainingData& record, const std::string&,
                                 const TimePoint&) {
  if (deviceNr != deviceNr_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint8_t before = trainingStatus_;
    const bool wasKnown = knowsWorkoutState_;
    const std::uint16_t previousState = workoutState_;
    workoutState_ = record.workoutState;
    knowsWorkoutState_ = true;
    trainingStatus_ = trainingStatusOf(record.workoutState);
    if (record.workoutState == csafe::kWorkoutWaitingToBegin && wasKnown &&
        previousState != csafe::kWorkoutWaitingToBegin) {
      // The monitor was reset (a new workout waits): so is the rower.
      startNewWorkoutLocked();
      pushStatusLocked({ftms::kStatusReset});
    } else if (isRowing(trainingStatus_) && !isRowing(before)) {
      pushStatusLocked({ftms::kStatusStartedOrResumed});
    } else if (trainingStatus_ == ftms::kTrainingPostWorkout &&
               before != ftms::kTrainingPostWorkout && wasKnown) {
      pushStatusLocked({ftms::kStatusStoppedOrPaused, ftms::kStopParameter});
    }
    // The workout record moves on between strokes (distance and time every 200 ms).
    if (record.distance >= distance_ || record.workoutState == csafe::kWorkoutWaitingToBegin) {
      distance_ = record.distance;
      seconds_ = record.duration;
    }
  }
  wake_();
}

void RowerView::onMonitorFailed(int, int, const std::string&) {}

void RowerView::startNewWorkoutLocked() {
  strokes_ = distance_ = seconds_ = energy_ = energyPerHour_ = lastStrokeDistance_ = 0;
  strokeRate_ = pace_ = 0;
  power_ = 0;
  heartRate_ = 0;
  strokeRateSum_ = powerSum_ = 0;
  averagedStrokes_ = 0;
  baseline_ = Baseline{};
}

RowerValues RowerView::currentLocked() const {
  RowerValues v;
  auto since = [](std::uint32_t total, std::uint32_t base) {
    return total > base ? total - base : 0;
  };
  v.strokeCount = since(strokes_, baseline_.strokes);
  v.totalDistance = since(distance_, baseline_.distance);
  v.elapsedSeconds = since(seconds_, baseline_.seconds);
  v.energyTotal = since(energy_, baseline_.energy);
  if (v.strokeCount > 0) {
    v.strokeRate = strokeRate_;
    v.pace = pace_;
    v.power = power_;
    v.energyPerHour = energyPerHour_;
    if (heartRate_ != 0) v.heartRate = heartRate_;
  }
  if (averagedStrokes_ > 0) {
    v.averageStrokeRate = strokeRateSum_ / averagedStrokes_;
    v.averagePower = static_cast<int>(std::lround(powerSum_ / averagedStrokes_));
  }
  if (v.totalDistance > 0) v.averagePace = 500.0 * v.elapsedSeconds / v.totalDistance;
  return v;
}

RowerValues RowerView::values() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_ ? heldValues_ : currentLocked();
}

std::uint8_t RowerView::trainingStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trainingStatus_;
}

std::vector<BluetoothValue> RowerView::takeStatusEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(statusEvents_, {});
}

void RowerView::pushStatusLocked(BluetoothValue event) {
  statusEvents_.push_back(std::move(event));
}

void RowerView::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    baseline_ = Baseline{strokes_, distance_, seconds_, energy_};
    strokeRateSum_ = powerSum_ = 0;
    averagedStrokes_ = 0;
    held_ = false;
    pushStatusLocked({ftms::kStatusReset});
  }
  wake_();
}

void RowerView::stopOrPause(std::uint8_t parameter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) heldValues_ = currentLocked();
    held_ = true;
    pushStatusLocked({ftms::kStatusStoppedOrPaused, parameter});
  }
  wake_();
}

void RowerView::startOrResume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    pushStatusLocked({ftms::kStatusStartedOrResumed});
  }
  wake_();
}

}  // namespace kelvane
