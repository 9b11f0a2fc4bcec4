// The person rowing: plans one stroke after another at the scenario's rate and pace, with
// small seeded jitter in timing, pace and force. A stroke is catch (stroke state 1), drive
// (2), dwell (3) and recovery (4); every state lasts at least 200 ms, since the monitor layer
// samples the state once per pass of 80 ms or more and a shorter one could be missed.
// Owned by one unit's timeline; not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/sim/seeded_random.h"
#include "sdk/sim/sim_time.h"

namespace kelvane::sim {

// The ergometer's physics, shared by the rower and the unit's timeline: how pace, speed,
// power and calories relate. Pure functions.

// Watts for a pace: power = 2.80 / (seconds per metre)^3.
inline double powerForPace(double secondsPer500m) {
  const double secondsPerMetre = secondsPer500m / 500.0;
  return 2.80 / (secondsPerMetre * secondsPerMetre * secondsPerMetre);
}

inline double speedForPace(double secondsPer500m) {
  return 500.0 / secondsPer500m;
}

// Calories per hour burnt at a power: four times the mechanical work (1 W for an hour is
// 0.8604 kcal), plus a resting 300 per hour.
inline double caloriesPerHourForPower(double watts) {
  return 4.0 * 0.8604 * watts + 300.0;
}

struct Stroke {
  std::uint64_t serial = 0;  // 1 for a unit's first stroke; 0 = no stroke
  SimMicros start = 0;       // the catch begins
  SimMicros driveStart = 0;
  SimMicros dwellStart = 0;
  SimMicros recoveryStart = 0;
  SimMicros end = 0;  // the next catch
  // Force points stop arriving here (the workout ended during the drive).
  SimMicros forceCutoff = kNever;

  double paceSecondsPer500m = 0;
  double metresPerSecond = 0;  // steady over the whole cycle
  double watts = 0;
  double strokesPerMinute = 0;
  double driveLengthMetres = 0;  // the handle's travel in the drive

  // The drive's force points arrive evenly spread over the drive. They are shaped only when
  // first asked for (from their own seed, so the rower stays the same however it is read):
  // a clock that jumps far ahead then costs no more than the strokes' timings.
  std::size_t forcePointCount = 0;
  double peakForce = 0;
  std::uint64_t forceSeed = 0;

  // Stroke state 1 to 4 at t within [start, end).
  std::uint8_t strokeStateAt(SimMicros t) const;
  // How many force points have arrived by t.
  std::size_t forcePointsArrivedBy(SimMicros t) const;
  // The force points, shaped on first use (a cache: the stroke is the same either way).
  const std::vector<std::uint16_t>& forcePoints() const;

 private:
  mutable std::vector<std::uint16_t> shapedPoints_;
  mutable std::uint64_t shapedFor_ = 0;  // the serial shapedPoints_ belong to; 0 = none
};

// What the monitor measures of a drive, in the units of its stroke statistics: taken from
// the force points the stroke draws (in pounds-force, as the monitor's plot is), so the
// peak and average agree with the curve a page receives.
struct DriveStatistics {
  std::uint16_t peakForceTenthsLbf = 0;
  std::uint16_t averageForceTenthsLbf = 0;
  std::uint16_t impulseForceTenthsLbf = 0;  // force over the drive's time, 0.1 lbf·s
  std::uint16_t workTenthsJoule = 0;        // average force times the drive length
  std::uint16_t driveLengthCentimetres = 0;
  std::uint8_t driveHundredths = 0;
  std::uint16_t recoveryHundredths = 0;
};
DriveStatistics driveStatisticsOf(const Stroke& stroke);

// The heart rate of a rower who has rowed for rowingSeconds at watts, having started at rest:
// it rises towards a level set by the effort, as a heart does, within about a minute.
double heartRateAfter(double rowingSeconds, double watts);

class RowerModel {
 public:
  RowerModel(double strokesPerMinute, double paceSecondsPer500m, std::uint64_t seed);

  // Plans the next stroke, beginning at start, into *stroke (reusing its buffers).
  void planStroke(SimMicros start, Stroke* stroke);

 private:
  double strokesPerMinute_;
  double paceSecondsPer500m_;
  SeededRandom random_;
  std::uint64_t strokesPlanned_ = 0;
};

}  // namespace kelvane::sim
