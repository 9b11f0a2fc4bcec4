#include "workouts/workout_laps.h"

#include <algorithm>

namespace kelvane::workouts {

std::vector<Lap> lapsOf(const Workout& workout) {
  std::vector<Lap> laps;
  std::size_t begin = 0;
  for (const WorkoutInterval& interval : workout.intervals) {
    const std::size_t split = std::min(interval.firstStroke, workout.strokes.size());
    if (split > begin) {
      laps.push_back({begin, split});
      begin = split;
    }
  }
  if (begin < workout.strokes.size() || laps.empty())
    laps.push_back({begin, workout.strokes.size()});
  return laps;
}

}  // namespace kelvane::workouts
