// The CSAFE command codes the simulated ergometer answers. Codes of 0x80 and above are short
// commands without data; codes below 0x80 are long commands, followed by a byte count and
// that many data bytes. PM-specific commands travel inside the wrapper kPmWrapper.
#pragma once

#include <cstdint>

namespace kelvane::sim::csafe {

constexpr std::uint8_t kPmWrapper = 0x1A;

// Inside the wrapper.
constexpr std::uint8_t kPmStrokeState = 0xBF;
constexpr std::uint8_t kPmForcePlot = 0x6B;  // long: one data byte, the plot bytes asked for
constexpr std::uint8_t kPmDragFactor = 0xC1;
constexpr std::uint8_t kPmWorkDistance = 0xA3;
constexpr std::uint8_t kPmWorkTime = 0xA0;
constexpr std::uint8_t kPmWorkoutType = 0x89;
constexpr std::uint8_t kPmWorkoutState = 0x8D;
constexpr std::uint8_t kPmIntervalCount = 0x9F;
constexpr std::uint8_t kPmIntervalType = 0x8E;
constexpr std::uint8_t kPmRestTime = 0xCF;

// Standard commands.
constexpr std::uint8_t kPace = 0xA6;
constexpr std::uint8_t kPower = 0xB4;
constexpr std::uint8_t kCadence = 0xA7;
constexpr std::uint8_t kWorkTime = 0xA0;
constexpr std::uint8_t kHorizontalDistance = 0xA1;
constexpr std::uint8_t kCalories = 0xA3;
constexpr std::uint8_t kReset = 0x81;
constexpr std::uint8_t kGoIdle = 0x82;
constexpr std::uint8_t kGoHaveId = 0x83;
constexpr std::uint8_t kGoInUse = 0x85;
constexpr std::uint8_t kGoFinished = 0x86;

constexpr bool isLongCommand(std::uint8_t code) {
  return code < 0x80;
}

// The unit bytes that follow our multi-byte standard values. The monitor layer ignores them;
// they are there so that a value has the length a monitor's would.
constexpr std::uint8_t kUnitsSecondsPerKm = 0x21;
constexpr std::uint8_t kUnitsWatts = 0x58;
constexpr std::uint8_t kUnitsStrokesPerMinute = 0x54;
constexpr std::uint8_t kUnitsMetres = 0x24;

// The most force-plot bytes one reply carries.
constexpr std::uint8_t kForcePlotMaxBytes = 32;

}  // namespace kelvane::sim::csafe
