// Home Assistant's MQTT discovery against a real mosquitto broker on loopback, read back with
// Debian's mosquitto_sub as Home Assistant would find them: one retained config per sensor of
// each monitor under the discovery prefix, in the shape discovery takes, pointing at the
// monitor's message topics and at the station's status for availability; none when it is off.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "publish/mosquitto/mqtt_publisher.h"
#include "tests/support/log_sink.h"
#include "tests/support/mosquitto_broker.h"

namespace kelvane {
namespace {

using test::LogSink;
using test::MosquittoBroker;
using test::MqttSubscriber;

// topic -> payload of the retained messages under topic filter, as mosquitto_sub prints them
// with -v (topic, a space, the payload), waiting at most a few seconds.
std::map<std::string, std::string> retainedUnder(const MosquittoBroker& broker,
                                                 const std::string& filter, int expected) {
  const std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                              " -t '" + filter + "' -v --retained-only -W 5 -C " +
                              std::to_string(expected) + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      out.append(buffer.data(), got);
    ::pclose(pipe);
  }
  std::map<std::string, std::string> messages;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) messages[line.substr(0, space)] = line.substr(space + 1);
  }
  return messages;
}

PublishSettings discoverySettings(const MosquittoBroker& broker, bool on) {
  PublishSettings settings = test::publishSettingsFor(broker, "erg 3");
  settings.homeAssistant = on;
  return settings;
}

TEST(HomeAssistantDiscovery, EachMonitorsSensorsAreAnnouncedRetainedInDiscoveryShape) {
  MosquittoBroker broker;
  MqttSubscriber status(broker.port(), "kelvane/#");
  LogSink log;
  {
    MqttPublisher publisher(discoverySettings(broker, true), log);
    publisher.start();
    publisher.onMonitorCount(2);
    ASSERT_TRUE(status.waitFor("kelvane/erg 3/status"));
    ASSERT_TRUE(publisher.waitUntilIdle(std::chrono::seconds(20)));
  }
  // Kept by the broker after the station has gone, as Home Assistant needs them.
  const auto configs = retainedUnder(broker, "homeassistant/#", 10);
  ASSERT_EQ(configs.size(), 10u) << log.text();
  const std::map<std::string, std::pair<std::string, std::string>> sensors = {
      {"power", {"StrokeDataUpdate", "W"}},
      {"pace", {"StrokeDataUpdate", "s/500m"}},
      {"stroke_rate", {"StrokeDataUpdate", "spm"}},
      {"distance", {"StrokeDataUpdate", "m"}},
      {"heart_rate", {"StrokeStatisticsUpdate", "bpm"}},
  };
  for (int device : {0, 1}) {
    for (const auto& [id, expected] : sensors) {
      // The station's space is no character of a node id.
      const std::string topic =
          "homeassistant/sensor/kelvane_erg_3/" + std::to_string(device) + "_" + id + "/config";
      ASSERT_EQ(configs.count(topic), 1u) << topic;
      Json::Value config;
      ASSERT_TRUE(Json::Reader().parse(configs.at(topic), config)) << configs.at(topic);
      SCOPED_TRACE(config.toStyledString());
      EXPECT_EQ(config["state_topic"].asString(),
                "kelvane/erg 3/" + std::to_string(device) + "/" + expected.first);
      EXPECT_EQ(config["unit_of_measurement"].asString(), expected.second);
      EXPECT_EQ(config["unique_id"].asString(),
                "kelvane_erg_3_" + std::to_string(device) + "_" + id);
      EXPECT_NE(config["value_template"].asString().find("value_json.data."), std::string::npos);
      EXPECT_EQ(config["availability_topic"].asString(), "kelvane/erg 3/status");
      EXPECT_EQ(config["payload_available"].asString(), "online");
      EXPECT_EQ(config["payload_not_available"].asString(), "offline");
      EXPECT_EQ(config["device"]["identifiers"][0].asString(),
                "kelvane_erg_3_" + std::to_string(device));
      EXPECT_EQ(config["state_class"].asString(), "measurement");
    }
  }
}

TEST(HomeAssistantDiscovery, OffAnnouncesNothingAndAMonitorGoneIsRemoved) {
  MosquittoBroker broker;
  MqttSubscriber everything(broker.port(), "#");
  LogSink log;
  {
    MqttPublisher off(discoverySettings(broker, false), log);
    off.start();
    off.onMonitorCount(1);
    ASSERT_TRUE(everything.waitFor("kelvane/erg 3/status"));
    ASSERT_TRUE(off.waitUntilIdle(std::chrono::seconds(20)));
  }
  for (const auto& m : everything.messages())
    EXPECT_EQ(m.topic.rfind("homeassistant/", 0), std::string::npos) << m.topic;

  MqttPublisher on(discoverySettings(broker, true), log);
  on.start();
  on.onMonitorCount(2);
  ASSERT_TRUE(everything.waitFor("homeassistant/sensor/kelvane_erg_3/1_heart_rate/config"));
  ASSERT_TRUE(on.waitUntilIdle(std::chrono::seconds(20)));
  on.onMonitorCount(1);
  // An empty retained config takes the monitor's sensors out of Home Assistant.
  ASSERT_TRUE(
      everything.waitFor("homeassistant/sensor/kelvane_erg_3/1_power/config",
                         [](const MqttSubscriber::Message& m) { return m.payload.empty(); }));
  ASSERT_TRUE(on.waitUntilIdle(std::chrono::seconds(20)));
  const auto left = retainedUnder(broker, "homeassistant/#", 6);
  for (const auto& [topic, payload] : left)
    EXPECT_EQ(topic.find("/1_"), std::string::npos) << topic << " " << payload;
  EXPECT_EQ(left.size(), 5u);
}

}  // namespace
}  // namespace kelvane
