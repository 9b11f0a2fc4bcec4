#include "app/publishing.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "app/host_name.h"
#include "app/settings/number_setting.h"
#include "app/settings/setting_table.h"
#include "app/whole_number.h"
#include "publish/start_publisher.h"
#include "service/web_socket_handler.h"

namespace kelvane {
namespace {

constexpr const char* kBrokerSetting = settingName("mqttBroker");
constexpr const char* kStationSetting = settingName("mqttStation");
constexpr const char* kPrefixSetting = settingName("mqttPrefix");
constexpr const char* kUserSetting = settingName("mqttUser");
constexpr const char* kPasswordSetting = settingName("mqttPassword");
constexpr const char* kCaFileSetting = settingName("mqttCaFile");
constexpr const char* kSessionSetting = settingName("mqttSessionId");
constexpr const char* kQueueLimitSetting = settingName("mqttQueueLimit");
constexpr const char* kHomeAssistantSetting = settingName("mqttHomeAssistant");
constexpr const char* kDiscoveryPrefixSetting = settingName("mqttDiscoveryPrefix");

// A text setting, trimmed (a value written by hand often ends in a line end); an empty one
// counts as missing.
std::optional<std::string> readSetting(SettingsStore& store, const char* name) {
  std::optional<std::string> value = store.readText(name);
  if (!value) return std::nullopt;
  std::string trimmed(trimAsciiSpace(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::runtime_error unusable(const std::string& source, const std::string& reason) {
  return std::runtime_error(source + " cannot be used: " + reason);
}

// A setting whose every character counts (a password, a session text): only a line end is cut.
std::optional<std::string> readExactSetting(SettingsStore& store, const char* name) {
  std::optional<std::string> value = store.readText(name);
  while (value && !value->empty() && (value->back() == '\n' || value->back() == '\r')) {
    value->pop_back();
  }
  return value;
}

std::string settingSource(const char* name) {
  return std::string("the setting ") + name;
}

// An on/off setting; missing is off. Anything else stops the start, naming the setting.
bool readSwitch(SettingsStore& store, const char* name) {
  const std::optional<std::string> value = readSetting(store, name);
  if (!value) return false;
  std::string word = *value;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "on" || word == "1" || word == "true" || word == "yes") return true;
  if (word == "off" || word == "0" || word == "false" || word == "no") return false;
  throw unusable(settingSource(name),
                 "it is neither on nor off (it accepts on, off, 1, 0, true, false, yes, no)");
}

}  // namespace

std::optional<PublishingSetup> loadPublishing(const PublishingOptions& options,
                                              SettingsStore& store,
                                              const std::string& defaultStation,
                                              const std::string& version) {
  std::string error;
  const std::optional<std::string> broker =
      options.broker ? options.broker : readSetting(store, kBrokerSetting);
  if (!broker) {
    if (options.station) {
      throw std::runtime_error(
          "--station names this station on an MQTT broker: give one with "
          "--mqtt HOST[:PORT] or the setting mqttBroker");
    }
    return std::nullopt;
  }
  PublishingSetup setup;
  PublishSettings& settings = setup.settings;
  settings.version = version;
  const std::string brokerSource = options.broker ? "--mqtt" : settingSource(kBrokerSetting);
  if (!parseBrokerAddress(*broker, &settings.host, &settings.port, &error)) {
    throw unusable(brokerSource, error);
  }

  const std::optional<std::string> station =
      options.station ? options.station : readSetting(store, kStationSetting);
  settings.station = station.value_or(defaultStation);
  if (!checkStationName(settings.station, &error)) {
    throw unusable(options.station ? "--station"
                   : station       ? settingSource(kStationSetting)
                                   : "the host name as station name (set mqttStation)",
                   error);
  }
  if (std::optional<std::string> prefix = readSetting(store, kPrefixSetting)) {
    settings.prefix = *prefix;
  }
  if (!checkTopicPrefix(settings.prefix, &error)) {
    throw unusable(settingSource(kPrefixSetting), error);
  }

  settings.user = readSetting(store, kUserSetting).value_or("");
  if (const char* fromEnvironment = std::getenv(kMqttPasswordVariable)) {
    settings.password = fromEnvironment;
  } else {
    settings.password = readExactSetting(store, kPasswordSetting).value_or("");
  }
  if (!settings.password.empty() && settings.user.empty()) {
    throw std::runtime_error(std::string("an MQTT password is given but no user name: set ") +
                             kUserSetting);
  }
  settings.caFile = readSetting(store, kCaFileSetting).value_or("");
  if (const auto limit = readNumberSetting(store, settingEntry(kQueueLimitSetting))) {
    settings.queueLimit = *limit;
  }
  settings.homeAssistant = readSwitch(store, kHomeAssistantSetting);
  if (std::optional<std::string> prefix = readSetting(store, kDiscoveryPrefixSetting)) {
    settings.discoveryPrefix = *prefix;
  }
  if (!checkTopicPrefix(settings.discoveryPrefix, &error)) {
    throw unusable(settingSource(kDiscoveryPrefixSetting), error);
  }
  setup.sessionId = readExactSetting(store, kSessionSetting).value_or("");
  return setup;
}

std::unique_ptr<MonitorMessageObserver> startPublishing(const PublishingOptions& options,
                                                        SettingsStore& store,
                                                        Velmor::WebSocketHandler& handler,
                                                        const std::string& version,
                                                        std::ostream& startLog, std::ostream& log) {
  std::optional<PublishingSetup> setup = loadPublishing(options, store, hostStationName(), version);
  if (!setup) return nullptr;
  const PublishSettings& settings = setup->settings;
  if (publishingAvailable())
    startLog << "MQTT publishing to " << brokerAddressText(settings.host, settings.port)
             << (settings.caFile.empty() ? "" : " over TLS") << " under "
             << stationTopicRoot(settings)
             << (settings.user.empty() ? "" : " as user " + settings.user)
             << (settings.homeAssistant
                     ? ", with Home Assistant discovery under " + settings.discoveryPrefix + "/"
                     : "")
             << "\n"
             << std::flush;
  std::unique_ptr<MonitorMessageObserver> publisher = startPublisher(settings, log);
  if (publisher) handler.addMessageObserver(publisher.get(), setup->sessionId);
  return publisher;
}

}  // namespace kelvane
