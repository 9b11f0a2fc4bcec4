// The laps of a kept workout: one per interval the monitor counted, or one for the whole
// piece. The exporters write one lap each (FIT `lap`, TCX `Lap`, the CSV's Interval column).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "workouts/workout.h"

namespace kelvane::workouts {

// One lap as a run of the workout's strokes: [firstStroke, endStroke).
struct Lap {
  std::size_t firstStroke = 0;  // index of the lap's first stroke in Workout::strokes
  std::size_t endStroke = 0;    // one past its last stroke

  std::size_t strokes() const { return endStroke - firstStroke; }
  bool empty() const { return endStroke <= firstStroke; }
};

// The laps of workout, in order, together covering every stroke once. An interval that begins
// where the one before it does (or past the last stroke) adds no lap. A workout without
// strokes has one empty lap.
std::vector<Lap> lapsOf(const Workout& workout);

}  // namespace kelvane::workouts
