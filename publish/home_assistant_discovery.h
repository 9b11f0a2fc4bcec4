// Home Assistant's MQTT discovery for the monitors of this station: for each monitor, one
// retained config per sensor (power, pace, stroke rate, distance, heart rate) under the
// discovery prefix, which points Home Assistant at the monitor's own message topics and at
// the station's status topic for availability. Pure functions; any thread.
//
// Topics: <discoveryPrefix>/sensor/kelvane_<station>/<device>_<sensor>/config, where the
// station is written with every character outside [A-Za-z0-9_-] as '_' (Home Assistant's
// rule for a node id).
#pragma once

#include <string>
#include <vector>

#include "publish/publish_settings.h"

namespace kelvane {

struct DiscoveryConfig {
  std::string topic;
  std::string payload;  // JSON; empty removes the sensor from Home Assistant
};

// The sensors of monitor deviceNr, one config each.
std::vector<DiscoveryConfig> discoveryConfigs(const PublishSettings& settings, int deviceNr);

// The same topics with empty payloads: the monitor is gone, its sensors are removed.
std::vector<DiscoveryConfig> discoveryRemovals(const PublishSettings& settings, int deviceNr);

}  // namespace kelvane
