#include "service/program_request.h"

#include <stdexcept>
#include <string>

#include "service/wire/client_errors.h"
#include "service/wire/json_conversions.h"

namespace kelvane {
namespace {

// A whole, non-negative member; absent reads as 0. A negative one is outside every limit.
std::uint32_t count(const Json::Value& data, const char* name) {
  const int value = readInt(data[name]);
  if (value < 0) {
    throw PM3Exception(kOutsideLimits.code,
                       std::string(kOutsideLimits.text) + ": " + name + " is negative");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

WorkoutProgram readProgramRequest(const Json::Value& data) {
  if (!data.isObject()) throw std::invalid_argument("programWorkout data is not a JSON object");
  const std::string type = readString(data["workoutType"]);
  const std::optional<ProgramKind> kind = programKindNamed(type);
  if (!kind) {
    throw std::invalid_argument(
        "workoutType must be justRow, fixedDistance, fixedTime, fixedCalories, "
        "distanceIntervals or timeIntervals");
  }
  WorkoutProgram program;
  program.kind = *kind;
  program.distanceMetres = count(data, "distance");
  program.durationMs = count(data, "duration");
  program.calories = count(data, "calories");
  program.intervals = count(data, "intervals");
  program.restMs = count(data, "rest");
  program.splitMetres = count(data, "splitDistance");
  program.splitMs = count(data, "splitDuration");
  if (const std::optional<std::string> violation = programLimitViolation(program)) {
    throw PM3Exception(kOutsideLimits.code, std::string(kOutsideLimits.text) + ": " + *violation);
  }
  return program;
}

}  // namespace kelvane
