// The publisher this build has. The choice is the build's (publish/CMakeLists.txt): the MQTT
// client over libmosquitto where that library is available, none elsewhere (the Windows
// cross build), so that the shells stay free of platform tests.
#pragma once

#include <memory>
#include <ostream>

#include "publish/publish_settings.h"
#include "service/monitor_message_observer.h"

namespace kelvane {

// Whether this build can publish at all.
bool publishingAvailable();

// A running publisher for settings, logging to log, or nullptr where publishing is not part
// of the build (after a log line saying so). A broker that cannot be reached is not an
// error: the publisher keeps trying. Throws std::runtime_error for settings the client
// cannot use (an unreadable CA file); its text never holds the password.
// Call before the data thread starts; the result must outlive it.
std::unique_ptr<MonitorMessageObserver> startPublisher(const PublishSettings& settings,
                                                       std::ostream& log);

}  // namespace kelvane
