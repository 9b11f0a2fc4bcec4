// The values a rower sends in Rower Data (0x2AD1) and their encoding: one notification when
// the set fits the 20 bytes of a default ATT MTU, else two, the first with "more data" set
// (no stroke rate and count in it), as rowing consoles send them. Also the other
// characteristics' values: the feature set and the training status. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bluetooth/ftms_protocol.h"

namespace kelvane {

using BluetoothValue = std::vector<std::uint8_t>;

// One moment of a rower, in the units the service sends (each field is clamped to its range
// when encoded).
struct RowerValues {
  double strokeRate = 0;  // strokes per minute (sent in halves)
  std::uint32_t strokeCount = 0;
  double averageStrokeRate = 0;     // strokes per minute
  std::uint32_t totalDistance = 0;  // metres
  double pace = 0;                  // seconds per 500 m; 0: not moving
  double averagePace = 0;
  int power = 0;  // watts
  int averagePower = 0;
  std::uint32_t energyTotal = 0;          // kcal
  std::uint32_t energyPerHour = 0;        // kcal
  std::optional<std::uint8_t> heartRate;  // beats per minute, when a monitor reports one
  std::uint32_t elapsedSeconds = 0;

  bool operator==(const RowerValues& other) const;
  bool operator!=(const RowerValues& other) const { return !(*this == other); }
};

// The notifications for values, each at most maxBytes long (at least 11, the largest field
// group with its flags), in the order they are sent.
std::vector<BluetoothValue> rowerDataNotifications(
    const RowerValues& values, std::size_t maxBytes = ftms::kDefaultNotificationBytes);

// Fitness Machine Feature (0x2ACC): what the Rower Data fills; no target settings.
BluetoothValue featureValue(bool heartRate);

// Training Status (0x2AD3): no status text, then status.
BluetoothValue trainingStatusValue(std::uint8_t status);

}  // namespace kelvane
