#include "service/wire/training_summary.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <limits>

#include "service/wire/sha256.h"

namespace kelvane {

std::string timeStampText(const TimePoint& time) {
  // Boost writes the fraction only when it is not zero, always as six digits.
  return boost::posix_time::to_iso_extended_string(time) + "Z";
}

std::string decimalText(std::uint32_t value) {
  return std::to_string(value);
}

std::string summaryText(const std::string& secret, std::uint32_t endDistance,
                        std::uint32_t endDuration, const std::string& serverSessionId,
                        const std::string& timeStamp) {
  std::string text;
  text.reserve(2 * secret.size() + 20 + serverSessionId.size() + timeStamp.size());
  text += secret;
  text += decimalText(endDistance);
  text += decimalText(endDuration);
  text += serverSessionId;
  text += timeStamp;
  text += secret;
  return text;
}

bool hasEndValues(const TrainingData& record) {
  // Comparisons with NaN are false, so a record with NaN has no end values.
  return record.endDuration > 0 && record.endDistance > 0;
}

std::uint16_t sentEndDistance(double endDistanceMetres) {
  // fmod is exact, so this is the low 16 bits of the truncated value for any finite double,
  // without the undefined conversion of a value beyond the integer types.
  const double lowBits = std::fmod(std::trunc(endDistanceMetres), 65536.0);
  if (!std::isfinite(lowBits)) return 0;
  const double wrapped = lowBits < 0 ? lowBits + 65536.0 : lowBits;
  return static_cast<std::uint16_t>(wrapped);
}

std::uint32_t sentEndDuration(double endDurationSeconds) {
  const double milliseconds = std::trunc(endDurationSeconds * 1000.0);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  if (!(milliseconds > 0)) return 0;
  if (milliseconds >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(milliseconds);
}

Json::Value trainingSummaryBody(const TrainingData& record, const std::string& serverSessionId,
                                const std::string& secret, const TimePoint& now) {
  Json::Value body(Json::objectValue);
  body["workoutType"] = Json::UInt(record.workoutType);
  body["distance"] = Json::UInt(record.distance);
  body["duration"] = Json::UInt(std::uint32_t(record.duration) * 1000u);
  body["workoutState"] = Json::UInt(record.workoutState);
  body["workoutIntervalCount"] = Json::UInt(record.workoutIntervalCount);
  body["intervalType"] = Json::UInt(record.intervalType);
  body["restTime"] = Json::UInt(std::uint32_t(record.restTime) * 1000u);
  const std::string timeStamp = timeStampText(now);
  body["timeStamp"] = timeStamp;
  if (hasEndValues(record)) {
    const std::uint16_t endDistance = sentEndDistance(record.endDistance);
    const std::uint32_t endDuration = sentEndDuration(record.endDuration);
    body["endDistance"] = Json::UInt(endDistance);
    body["endDuration"] = Json::UInt(endDuration);
    body["hash"] =
        sha256Hex(summaryText(secret, endDistance, endDuration, serverSessionId, timeStamp));
  }
  return body;
}

}  // namespace kelvane
