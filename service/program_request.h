// The body of a "programWorkout" request read into a WorkoutProgram: workoutType and the
// members its type uses (distance in m, duration and rest in ms, calories, intervals,
// splitDistance in m, splitDuration in ms). Pure; any thread.
#pragma once

#include <json/value.h>

#include "sdk/workout_program.h"

namespace kelvane {

// Throws PM3Exception 108 (kOutsideLimits) for a value outside the monitors' limits, and
// std::invalid_argument (answered with 105) for a body that is not an object or an unknown
// workoutType; a member of the wrong type throws as its conversion does.
WorkoutProgram readProgramRequest(const Json::Value& data);

}  // namespace kelvane
