// The build without an MQTT client library: publishing is switched off with a log line.
#include "publish/start_publisher.h"

namespace kelvane {

bool publishingAvailable() {
  return false;
}

std::unique_ptr<MonitorMessageObserver> startPublisher(const PublishSettings& settings,
                                                       std::ostream& log) {
  log << "MQTT publishing is not part of this build; " << settings.host << " is not published to\n"
      << std::flush;
  return nullptr;
}

}  // namespace kelvane
