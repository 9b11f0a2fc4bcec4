#include "service/wire/update_bodies.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

Json::Value curveArray(const std::uint16_t* points, int from, int to) {
  Json::Value curve(Json::arrayValue);
  for (int i = from; i < to; ++i) curve.append(Json::UInt(points[i]));
  return curve;
}

}  // namespace

Json::Value liveForceBody(const std::uint16_t* points, std::uint16_t fromIndex,
                          std::uint16_t toCount) {
  Json::Value body(Json::objectValue);
  const int count = toCount > fromIndex ? toCount - fromIndex : 0;
  body["forceCurve"] = curveArray(points, fromIndex, fromIndex + count);
  body["forceCurveCount"] = count;
  return body;
}

Json::Value strokePhaseBody(StrokePhase phase, std::int32_t durationMs) {
  Json::Value body(Json::objectValue);
  body["strokePhase"] = strokePhaseName(phase);
  body["duration"] = Json::Int(durationMs);
  return body;
}

double roundToTenths(double value) {
  return std::round(value * 10.0) / 10.0;
}

Json::Value strokeDataBody(const StrokeData& stroke, bool withForceCurve) {
  Json::Value body(Json::objectValue);
  body["workDistance"] = stroke.workDistance;
  body["workTime"] = std::floor(stroke.workTime * 1000.0);
  body["splitTime"] = (stroke.splitMinutes * 60.0 + stroke.splitSeconds) * 1000.0;
  body["power"] = Json::UInt(stroke.power);
  body["strokesPerMinuteAverage"] = roundToTenths(stroke.strokesPerMinuteAverage);
  body["strokesPerMinute"] = Json::UInt(stroke.strokesPerMinute);
  body["distance"] = Json::UInt(stroke.distance);
  body["time"] = static_cast<double>(std::uint32_t(stroke.time) * 1000u);
  body["dragFactor"] = Json::UInt(stroke.dragFactor);
  body["caloriesTotal"] = Json::UInt(stroke.caloriesTotal);
  body["caloriesPerHour"] = Json::UInt(stroke.caloriesPerHour);
  if (withForceCurve) {
    // The record never holds more than its capacity; the bound keeps a broken count from
    // reading past the curve.
    const int count = std::min<int>(stroke.forceCurveCount, kForceCurveCapacity);
    body["forceCurveCount"] = count;
    body["forceCurve"] = curveArray(stroke.forceCurve, 0, count);
  }
  return body;
}

}  // namespace kelvane
