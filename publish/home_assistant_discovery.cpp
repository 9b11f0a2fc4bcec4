#include "publish/home_assistant_discovery.h"

#include <json/value.h>

#include <utility>

#include "service/wire/json_text.h"
#include "service/wire/message_types.h"

namespace kelvane {
namespace {

struct Sensor {
  const char* id;             // the object id's tail and the unique id's
  const char* name;           // shown in Home Assistant under the device's name
  const char* messageType;    // the monitor message that carries the value
  const char* valueTemplate;  // picks the value out of the message's JSON text
  const char* unit;
  const char* deviceClass;  // empty: none that fits
  const char* icon;
};

// The values a stroke's messages carry. Pace is splitTime (ms per 500 m) in seconds; the heart
// rate is missing from a stroke without one, which Home Assistant then shows as unknown.
const Sensor kSensors[] = {
    {"power", "Power", kStrokeDataUpdateMessage, "{{ value_json.data.power }}", "W", "power",
     "mdi:lightning-bolt"},
    {"pace", "Pace", kStrokeDataUpdateMessage,
     "{{ (value_json.data.splitTime / 1000) | round(1) }}", "s/500m", "", "mdi:timer-outline"},
    {"stroke_rate", "Stroke rate", kStrokeDataUpdateMessage,
     "{{ value_json.data.strokesPerMinute }}", "spm", "", "mdi:rowing"},
    {"distance", "Distance", kStrokeDataUpdateMessage, "{{ value_json.data.workDistance }}", "m",
     "distance", "mdi:map-marker-distance"},
    {"heart_rate", "Heart rate", kStrokeStatisticsUpdateMessage,
     "{{ value_json.data.heartRate | default(None) }}", "bpm", "", "mdi:heart-pulse"},
};

// Home Assistant's node and object ids take letters, digits, '_' and '-' only.
std::string idText(const std::string& text) {
  std::string id;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    id += kept ? c : '_';
  }
  return id;
}

std::string nodeId(const PublishSettings& settings) {
  return "kelvane_" + idText(settings.station);
}

std::string configTopic(const PublishSettings& settings, int deviceNr, const Sensor& sensor) {
  return settings.discoveryPrefix + "/sensor/" + nodeId(settings) + "/" + std::to_string(deviceNr) +
         "_" + sensor.id + "/config";
}

}  // namespace

std::vector<DiscoveryConfig> discoveryConfigs(const PublishSettings& settings, int deviceNr) {
  const std::string root = stationTopicRoot(settings);
  const std::string device = nodeId(settings) + "_" + std::to_string(deviceNr);

  Json::Value deviceInfo(Json::objectValue);
  deviceInfo["identifiers"].append(device);
  deviceInfo["name"] = settings.station + " rower " + std::to_string(deviceNr);
  deviceInfo["manufacturer"] = "Kelvane";
  deviceInfo["model"] = "Rowing ergometer monitor";
  deviceInfo["sw_version"] = settings.version;

  std::vector<DiscoveryConfig> configs;
  for (const Sensor& sensor : kSensors) {
    Json::Value config(Json::objectValue);
    config["name"] = sensor.name;
    config["unique_id"] = device + "_" + sensor.id;
    config["object_id"] = device + "_" + sensor.id;
    config["state_topic"] = root + std::to_string(deviceNr) + "/" + sensor.messageType;
    config["value_template"] = sensor.valueTemplate;
    config["unit_of_measurement"] = sensor.unit;
    if (*sensor.deviceClass) config["device_class"] = sensor.deviceClass;
    config["state_class"] = "measurement";
    config["icon"] = sensor.icon;
    // The station's retained status: online while it publishes, offline by its last will.
    config["availability_topic"] = statusTopic(settings);
    config["availability_template"] = "{{ value_json.status }}";
    config["payload_available"] = "online";
    config["payload_not_available"] = "offline";
    config["device"] = deviceInfo;
    std::string payload;
    appendJsonText(payload, config);
    configs.push_back({configTopic(settings, deviceNr, sensor), std::move(payload)});
  }
  return configs;
}

std::vector<DiscoveryConfig> discoveryRemovals(const PublishSettings& settings, int deviceNr) {
  std::vector<DiscoveryConfig> removals;
  for (const Sensor& sensor : kSensors) {
    removals.push_back({configTopic(settings, deviceNr, sensor), ""});
  }
  return removals;
}

}  // namespace kelvane
