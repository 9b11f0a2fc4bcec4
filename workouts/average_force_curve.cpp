#include "workouts/average_force_curve.h"

#include <algorithm>

#include "sdk/csafe_protocol.h"

namespace kelvane::workouts {

std::vector<double> resampledCurve(const std::vector<std::uint16_t>& points, std::size_t count) {
  std::vector<double> out(count);
  const std::size_t last = points.size() - 1;
  for (std::size_t j = 0; j < count; ++j) {
    // Where sample j falls among the points, counted in points from the first.
    const double at = static_cast<double>(j * last) / static_cast<double>(count - 1);
    const std::size_t below = std::min(static_cast<std::size_t>(at), last - 1);
    const double share = at - static_cast<double>(below);
    out[j] = points[below] + share * (static_cast<double>(points[below + 1]) - points[below]);
  }
  return out;
}

std::optional<AverageForceCurve> averageForceCurveOf(const Workout& workout, std::size_t first,
                                                     std::size_t end) {
  end = std::min(end, workout.strokes.size());
  AverageForceCurve average;
  std::vector<double> sums(kAverageCurvePoints, 0.0);
  for (std::size_t i = first; i < end; ++i) {
    const std::vector<std::uint16_t>& curve = workout.strokes[i].forceCurve;
    // One point has no shape to spread over a drive.
    if (curve.size() < 2) continue;
    const std::vector<double> resampled = resampledCurve(curve, kAverageCurvePoints);
    for (std::size_t j = 0; j < kAverageCurvePoints; ++j) sums[j] += resampled[j];
    ++average.strokes;
  }
  if (average.strokes == 0) return std::nullopt;
  average.newtons.reserve(kAverageCurvePoints);
  for (const double sum : sums) {
    average.newtons.push_back(sum / static_cast<double>(average.strokes) *
                              csafe::kNewtonsPerPoundForce);
  }
  return average;
}

std::optional<AverageForceCurve> averageForceCurveOf(const Workout& workout) {
  return averageForceCurveOf(workout, 0, workout.strokes.size());
}

}  // namespace kelvane::workouts
