// Publishing every monitor message to an MQTT broker, as the settings and the command line
// ask: off unless a broker is named (the setting mqttBroker, or --mqtt for one run).
//
// Settings (texts unless noted): mqttBroker HOST[:PORT], mqttStation (default: the host's
// name), mqttPrefix (default "kelvane"), mqttUser, mqttPassword (the environment variable
// KELVANE_MQTT_PASSWORD wins), mqttCaFile (TLS checked against this CA), mqttSessionId (the
// session text of the published summaries' hashes), mqttQueueLimit (number).
// The password is never logged, shown or part of an error text.
//
// Called once at start-up, on the shell's thread, before the server starts.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/settings/settings_store.h"
#include "publish/publish_settings.h"
#include "service/monitor_message_observer.h"

namespace Velmor {
class WebSocketHandler;
}  // namespace Velmor

namespace kelvane {

inline constexpr const char* kMqttPasswordVariable = "KELVANE_MQTT_PASSWORD";

// What the command line says about publishing, for this run only.
struct PublishingOptions {
  std::optional<std::string> broker;   // --mqtt HOST[:PORT]
  std::optional<std::string> station;  // --station NAME
};

struct PublishingSetup {
  PublishSettings settings;
  std::string sessionId;  // the summaries' session text
};

// The setup the options and settings ask for, or nullopt when publishing is off. Throws
// std::runtime_error naming the setting or option that cannot be used.
std::optional<PublishingSetup> loadPublishing(const PublishingOptions& options,
                                              SettingsStore& store,
                                              const std::string& defaultStation,
                                              const std::string& version);

// Loads the setup and, when publishing is on, starts the publisher, writes where it publishes
// on startLog and attaches it to handler; the publisher's own lines go to log. The result
// (nullptr when off) must outlive the data thread. Throws what loadPublishing and
// startPublisher throw.
std::unique_ptr<MonitorMessageObserver> startPublishing(const PublishingOptions& options,
                                                        SettingsStore& store,
                                                        Velmor::WebSocketHandler& handler,
                                                        const std::string& version,
                                                        std::ostream& startLog, std::ostream& log);

}  // namespace kelvane
