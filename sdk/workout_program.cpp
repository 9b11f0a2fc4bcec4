#include "sdk/workout_program.h"

#include "sdk/csafe_arguments.h"
#include "sdk/csafe_protocol.h"

namespace kelvane {
namespace {

using namespace csafe;
using Bytes = std::vector<std::uint8_t>;

struct KindName {
  ProgramKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {ProgramKind::JustRow, "justRow"},
    {ProgramKind::FixedDistance, "fixedDistance"},
    {ProgramKind::FixedTime, "fixedTime"},
    {ProgramKind::FixedCalories, "fixedCalories"},
    {ProgramKind::DistanceIntervals, "distanceIntervals"},
    {ProgramKind::TimeIntervals, "timeIntervals"},
};

std::optional<std::string> outside(const char* what, std::uint32_t value, std::uint32_t least,
                                   std::uint32_t most, const char* unit) {
  if (value >= least && value <= most) return std::nullopt;
  return std::string(what) + " must be " + std::to_string(least) + " to " + std::to_string(most) +
         " " + unit;
}

bool isIntervals(ProgramKind kind) {
  return kind == ProgramKind::DistanceIntervals || kind == ProgramKind::TimeIntervals;
}

// A split may cut the whole into at most kMaxSplits pieces, each at least the least single
// workout (100 m or 20 s).
std::optional<std::string> splitViolation(std::uint32_t split, std::uint32_t whole,
                                          std::uint32_t least, const char* what, const char* unit) {
  if (split == 0) return std::nullopt;
  const std::uint32_t fewest = (whole + WorkoutLimits::kMaxSplits - 1) / WorkoutLimits::kMaxSplits;
  return outside(what, split, std::max(least, fewest), whole, unit);
}

void push32MsbFirst(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
}

void pmCommand(Bytes& out, std::uint8_t code, std::initializer_list<std::uint8_t> data) {
  out.push_back(code);
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data);
}

void pmDuration(Bytes& out, std::uint8_t code, std::uint8_t type, std::uint32_t value) {
  out.push_back(code);
  out.push_back(5);
  out.push_back(type);
  push32MsbFirst(out, value);
}

// The PM commands of one interval (index from 0).
Bytes intervalCommands(const WorkoutProgram& p, std::uint32_t index) {
  Bytes out;
  const bool distance = p.kind == ProgramKind::DistanceIntervals;
  pmCommand(out, kPmSetIntervalCount, {static_cast<std::uint8_t>(index)});
  pmCommand(out, kPmSetIntervalType, {distance ? kIntervalDistance : kIntervalTime});
  pmDuration(out, kPmSetWorkoutDuration, distance ? kDurationDistance : kDurationTime,
             distance ? p.distanceMetres : p.durationMs / 10);
  const std::uint32_t restSeconds = p.restMs / 1000;
  pmCommand(out, kPmSetRestDuration,
            {static_cast<std::uint8_t>(restSeconds >> 8), static_cast<std::uint8_t>(restSeconds)});
  pmCommand(out, kPmConfigureWorkout, {1});
  return out;
}

Bytes screenPrepareToRow() {
  Bytes out;
  pmCommand(out, kPmSetScreenState, {kScreenTypeWorkout, kScreenPrepareToRow});
  return out;
}

// One frame: the PM commands inside one configuration wrapper.
Bytes wrapped(const Bytes& pmCommands) {
  Bytes frame{kPmConfigWrapper, static_cast<std::uint8_t>(pmCommands.size())};
  frame.insert(frame.end(), pmCommands.begin(), pmCommands.end());
  return frame;
}

bool fits(const Bytes& pmCommands) {
  const Bytes frame = wrapped(pmCommands);
  return frame.size() <= kMaxCommandElements && framedLength(frame) <= kMaxFrameBytes;
}

// Cuts groups of PM commands (each group whole) into as few wrapped frames as they fit;
// the screen state goes at the end of the last.
std::vector<Bytes> packedFrames(const std::vector<Bytes>& groups) {
  std::vector<Bytes> frames;
  Bytes current;
  for (const Bytes& group : groups) {
    Bytes grown = current;
    grown.insert(grown.end(), group.begin(), group.end());
    if (!current.empty() && !fits(grown)) {
      frames.push_back(wrapped(current));
      current = group;
    } else {
      current = std::move(grown);
    }
  }
  const Bytes screen = screenPrepareToRow();
  Bytes last = current;
  last.insert(last.end(), screen.begin(), screen.end());
  if (fits(last)) {
    frames.push_back(wrapped(last));
  } else {
    frames.push_back(wrapped(current));
    frames.push_back(wrapped(screen));
  }
  return frames;
}

std::vector<Bytes> standardFrames(const WorkoutProgram& p) {
  Bytes frame{kReset};
  if (p.kind == ProgramKind::FixedDistance) {
    frame.insert(frame.end(), {kSetHorizontal, 3, static_cast<std::uint8_t>(p.distanceMetres),
                               static_cast<std::uint8_t>(p.distanceMetres >> 8), kUnitsMetres});
  } else if (p.kind == ProgramKind::FixedTime) {
    const std::uint32_t seconds = p.durationMs / 1000;
    frame.insert(frame.end(), {kSetWorkTime, 3, static_cast<std::uint8_t>(seconds / 3600),
                               static_cast<std::uint8_t>(seconds / 60 % 60),
                               static_cast<std::uint8_t>(seconds % 60)});
  } else {
    frame.insert(frame.end(), {kSetCalories, 2, static_cast<std::uint8_t>(p.calories),
                               static_cast<std::uint8_t>(p.calories >> 8)});
  }
  frame.insert(frame.end(), {kSetProgram, 2, kProgrammedWorkout, 0, kGoInUse});
  return {frame};
}

}  // namespace

