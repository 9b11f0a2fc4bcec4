#include "sdk/sim/program_intake.h"

#include "sdk/csafe_protocol.h"

namespace kelvane::sim {
namespace {

using namespace csafe;

std::uint32_t msbFirst(const std::uint32_t* data, std::size_t from, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = (value << 8) | (data[i] & 0xFF);
  return value;
}

}  // namespace

ProgramIntake::Outcome ProgramIntake::take(const std::uint32_t* frame, std::size_t length) {
  outcome_.reset();
  std::size_t i = 0;
  while (i < length && !outcome_) {
    const auto code = static_cast<std::uint8_t>(frame[i]);
    if (!isLongCommand(code)) {
      standardCommand(code, nullptr, 0);
      ++i;
      continue;
    }
    const std::size_t count = frame[i + 1];
    const std::uint32_t* data = frame + i + 2;
    if (code == kPmConfigWrapper) {
      std::size_t k = 0;
      while (k + 1 < count && !outcome_) {
        const auto pm = static_cast<std::uint8_t>(data[k]);
        const std::size_t n = data[k + 1];
        pmCommand(pm, data + k + 2, n);
        k += 2 + n;
      }
    } else {
      standardCommand(code, data, count);
    }
    i += 2 + count;
  }
  return outcome_.value_or(Outcome::Nothing);
}

void ProgramIntake::standardCommand(std::uint8_t code, const std::uint32_t* data, std::size_t n) {
  switch (code) {
    case kReset:
      program_ = kelvane::WorkoutProgram{};
      gathering_ = false;
      setProgram_ = false;
      break;
    case kSetHorizontal:
      if (n < 3) break;
      gathering_ = true;
      program_.kind = ProgramKind::FixedDistance;
      program_.distanceMetres = (data[0] & 0xFF) | ((data[1] & 0xFF) << 8);
      if ((data[2] & 0xFF) == 0x21) program_.distanceMetres *= 1000;  // kilometres
      break;
    case kSetWorkTime:
      if (n < 3) break;
      gathering_ = true;
      program_.kind = ProgramKind::FixedTime;
      program_.durationMs =
          ((data[0] & 0xFF) * 3600 + (data[1] & 0xFF) * 60 + (data[2] & 0xFF)) * 1000;
      break;
    case kSetCalories:
      if (n < 2) break;
      gathering_ = true;
      program_.kind = ProgramKind::FixedCalories;
      program_.calories = (data[0] & 0xFF) | ((data[1] & 0xFF) << 8);
      break;
    case kSetProgram:
      if (!gathering_) break;
      // The monitor checks the workout here.
      if (programLimitViolation(program_)) {
        outcome_ = Outcome::Refused;
        gathering_ = false;
      } else {
        setProgram_ = true;
      }
      break;
    case kGoInUse:
      if (setProgram_) outcome_ = finish();
      break;
    default: break;
  }
}

void ProgramIntake::pmCommand(std::uint8_t code, const std::uint32_t* data, std::size_t n) {
  switch (code) {
    case kPmSetWorkoutType: {
      if (n < 1) break;
      program_ = kelvane::WorkoutProgram{};
      gathering_ = true;
      const std::uint8_t type = data[0] & 0xFF;
      program_.kind = type == kWorkoutTypeFixedDistanceSplits ? ProgramKind::FixedDistance
                      : type == kWorkoutTypeFixedTimeSplits   ? ProgramKind::FixedTime
                      : type == kWorkoutTypeVariableInterval  ? ProgramKind::TimeIntervals
                                                              : ProgramKind::JustRow;
      break;
    }
    case kPmSetIntervalCount:
      if (n >= 1) program_.intervals = (data[0] & 0xFF) + 1u;
      break;
    case kPmSetIntervalType:
      if (n >= 1 && program_.intervals > 0) {
        program_.kind = (data[0] & 0xFF) == kIntervalDistance ? ProgramKind::DistanceIntervals
                                                              : ProgramKind::TimeIntervals;
      }
      break;
    case kPmSetWorkoutDuration:
    case kPmSetSplitDuration: {
      if (n < 5) break;
      const std::uint8_t type = data[0] & 0xFF;
      const std::uint32_t value = msbFirst(data, 1, 4);
      const bool split = code == kPmSetSplitDuration;
      if (type == kDurationDistance) {
        (split ? program_.splitMetres : program_.distanceMetres) = value;
      } else if (type == kDurationTime) {
        (split ? program_.splitMs : program_.durationMs) = value * 10;
      } else if (type == kDurationCalories && !split) {
        program_.calories = value;
      }
      break;
    }
    case kPmSetRestDuration:
      if (n >= 2) program_.restMs = msbFirst(data, 0, 2) * 1000;
      break;
    case kPmSetScreenState:
      if (n >= 2 && gathering_ && (data[0] & 0xFF) == kScreenTypeWorkout &&
          (data[1] & 0xFF) == kScreenPrepareToRow) {
        outcome_ = programLimitViolation(program_) ? Outcome::Refused : finish();
        gathering_ = false;
      }
      break;
    default: break;
  }
}

ProgramIntake::Outcome ProgramIntake::finish() {
  WorkoutPlan plan;
  switch (program_.kind) {
    case ProgramKind::JustRow: plan.kind = WorkoutKind::JustRow; break;
    case ProgramKind::FixedDistance: plan.kind = WorkoutKind::FixedDistance; break;
    case ProgramKind::FixedTime: plan.kind = WorkoutKind::FixedTime; break;
    case ProgramKind::FixedCalories: plan.kind = WorkoutKind::FixedCalories; break;
    case ProgramKind::DistanceIntervals: plan.kind = WorkoutKind::DistanceIntervals; break;
    case ProgramKind::TimeIntervals: plan.kind = WorkoutKind::TimeIntervals; break;
  }
  plan.metres = program_.distanceMetres;
  plan.seconds = program_.durationMs / 1000.0;
  plan.calories = program_.calories;
  plan.intervals = static_cast<int>(program_.intervals);
  plan.intervalRestSeconds = program_.restMs / 1000.0;
  planned_ = plan;
  gathering_ = false;
  setProgram_ = false;
  return Outcome::Programmed;
}

}  // namespace kelvane::sim
