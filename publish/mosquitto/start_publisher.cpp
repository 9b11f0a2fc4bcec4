#include "publish/start_publisher.h"

#include "publish/mosquitto/mqtt_publisher.h"

namespace kelvane {

bool publishingAvailable() {
  return true;
}

std::unique_ptr<MonitorMessageObserver> startPublisher(const PublishSettings& settings,
                                                       std::ostream& log) {
  auto publisher = std::make_unique<MqttPublisher>(settings, log);
  publisher->start();
  return publisher;
}

}  // namespace kelvane
