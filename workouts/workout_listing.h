// The list of kept workouts as JSON, for the pages (GET /workouts) and the command line
// (--list-workouts): {"workouts":[...]}, newest first, each with id, device, serial, model,
// start (ISO 8601 UTC), type, distance (m), duration (s), strokes, finished, averageHeartRate
// (beats per minute, left out without one) and files (the addresses of its .fit, .tcx and
// .csv). Pure functions.
#pragma once

#include <string>
#include <vector>

#include "workouts/workout_folder.h"

namespace kelvane::workouts {

std::string listingJson(const std::vector<WorkoutBrief>& briefs);

// One line per workout for people: id, start, monitor, distance, time, strokes, state.
std::string listingText(const std::vector<WorkoutBrief>& briefs);

}  // namespace kelvane::workouts
