// The sums and extremes of a run of strokes (a lap, or the whole workout), as the exported
// files carry them. Pure functions.
#pragma once

#include <cstddef>

#include "workouts/workout.h"

namespace kelvane::workouts {

struct StrokeTotals {
  std::size_t strokes = 0;
  double startSeconds = 0;  // elapsed time at the run's start
  double seconds = 0;       // the run's length
  double metres = 0;        // the run's distance
  double averageSpeed = 0;  // m/s over the run (0 without time)
  double maxSpeed = 0;      // m/s, from the fastest stroke's pace
  double averagePower = 0;  // watts, per stroke
  std::uint16_t maxPower = 0;
  double averageRate = 0;  // strokes per minute, per stroke
  std::uint16_t maxRate = 0;
  std::uint16_t calories = 0;  // kcal in the run
  std::optional<double> averageHeartRate;
  std::optional<std::uint16_t> maxHeartRate;
};

// The speed in m/s of a pace in seconds per 500 m (0 for no pace).
double speedOfPace(double paceSeconds);

// The totals of strokes [first, last) of workout: time and distance from the stroke before
// first (or the workout's start) to the last stroke, or to the monitor's end values when the
// run is the workout's last.
StrokeTotals totalsOf(const Workout& workout, std::size_t first, std::size_t last);

}  // namespace kelvane::workouts
