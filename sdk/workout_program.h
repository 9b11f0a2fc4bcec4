// A workout to program into a performance monitor, its limits, and the CSAFE command frames
// that program it.
//
// A single distance, time or calories without splits is set with standard CSAFE (reset, set
// horizontal / set work / set calories, set program, go in use), which every PM takes. Just
// row, splits and intervals use the PM's configuration wrapper (0x76): the workout type, its
// duration and split, or one entry per interval (type, duration, rest), then "configure
// workout" and, in the last frame only, the screen state that puts the monitor at "prepare
// to row". Each frame fits the SDK's 64-element command and, framed and stuffed, the
// longest output report; a long interval plan is cut into several whole frames.
//
// Pure functions over plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

enum class ProgramKind {
  JustRow,
  FixedDistance,
  FixedTime,
  FixedCalories,
  DistanceIntervals,
  TimeIntervals,
};

// The wire names ("justRow", "fixedDistance", ...), and back; nullopt for an unknown name.
const char* programKindName(ProgramKind kind);
std::optional<ProgramKind> programKindNamed(const std::string& name);

struct WorkoutProgram {
  ProgramKind kind = ProgramKind::JustRow;
  std::uint32_t distanceMetres = 0;  // FixedDistance; DistanceIntervals: each interval
  std::uint32_t durationMs = 0;      // FixedTime; TimeIntervals: each interval
  std::uint32_t calories = 0;        // FixedCalories
  std::uint32_t intervals = 0;       // the interval kinds: how many
  std::uint32_t restMs = 0;          // the interval kinds: the rest after each
  std::uint32_t splitMetres = 0;     // 0 = the monitor's own splits
  std::uint32_t splitMs = 0;         // 0 = the monitor's own splits
};

// The monitors' limits (the PM's own: values outside them are refused by the monitor).
struct WorkoutLimits {
  static constexpr std::uint32_t kMinDistanceMetres = 100;
  static constexpr std::uint32_t kMaxDistanceMetres = 50000;
  static constexpr std::uint32_t kMinDurationMs = 20000;     // 0:20
  static constexpr std::uint32_t kMaxDurationMs = 35999000;  // 9:59:59
  static constexpr std::uint32_t kMinCalories = 1;
  static constexpr std::uint32_t kMaxCalories = 9999;
  static constexpr std::uint32_t kMaxIntervals = 30;
  static constexpr std::uint32_t kMaxRestMs = 595000;  // 9:55
  static constexpr std::uint32_t kMaxSplits = 30;      // a split is at least 1/30 of the whole
};

// Why program is outside the monitors' limits ("distance must be 100 to 50000 m"), or
// nullopt when the monitor can take it.
std::optional<std::string> programLimitViolation(const WorkoutProgram& program);

// The frames (command bytes, without framing) that program the monitor, in order. The
// program must be within the limits.
std::vector<std::vector<std::uint8_t>> programmingFrames(const WorkoutProgram& program);

// The length of the standard frame around contents: flags, checksum and stuffing included.
std::size_t framedLength(const std::vector<std::uint8_t>& contents);

}  // namespace kelvane
