// The codes of the "Error" messages the client service sends, each with the site text it
// carries. Requests answer their sender with these; the data thread tells every client.
// Constants only; any thread.
#pragma once

#include <cstdint>

#include "monitor/pm3_exception.h"

namespace kelvane {

// A code with the site text that follows "PM error <code>, " in the message.
struct ClientError {
  std::int32_t code;
  const char* text;
};

// Pages match these codes and texts exactly, misspellings included: never reword them.
inline constexpr ClientError kConnectionNotFound{101, "Connection not found"};
inline constexpr ClientError kWrongDeviceNumber{102, "Wrong device number"};
inline constexpr ClientError kUnknownMessageType{103, "Unknown message type"};
inline constexpr ClientError kUnparsableMessage{104, "Can not parse Json message"};
inline constexpr ClientError kDeviceOutOfRange{106, "Device number out of range"};
// Directing the monitors ("programWorkout", "startRace", "cancelRace").
// The page's origin is neither this server's own nor one of the setting controlOrigins.
inline constexpr ClientError kNotAllowed{107, "Not allowed to direct the monitors"};
// A value outside the monitors' limits; the text goes on with which value and its limits.
inline constexpr ClientError kOutsideLimits{108, "Workout outside the monitor's limits"};
// No monitor ready on that device number, or one already being programmed or in a race.
inline constexpr ClientError kMonitorBusy{109, "Monitor absent or busy"};
// The monitor did not take the workout; the text goes on with the monitor's error.
inline constexpr ClientError kMonitorRefused{110, "Monitor refused the workout"};

// Codes that carry the text of some other error unchanged, with no prefix.
// The data thread: any error that is not a PM3Exception, sent to every client.
inline constexpr std::int32_t kMonitorTurnFailed = 103;
// The inbound path: any standard exception raised while a request is handled.
inline constexpr std::int32_t kRequestFailed = 105;

// The PM3Exception that reports error to the client (its message "PM error <code>, <text>").
inline PM3Exception clientException(const ClientError& error) {
  return PM3Exception(error.code, error.text);
}

}  // namespace kelvane
