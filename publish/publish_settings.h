// What the MQTT publisher needs to know: where the broker is, how to log in, and the names
// its topics are made of; with the checks that keep a configured name from becoming a topic
// wildcard or an extra topic level. Plain data and pure functions, safe from any thread.
//
// Topics: <prefix>/<station>/<device>/<messageType> for each monitor message, and
// <prefix>/<station>/status for the station's retained state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

inline constexpr std::uint16_t kMqttDefaultPort = 1883;  // MQTT's registered port
inline constexpr const char* kMqttDefaultPrefix = "kelvane";
inline constexpr const char* kMqttDefaultDiscoveryPrefix = "homeassistant";

struct PublishSettings {
  std::string host;  // the broker's host name or address
  std::uint16_t port = kMqttDefaultPort;
  std::string station;                      // this PC's name among the stations: one topic level
  std::string prefix = kMqttDefaultPrefix;  // the topic levels above the stations
  std::string user;                         // empty: connect without a user name
  std::string password;                     // only with a user; never logged or shown
  std::string caFile;                       // empty: plain TCP; else TLS, checked against this CA
  std::string version;                      // the program's version, in the status
  // Home Assistant's MQTT discovery: retained sensor configs for each monitor under
  // discoveryPrefix (Home Assistant's own default prefix unless the broker's is another).
  bool homeAssistant = false;
  std::string discoveryPrefix = kMqttDefaultDiscoveryPrefix;
  // Messages waiting for the broker. One rower makes about 15 a second while rowing, so
  // this holds about a minute of a station with a few rowers: enough to ride out a short
  // broker restart, small enough (a few hundred kilobytes) to be harmless when it is gone.
  std::size_t queueLimit = 1000;
  // Handed to the client library and not yet written (QoS 0) or acknowledged (QoS 1): keeps
  // the library's own queue, which has no bound, short.
  std::size_t inFlightLimit = 100;
  // Back-off between connection attempts: doubles from the first to the last.
  std::chrono::seconds retryFirst{1};
  std::chrono::seconds retryLast{30};
  int keepAliveSeconds = 30;  // the broker notices a dead station (and sends the will) in 1.5x
  // At most one log line about dropped messages per period.
  std::chrono::seconds dropReportPeriod{60};
  // A broker not reached after this long, without a word from the library, is logged.
  std::chrono::seconds silentDownReport{10};
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" into host and port (the default port when
// none is given). false with a one-line reason when the text is empty or the port is not a
// whole number from 1 to 65535.
bool parseBrokerAddress(const std::string& text, std::string* host, std::uint16_t* port,
                        std::string* error);

// The address as the log shows it: host:port, [host]:port for an IPv6 address.
std::string brokerAddressText(const std::string& host, std::uint16_t port);

// The longest topic level a station name or prefix may have: far more than any name needs,
// and far less than MQTT's 65535 bytes for a whole topic.
inline constexpr std::size_t kMostTopicLevelBytes = 256;

// A station name is one topic level: not empty, no '/', no wildcard '+' or '#', no control
// characters, UTF-8, at most kMostTopicLevelBytes. A prefix may span levels ("club/kelvane")
// but has no empty level and no wildcard. false with a reason naming what is wrong.
bool checkStationName(const std::string& name, std::string* error);
bool checkTopicPrefix(const std::string& prefix, std::string* error);

// "<prefix>/<station>/" , the start of every topic of the station.
std::string stationTopicRoot(const PublishSettings& settings);
// "<prefix>/<station>/status".
std::string statusTopic(const PublishSettings& settings);

// The retained status texts: {"monitors":N,"status":"online","version":V} while publishing,
// {"status":"offline"} as the broker's last will.
std::string onlineStatusText(const std::string& version, int monitors);
std::string offlineStatusText();

}  // namespace kelvane
