// The list of kept workouts as JSON, for the pages (GET /workouts) and the command line
// (--list-workouts): {"workouts":[...]}, newest first, each with id, device, serial, model,
// start (ISO 8601 UTC), type, distance (m), duration (s), strokes, finished, averageHeartRate
// (beats per minute, left out without one) and files (the addresses of its .fit, .tcx and
// .csv), inProgress and, with uploads on, upload; and one workout's detail for the workout
// view. Pure functions (the JSON ones read the clock).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "workouts/workout_folder.h"

namespace kelvane::workouts {

// With uploads: each workout's "upload" state from uploadStates (by id; "" leaves it out) and
// the list's "uploadNotice" (why uploads stopped) where not empty. Each workout also says
// whether it is "inProgress": not closed, and its last stroke less than 5 minutes before now
// (one the program left open when it ended is not).
std::string listingJson(const std::vector<WorkoutBrief>& briefs,
                        const std::map<std::string, std::string>* uploadStates = nullptr,
                        const std::string& uploadNotice = std::string());

// One workout's detail (GET /workouts/<id>): the members its entry in the list has (with
// uploadState as "upload" where not empty) and, where any of its strokes has a force curve,
// "averageForceCurve": {"strokes": the strokes averaged, "forces": kAverageCurvePoints
// whole newtons at evenly spaced shares of the drive, average_force_curve.h}.
std::string workoutDetailJson(const Workout& workout,
                              const std::string& uploadState = std::string());

// One line per workout for people: id, start, monitor, distance, time, strokes, state.
std::string listingText(const std::vector<WorkoutBrief>& briefs);

}  // namespace kelvane::workouts
