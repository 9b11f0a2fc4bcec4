// The body of "StrokeStatisticsUpdate", which follows a stroke's "StrokeDataUpdate" for the
// pages that asked for it (setOptions' strokeStatistics): the heart rate and what the monitor
// measured of the drive. A pure function of its argument, safe from any thread.
// Member names are the wire's: pages match them exactly, case included.
#pragma once

#include <json/value.h>

#include "monitor/records.h"

namespace kelvane {

// heartRate in beats per minute (left out when the monitor has none); driveLength in metres
// (two decimals), driveTime in milliseconds, peakForce and averageForce in newtons and work
// in joules (one decimal each), all left out when the monitor gave no statistics for the
// stroke; peakPosition, 0 to 1 of the drive's curve (two decimals), left out without a curve.
Json::Value strokeStatisticsBody(const StrokeData& stroke);

}  // namespace kelvane
