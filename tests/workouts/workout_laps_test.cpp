// The laps the exporters write: one per interval the monitor counted, each a run of strokes,
// together covering every stroke once.
#include "workouts/workout_laps.h"

#include <gtest/gtest.h>

namespace kelvane::test {
namespace {

using workouts::Lap;

struct LapCase {
  const char* name;
  std::size_t strokes;
  std::vector<std::size_t> intervalStarts;  // each interval's first stroke
  std::vector<std::pair<std::size_t, std::size_t>> laps;
};

TEST(WorkoutLaps, OneLapPerIntervalCoveringEveryStrokeOnce) {
  const LapCase cases[] = {
      {"no intervals: the whole piece", 5, {}, {{0, 5}}},
      {"two intervals", 6, {3}, {{0, 3}, {3, 6}}},
      {"three intervals", 9, {2, 6}, {{0, 2}, {2, 6}, {6, 9}}},
      {"an interval at the first stroke adds no empty lap", 4, {0, 2}, {{0, 2}, {2, 4}}},
      {"two counts at one stroke are one lap", 6, {3, 3}, {{0, 3}, {3, 6}}},
      {"an interval begun after the last stroke adds none", 4, {2, 4, 7}, {{0, 2}, {2, 4}}},
      {"no strokes: one empty lap", 0, {}, {{0, 0}}},
      {"no strokes, an interval counted: one empty lap", 0, {1}, {{0, 0}}},
  };
  for (const LapCase& c : cases) {
    workouts::Workout workout;
    workout.strokes.resize(c.strokes);
    for (const std::size_t first : c.intervalStarts) {
      workouts::WorkoutInterval interval;
      interval.firstStroke = first;
      workout.intervals.push_back(interval);
    }
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const Lap& lap : workouts::lapsOf(workout)) {
      found.emplace_back(lap.firstStroke, lap.endStroke);
    }
    EXPECT_EQ(found, c.laps) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::test
