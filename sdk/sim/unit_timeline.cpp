#include "sdk/sim/unit_timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sdk/csafe_protocol.h"

namespace kelvane::sim {
namespace {

// How long the states after a fixed workout last.
struct EndTunables {
  // The rower stops; the monitor layer reads the end state at least every 200 ms.
  SimMicros ended = 2 * kMicrosPerSecond;
  // Long enough for every client's page to take the logged workout.
  SimMicros logged = 5 * kMicrosPerSecond;
  SimMicros rearming = 1 * kMicrosPerSecond;
};

const EndTunables kEnd;

std::uint8_t workoutTypeOf(WorkoutKind kind) {
  switch (kind) {
    case WorkoutKind::FixedDistance: return csafe::kWorkoutTypeFixedDistanceSplits;
    case WorkoutKind::FixedTime: return csafe::kWorkoutTypeFixedTimeSplits;
    case WorkoutKind::FixedCalories: return csafe::kWorkoutTypeFixedCalorie;
    case WorkoutKind::DistanceIntervals:
    case WorkoutKind::TimeIntervals: return csafe::kWorkoutTypeVariableInterval;
    case WorkoutKind::JustRow: break;
  }
  return csafe::kWorkoutTypeJustRowSplits;
}

std::uint32_t inTenths(double metres) {
  const double tenths = std::floor(metres * 10.0 + 1e-6);
  return static_cast<std::uint32_t>(std::clamp(tenths, 0.0, 4294967295.0));
}

std::uint16_t roundedTo16Bits(double value) {
  return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

}  // namespace

UnitTimeline::UnitTimeline(const Scenario& scenario, int unit, std::uint64_t seed)
    : workout_(scenario.workout),
      dragFactor_(static_cast<std::uint8_t>(std::clamp(scenario.dragFactor, 0, 255))),
      restMicros_(secondsToMicros(scenario.restSeconds)),
      standardValues_(scenario.standardValues),
      heartRateStrap_(scenario.heartRateStrap),
      rower_(scenario.rateOf(unit), scenario.paceOf(unit), seed),
      stageUntil_(secondsToMicros(scenario.startSeconds)) {}

void UnitTimeline::advanceTo(SimMicros t) {
  now_ = std::max(now_, t);
  for (;;) {
    switch (stage_) {
      case Stage::Waiting:
        if (now_ < stageUntil_) return;
        startRowing(stageUntil_);
        break;
      case Stage::Rowing: {
        const SimMicros reached = targetReachedAt();
        if (reached <= now_) {
          if (isIntervals() && interval_ + 1 < workout_.intervals) {
            beginRest(reached);
          } else {
            finishWorkout(reached);
          }
          break;
        }
        if (now_ < current_.end) return;
        metresAtStrokeStart_ = distanceAt(current_.end);
        caloriesAtStrokeStart_ = caloriesAt(current_.end);
        std::swap(previous_, current_);
        rower_.planStroke(previous_.end, &current_);
        ++strokesThisWorkout_;
        break;
      }
      case Stage::Resting:
        if (now_ < stageUntil_) return;
        // The next interval: the rower pulls again at the end of the rest.
        stage_ = Stage::Rowing;
        restedMicros_ += stageUntil_ - intervalStart_;
        intervalStart_ = stageUntil_;
        intervalStartMetres_ = heldMetres_;
        metresAtStrokeStart_ = heldMetres_;
        caloriesAtStrokeStart_ = heldCalories_;
        rower_.planStroke(stageUntil_, &current_);
        ++strokesThisWorkout_;
        break;
      case Stage::Ended:
        if (now_ < stageUntil_) return;
        stage_ = Stage::Logged;
        stageUntil_ += kEnd.logged;
        break;
      case Stage::Logged:
        if (now_ < stageUntil_) return;
        stage_ = Stage::Rearming;
        stageUntil_ += kEnd.rearming;
        break;
      case Stage::Rearming:
        if (now_ < stageUntil_) return;
        stage_ = Stage::Waiting;
        stageUntil_ += restMicros_;
        break;
    }
  }
}

void UnitTimeline::startRowing(SimMicros at) {
  // Keep the stroke whose drive last filled the force-plot buffer.
  if (current_.serial != 0 && current_.forceCutoff >= current_.driveStart) {
    std::swap(previous_, current_);
  }
  stage_ = Stage::Rowing;
  workStart_ = at;
  metresAtStrokeStart_ = 0;
  caloriesAtStrokeStart_ = 0;
  rower_.planStroke(at, &current_);
  strokesThisWorkout_ = 1;
  interval_ = 0;
  intervalStart_ = at;
  intervalStartMetres_ = 0;
  restedMicros_ = 0;
}

void UnitTimeline::program(const WorkoutPlan& workout, SimMicros t, SimMicros firstStrokeAfter) {
  now_ = std::max(now_, t);
  workout_ = workout;
  stage_ = Stage::Waiting;
  stageUntil_ = now_ + firstStrokeAfter;
  heldMicros_ = 0;
  heldMetres_ = 0;
  heldCalories_ = 0;
  current_.forceCutoff = std::min(current_.forceCutoff, now_);
}

void UnitTimeline::holdStart() {
  if (stage_ == Stage::Waiting) stageUntil_ = kNever;
}

void UnitTimeline::startAt(SimMicros at) {
  if (stage_ == Stage::Waiting) stageUntil_ = std::max(at, now_);
}

bool UnitTimeline::isIntervals() const {
  return workout_.kind == WorkoutKind::DistanceIntervals ||
         workout_.kind == WorkoutKind::TimeIntervals;
}

void UnitTimeline::beginRest(SimMicros at) {
  heldMicros_ = at - workStart_ - restedMicros_;
  heldMetres_ = intervalStartMetres_ + workout_.metres;
  if (workout_.kind == WorkoutKind::TimeIntervals) heldMetres_ = distanceAt(at);
  heldCalories_ = caloriesAt(at);
  current_.forceCutoff = at;
  ++interval_;
  stage_ = Stage::Resting;
  intervalStart_ = at;
  stageUntil_ = at + secondsToMicros(workout_.intervalRestSeconds);
}

SimMicros UnitTimeline::targetReachedAt() const {
  SimMicros reached = kNever;
  const auto afterStrokeStart = [this](double seconds) {
    return current_.start + static_cast<SimMicros>(std::ceil(
                                std::max(seconds, 0.0) * static_cast<double>(kMicrosPerSecond)));
  };
  if (workout_.kind == WorkoutKind::FixedDistance ||
      workout_.kind == WorkoutKind::DistanceIntervals) {
    const double target = workout_.kind == WorkoutKind::FixedDistance
                              ? workout_.metres
                              : intervalStartMetres_ + workout_.metres;
    reached = afterStrokeStart((target - metresAtStrokeStart_) / current_.metresPerSecond);
  } else if (workout_.kind == WorkoutKind::FixedTime) {
    reached = workStart_ + secondsToMicros(workout_.seconds);
  } else if (workout_.kind == WorkoutKind::TimeIntervals) {
    reached = intervalStart_ + secondsToMicros(workout_.seconds);
  } else if (workout_.kind == WorkoutKind::FixedCalories) {
    const double perSecond = caloriesPerHourForPower(current_.watts) / 3600.0;
    reached = afterStrokeStart((workout_.calories - caloriesAtStrokeStart_) / perSecond);
  }
  // A target beyond this stroke is reached in a later one, at that stroke's speed.
  return reached < current_.end ? reached : kNever;
}

void UnitTimeline::finishWorkout(SimMicros at) {
  heldMicros_ = at - workStart_ - restedMicros_;
  heldMetres_ = workout_.kind == WorkoutKind::FixedDistance ? workout_.metres
                : workout_.kind == WorkoutKind::DistanceIntervals
                    ? intervalStartMetres_ + workout_.metres
                    : distanceAt(at);
  heldCalories_ = caloriesAt(at);
  current_.forceCutoff = at;
  stage_ = Stage::Ended;
  stageUntil_ = at + kEnd.ended;
}

double UnitTimeline::distanceAt(SimMicros t) const {
  return metresAtStrokeStart_ + current_.metresPerSecond * microsToSeconds(t - current_.start);
}

double UnitTimeline::caloriesAt(SimMicros t) const {
  return caloriesAtStrokeStart_ +
         caloriesPerHourForPower(current_.watts) / 3600.0 * microsToSeconds(t - current_.start);
}

const Stroke* UnitTimeline::latestFinishedDrive() const {
  if (now_ >= current_.dwellStart) return &current_;
  return strokesThisWorkout_ >= 2 ? &previous_ : nullptr;
}

UnitReadings UnitTimeline::readings() const {
  UnitReadings r;
  r.workoutType = workoutTypeOf(workout_.kind);
  r.dragFactor = dragFactor_;
  if (isIntervals()) {
    r.restSeconds = roundedTo16Bits(workout_.intervalRestSeconds);
    r.intervalCount = static_cast<std::uint8_t>(std::clamp(interval_, 0, 255));
    r.intervalType = workout_.kind == WorkoutKind::DistanceIntervals ? csafe::kIntervalDistance
                                                                     : csafe::kIntervalTime;
  } else if (workout_.kind != WorkoutKind::JustRow) {
    r.restSeconds = roundedTo16Bits(microsToSeconds(restMicros_));
  }
  SimMicros workMicros = 0;
  double metres = 0;
  double calories = 0;
  switch (stage_) {
    case Stage::Waiting: r.workoutState = csafe::kWorkoutWaitingToBegin; break;
    case Stage::Rearming: r.workoutState = csafe::kWorkoutRearm; break;
    case Stage::Resting:
      r.workoutState = csafe::kWorkoutIntervalRest;
      workMicros = heldMicros_;
      metres = heldMetres_;
      calories = heldCalories_;
      break;
    case Stage::Ended:
    case Stage::Logged:
      r.workoutState = stage_ == Stage::Ended ? csafe::kWorkoutEnd : csafe::kWorkoutLogged;
      workMicros = heldMicros_;
      metres = heldMetres_;
      calories = heldCalories_;
      break;
    case Stage::Rowing: {
      r.workoutState =
          workout_.kind == WorkoutKind::DistanceIntervals ? csafe::kWorkoutIntervalWorkDistance
          : workout_.kind == WorkoutKind::TimeIntervals   ? csafe::kWorkoutIntervalWorkTime
                                                          : csafe::kWorkoutRowing;
      r.strokeState = current_.strokeStateAt(now_);
      workMicros = now_ - workStart_ - restedMicros_;
      metres = distanceAt(now_);
      calories = caloriesAt(now_);
      if (const Stroke* drive = latestFinishedDrive()) {
        r.paceSecondsPerKm = roundedTo16Bits(drive->paceSecondsPer500m * 2.0);
        r.watts = roundedTo16Bits(drive->watts);
        r.strokesPerMinute =
            static_cast<std::uint8_t>(std::clamp(std::lround(drive->strokesPerMinute), 0L, 255L));
      }
      break;
    }
  }
  r.workTimeHundredths = static_cast<std::uint32_t>(workMicros / 10000);
  r.workDistanceTenths = inTenths(metres);
  r.calories = static_cast<std::uint16_t>(std::clamp(std::floor(calories), 0.0, 65535.0));
  addStrokeStatistics(r);
  if (standardValues_) {
    r.standardWorkSeconds = r.workTimeHundredths / 100;
    r.standardDistanceMetres = static_cast<std::uint16_t>(r.workDistanceTenths / 10);
  }
  return r;
}

void UnitTimeline::addStrokeStatistics(UnitReadings& r) const {
  // The heart rises while rowing, stays up while the finished workout is shown, and is back
  // at rest by the next one.
  double rowedSeconds = 0;
  double watts = 0;
  if (stage_ == Stage::Rowing) {
    rowedSeconds = microsToSeconds(now_ - workStart_);
    watts = current_.watts;
  } else if (stage_ == Stage::Ended || stage_ == Stage::Logged) {
    rowedSeconds = microsToSeconds(heldMicros_);
    watts = current_.watts;
  }
  if (heartRateStrap_)
    r.heartRate = static_cast<std::uint8_t>(std::lround(heartRateAfter(rowedSeconds, watts)));

  if (stage_ != Stage::Rowing) return;
  const Stroke* drive = latestFinishedDrive();
  if (!drive) return;
  const DriveStatistics stats = driveStatisticsOf(*drive);
  r.peakForceTenthsLbf = stats.peakForceTenthsLbf;
  r.averageForceTenthsLbf = stats.averageForceTenthsLbf;
  r.impulseForceTenthsLbf = stats.impulseForceTenthsLbf;
  r.workTenthsJoule = stats.workTenthsJoule;
  r.driveLengthCentimetres = stats.driveLengthCentimetres;
  r.driveHundredths = stats.driveHundredths;
  r.recoveryHundredths = stats.recoveryHundredths;
  r.strokeDistanceCentimetres =
      roundedTo16Bits(drive->metresPerSecond * microsToSeconds(drive->end - drive->start) * 100.0);
  const std::uint64_t drives = drive == &current_ ? strokesThisWorkout_ : strokesThisWorkout_ - 1;
  r.driveCount = static_cast<std::uint16_t>(std::min<std::uint64_t>(drives, 65535));
}

Stroke* UnitTimeline::forceSource() {
  if (current_.serial != 0 && std::min(now_, current_.forceCutoff) >= current_.driveStart) {
    return &current_;
  }
  return previous_.serial != 0 ? &previous_ : nullptr;
}

std::size_t UnitTimeline::takeForcePoints(std::uint16_t* out, std::size_t max) {
  Stroke* source = forceSource();
  if (!source) return 0;
  if (source->serial != forceSerial_) {
    forceSerial_ = source->serial;
    forceTaken_ = 0;
  }
  const std::size_t arrived = source->forcePointsArrivedBy(now_);
  const std::size_t count = std::min(max, arrived - std::min(arrived, forceTaken_));
  std::copy_n(source->forcePoints().begin() + static_cast<std::ptrdiff_t>(forceTaken_), count, out);
  forceTaken_ += count;
  return count;
}

}  // namespace kelvane::sim
