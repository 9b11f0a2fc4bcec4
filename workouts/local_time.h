// The machine's local time of a UTC time, as the exported files carry it beside UTC (sites
// and spreadsheets show a workout's start in the rower's own time). The offset follows the
// machine's time zone (TZ on Linux, the system's zone on Windows) at that time, so summer
// time is counted.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace kelvane::workouts {

// Seconds east of UTC of the local time at utc (0 where the zone is not known).
std::int32_t localOffsetSeconds(const TimePoint& utc);

// utc in local time with its offset: "2026-06-01T09:00:05.123+02:00" (milliseconds).
std::string localTimeText(const TimePoint& utc);

}  // namespace kelvane::workouts