const char* programKindName(ProgramKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "justRow";
}

std::optional<ProgramKind> programKindNamed(const std::string& name) {
  for (const KindName& entry : kKindNames) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

std::optional<std::string> programLimitViolation(const WorkoutProgram& p) {
  using L = WorkoutLimits;
  std::optional<std::string> violation;
  switch (p.kind) {
    case ProgramKind::JustRow:
      if (p.splitMetres != 0)
        violation = outside("splitDistance", p.splitMetres, L::kMinDistanceMetres,
                            L::kMaxDistanceMetres, "m");
      if (!violation && p.splitMs != 0)
        violation = outside("splitDuration", p.splitMs, L::kMinDurationMs, L::kMaxDurationMs, "ms");
      return violation;
    case ProgramKind::FixedDistance:
    case ProgramKind::DistanceIntervals:
      violation =
          outside("distance", p.distanceMetres, L::kMinDistanceMetres, L::kMaxDistanceMetres, "m");
      if (!violation && p.kind == ProgramKind::FixedDistance)
        violation = splitViolation(p.splitMetres, p.distanceMetres, L::kMinDistanceMetres,
                                   "splitDistance", "m");
      break;
    case ProgramKind::FixedTime:
    case ProgramKind::TimeIntervals:
      violation = outside("duration", p.durationMs, L::kMinDurationMs, L::kMaxDurationMs, "ms");
      if (!violation && p.kind == ProgramKind::FixedTime)
        violation =
            splitViolation(p.splitMs, p.durationMs, L::kMinDurationMs, "splitDuration", "ms");
      break;
    case ProgramKind::FixedCalories:
      violation = outside("calories", p.calories, L::kMinCalories, L::kMaxCalories, "cal");
      break;
  }
  if (!violation && isIntervals(p.kind)) {
    violation = outside("intervals", p.intervals, 1, L::kMaxIntervals, "");
    if (!violation) violation = outside("rest", p.restMs, 0, L::kMaxRestMs, "ms");
  }
  if (violation && violation->back() == ' ') violation->pop_back();
  return violation;
}

std::vector<std::vector<std::uint8_t>> programmingFrames(const WorkoutProgram& p) {
  switch (p.kind) {
    case ProgramKind::FixedDistance:
      if (p.splitMetres == 0) return standardFrames(p);
      break;
    case ProgramKind::FixedTime:
      if (p.splitMs == 0) return standardFrames(p);
      break;
    case ProgramKind::FixedCalories: return standardFrames(p);
    default: break;
  }
  std::vector<Bytes> groups;
  Bytes head;
  switch (p.kind) {
    case ProgramKind::JustRow:
      pmCommand(head, kPmSetWorkoutType, {kWorkoutTypeJustRowSplits});
      if (p.splitMetres != 0)
        pmDuration(head, kPmSetSplitDuration, kDurationDistance, p.splitMetres);
      if (p.splitMetres == 0 && p.splitMs != 0)
        pmDuration(head, kPmSetSplitDuration, kDurationTime, p.splitMs / 10);
      pmCommand(head, kPmConfigureWorkout, {1});
      groups.push_back(head);
      break;
    case ProgramKind::FixedDistance:
      pmCommand(head, kPmSetWorkoutType, {kWorkoutTypeFixedDistanceSplits});
      pmDuration(head, kPmSetWorkoutDuration, kDurationDistance, p.distanceMetres);
      pmDuration(head, kPmSetSplitDuration, kDurationDistance, p.splitMetres);
      pmCommand(head, kPmConfigureWorkout, {1});
      groups.push_back(head);
      break;
    case ProgramKind::FixedTime:
      pmCommand(head, kPmSetWorkoutType, {kWorkoutTypeFixedTimeSplits});
      pmDuration(head, kPmSetWorkoutDuration, kDurationTime, p.durationMs / 10);
      pmDuration(head, kPmSetSplitDuration, kDurationTime, p.splitMs / 10);
      pmCommand(head, kPmConfigureWorkout, {1});
      groups.push_back(head);
      break;
    default:
      // Intervals: a variable-interval workout with the same entry for each, so that the
      // count is the monitor's too.
      pmCommand(head, kPmSetWorkoutType, {kWorkoutTypeVariableInterval});
      groups.push_back(head);
      for (std::uint32_t i = 0; i < p.intervals; ++i) groups.push_back(intervalCommands(p, i));
      break;
  }
  return packedFrames(groups);
}

std::size_t framedLength(const std::vector<std::uint8_t>& contents) {
  std::uint8_t checksum = 0;
  std::size_t length = 2;  // the start and stop flags
  const auto add = [&length](std::uint8_t byte) { length += byte >= 0xF0 && byte <= 0xF3 ? 2 : 1; };
  for (std::uint8_t byte : contents) {
    checksum ^= byte;
    add(byte);
  }
  add(checksum);
  return length;
}

}  // namespace kelvane
