#include "workouts/workout_totals.h"

#include <algorithm>

namespace kelvane::workouts {

double speedOfPace(double paceSeconds) {
  return paceSeconds > 0 ? 500.0 / paceSeconds : 0;
}

StrokeTotals totalsOf(const Workout& workout, std::size_t first, std::size_t last) {
  StrokeTotals totals;
  last = std::min(last, workout.strokes.size());
  if (first >= last) return totals;
  const WorkoutStroke* before = first > 0 ? &workout.strokes[first - 1] : nullptr;
  const WorkoutStroke& end = workout.strokes[last - 1];
  totals.strokes = last - first;
  totals.startSeconds = before ? before->elapsedSeconds() : 0;
  totals.seconds = std::max(0.0, end.elapsedSeconds() - totals.startSeconds);
  // A monitor that counts each interval from zero: the interval's own last values.
  const double startMetres = before ? before->metres() : 0;
  totals.metres = end.metres() >= startMetres ? end.metres() - startMetres : end.metres();
  if (end.elapsedSeconds() < totals.startSeconds) totals.seconds = end.elapsedSeconds();
  // The run that ends the workout ends where the monitor said it did: a fixed piece's end
  // values lie beyond its last stroke.
  if (last == workout.strokes.size() && workout.endMetres && workout.endSeconds &&
      *workout.endMetres >= startMetres && *workout.endSeconds >= totals.startSeconds) {
    totals.metres = *workout.endMetres - startMetres;
    totals.seconds = *workout.endSeconds - totals.startSeconds;
  }
  totals.averageSpeed = totals.seconds > 0 ? totals.metres / totals.seconds : 0;
  const std::uint16_t startCalories = before ? before->calories : 0;
  totals.calories = end.calories >= startCalories ? end.calories - startCalories : end.calories;
  double power = 0;
  double rate = 0;
  double heart = 0;
  std::size_t heartCount = 0;
  for (std::size_t i = first; i < last; ++i) {
    const WorkoutStroke& s = workout.strokes[i];
    power += s.power;
    rate += s.strokeRate;
    totals.maxPower = std::max(totals.maxPower, s.power);
    totals.maxRate = std::max(totals.maxRate, s.strokeRate);
    totals.maxSpeed = std::max(totals.maxSpeed, speedOfPace(s.paceSeconds));
    if (s.heartRate) {
      heart += *s.heartRate;
      ++heartCount;
      totals.maxHeartRate = std::max<std::uint16_t>(totals.maxHeartRate.value_or(0), *s.heartRate);
    }
  }
  totals.averagePower = power / static_cast<double>(totals.strokes);
  totals.averageRate = rate / static_cast<double>(totals.strokes);
  if (heartCount) totals.averageHeartRate = heart / static_cast<double>(heartCount);
  return totals;
}

}  // namespace kelvane::workouts
