// A workout's average force curve: the mean shape of its drives, as rowers compare it from
// one piece to the next. Each stroke's force points are spread over its drive (its first
// point at 0, its last at 1), resampled at kAverageCurvePoints evenly spaced shares of the
// drive, so that drives of any length add up point by point. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "workouts/workout.h"

namespace kelvane::workouts {

// Points of the average curve, at 0, 1/49, ..., 1 of the drive: finer than a chart of a few
// hundred pixels needs, coarser than the monitors' 60 to 90 points of a drive.
inline constexpr std::size_t kAverageCurvePoints = 50;

struct AverageForceCurve {
  std::size_t strokes = 0;      // the strokes averaged (those with a curve of 2 points or more)
  std::vector<double> newtons;  // kAverageCurvePoints forces, the first at the drive's start
};

// The curve's points resampled at count evenly spaced shares of it (linear between points),
// in the monitor's force units. Requires points.size() >= 2 and count >= 2.
std::vector<double> resampledCurve(const std::vector<std::uint16_t>& points, std::size_t count);

// The average curve of strokes [first, end) of workout, in newtons (the monitor's force
// points taken as pounds-force, as its stroke statistics give them). A stroke without a curve,
// or with a single point, is left out; nullopt when no stroke in the run has a curve.
std::optional<AverageForceCurve> averageForceCurveOf(const Workout& workout, std::size_t first,
                                                     std::size_t end);
// Of the whole workout.
std::optional<AverageForceCurve> averageForceCurveOf(const Workout& workout);

}  // namespace kelvane::workouts
