// One simulated monitor's life over time: waiting for the first stroke (workout state 0),
// rowing (1); for a fixed workout, at its end (10) for about two seconds while the rower
// stops, logged (12) for some seconds, rearming (13), then waiting again for the rest time
// before the next workout, so that a long-running server keeps producing finished workouts.
// In states 10 and 12 the work time and work distance hold the workout's totals.
//
// Also holds the unit's force-plot buffer: the points of the latest drive, emptied as they
// are taken and replaced when the next drive begins.
//
// Moves only forward, to the times it is given. Owned by the ergometer, which serialises
// every call; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/sim/rower_model.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/sim_time.h"
#include "sdk/sim/unit_readings.h"

namespace kelvane::sim {

class UnitTimeline {
 public:
  // The timeline of the scenario's unit (0-based), which rows at that unit's rate and pace.
  UnitTimeline(const Scenario& scenario, int unit, std::uint64_t seed);

  // Moves the unit to t; an earlier t than the latest is taken as the latest.
  void advanceTo(SimMicros t);
  // A page programmed workout at t (the unit has been advanced to t): whatever the unit was
  // doing ends, and the rower sits ready, rowing the new workout after firstStrokeAfter.
  void program(const WorkoutPlan& workout, SimMicros t, SimMicros firstStrokeAfter);
  // A race's calls (the unit has been advanced to t): waiting for its first stroke, the rower
  // holds until told to go (holdStart), then takes it at `at` (startAt). Nothing while rowing.
  void holdStart();
  void startAt(SimMicros at);
  bool waiting() const { return stage_ == Stage::Waiting; }
  // The readings at the latest time.
  UnitReadings readings() const;
  // Takes up to max of the force points that have arrived and were not taken yet.
  std::size_t takeForcePoints(std::uint16_t* out, std::size_t max);

 private:
  enum class Stage { Waiting, Rowing, Resting, Ended, Logged, Rearming };

  void startRowing(SimMicros at);
  // The time within the current stroke at which the fixed workout reaches its target.
  SimMicros targetReachedAt() const;
  void finishWorkout(SimMicros at);
  // The end of an interval that is not the last: the rest begins.
  void beginRest(SimMicros at);
  bool isIntervals() const;
  double distanceAt(SimMicros t) const;
  double caloriesAt(SimMicros t) const;
  const Stroke* latestFinishedDrive() const;
  // The heart rate and the latest drive's statistics into r.
  void addStrokeStatistics(UnitReadings& r) const;
  Stroke* forceSource();

  // From the scenario.
  WorkoutPlan workout_;
  std::uint8_t dragFactor_;
  SimMicros restMicros_;
  bool standardValues_;
  bool heartRateStrap_;

  RowerModel rower_;
  Stage stage_ = Stage::Waiting;
  SimMicros stageUntil_;  // Waiting: the first stroke; Ended, Logged, Rearming: their end
  SimMicros now_ = 0;

  // The workout in progress (or just finished).
  SimMicros workStart_ = 0;
  std::uint64_t strokesThisWorkout_ = 0;
  Stroke current_;
  Stroke previous_;
  double metresAtStrokeStart_ = 0;    // of current_
  double caloriesAtStrokeStart_ = 0;  // of current_
  SimMicros heldMicros_ = 0;          // totals held in states 10 and 12
  double heldMetres_ = 0;
  double heldCalories_ = 0;
  // Intervals: the one being rowed (from 0), where it began, the rest taken so far.
  int interval_ = 0;
  double intervalStartMetres_ = 0;
  SimMicros intervalStart_ = 0;
  SimMicros restedMicros_ = 0;

  // The force-plot buffer: points of the stroke with this serial, this many taken.
  std::uint64_t forceSerial_ = 0;
  std::size_t forceTaken_ = 0;
};

}  // namespace kelvane::sim
