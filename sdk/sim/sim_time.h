// The simulated ergometer's time line: microseconds since the ergometer object was built,
// read from the process clock seam (base/clock.h), so that a test that moves a ManualClock
// moves the rower with it.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvane::sim {

using SimMicros = std::int64_t;

constexpr SimMicros kMicrosPerSecond = 1000000;
constexpr SimMicros kNever = INT64_MAX;

inline SimMicros secondsToMicros(double seconds) {
  return static_cast<SimMicros>(std::llround(seconds * static_cast<double>(kMicrosPerSecond)));
}
inline double microsToSeconds(SimMicros micros) {
  return static_cast<double>(micros) / static_cast<double>(kMicrosPerSecond);
}

}  // namespace kelvane::sim
