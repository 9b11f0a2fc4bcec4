// The workout summary's body ("TrainingDataUpdate"): the end values of a finished workout and
// the hash that lets a web site sharing the summary secret check them, the client's session
// text and the time stamp. Pure functions of their arguments: the caller reads the clock and
// holds whatever lock guards the record and the session text. Safe from any thread.
//
// The secret passes through summaryText and trainingSummaryBody only into the digest; it is
// never part of a body, and nothing here logs.
// Member names are the wire's and the hash's text is fixed: pages and web sites rely on both.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "monitor/records.h"

namespace kelvane {

// Extended ISO 8601 UTC time and "Z": 2017-06-01T18:04:09.046875Z, or 2017-06-01T18:04:09Z
// when the microseconds are zero.
std::string timeStampText(const TimePoint& time);

// The decimal digits of value: no sign, no leading zeros, no grouping.
std::string decimalText(std::uint32_t value);

// The text whose digest is the summary's hash: secret, the two end values as sent, the
// session text, the time stamp as sent, secret again, without separators.
std::string summaryText(const std::string& secret, std::uint32_t endDistance,
                        std::uint32_t endDuration, const std::string& serverSessionId,
                        const std::string& timeStamp);

// Whether record carries the end values of a finished workout (both above zero).
bool hasEndValues(const TrainingData& record);

// The end distance as sent: truncated toward zero, then its low 16 bits.
std::uint16_t sentEndDistance(double endDistanceMetres);

// The end duration as sent: seconds x 1000 truncated toward zero to whole milliseconds,
// limited to the unsigned 32-bit range.
std::uint32_t sentEndDuration(double endDurationSeconds);

// The "TrainingDataUpdate" body for one connection at the time now.
Json::Value trainingSummaryBody(const TrainingData& record, const std::string& serverSessionId,
                                const std::string& secret, const TimePoint& now);

}  // namespace kelvane
