#include "service/wire/stroke_statistics_body.h"

#include <cmath>

namespace kelvane {
namespace {

double roundTo(double value, double perUnit) {
  return std::round(value * perUnit) / perUnit;
}

}  // namespace

Json::Value strokeStatisticsBody(const StrokeData& stroke) {
  Json::Value body(Json::objectValue);
  if (stroke.heartRate != 0) body["heartRate"] = Json::UInt(stroke.heartRate);
  const StrokeStatistics& stats = stroke.statistics;
  if (stats.read) {
    body["driveLength"] = roundTo(stats.driveLength, 100);
    body["driveTime"] = Json::UInt(stats.driveTime);
    body["peakForce"] = roundTo(stats.peakForce, 10);
    body["averageForce"] = roundTo(stats.averageForce, 10);
    body["work"] = roundTo(stats.work, 10);
  }
  if (stroke.peakPosition >= 0) body["peakPosition"] = roundTo(stroke.peakPosition, 100);
  return body;
}

}  // namespace kelvane
