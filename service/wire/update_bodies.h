// The bodies of the live update messages built from a monitor's reports: "LiveForceUpdate",
// "newStrokePhase" and "StrokeDataUpdate". Pure functions of their arguments, safe from any
// thread; the caller decides who receives them and sends them in the envelope.
// Member names and message types are the wire's: pages match them exactly, case included.
#pragma once

#include <json/value.h>

#include <cstdint>

#include "monitor/records.h"
#include "monitor/stroke_phase.h"

namespace kelvane {

// The points points[fromIndex] .. points[toCount - 1] that just arrived, and their number.
// Requires fromIndex < toCount (a report without points is not sent at all).
Json::Value liveForceBody(const std::uint16_t* points, std::uint16_t fromIndex,
                          std::uint16_t toCount);

// The new phase by name and the duration as reported, in milliseconds.
Json::Value strokePhaseBody(StrokePhase phase, std::int32_t durationMs);

// One stroke's values: times in milliseconds, the pace per 500 m as splitTime, the average
// rate to one decimal; the whole force curve only when withForceCurve.
Json::Value strokeDataBody(const StrokeData& stroke, bool withForceCurve);

// value rounded to one decimal, halves away from zero.
double roundToTenths(double value);

}  // namespace kelvane
