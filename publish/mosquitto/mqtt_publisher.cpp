#include "publish/mosquitto/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "publish/home_assistant_discovery.h"

namespace kelvane {
namespace {

constexpr int kLiveQos = 0;     // a lost live update is soon followed by the next one
constexpr int kSummaryQos = 1;  // the workout's state must arrive

// The library's global set-up, once per process; its clean-up is left to the process's end.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// One client per process and station: the broker drops an older connection under the
// same identifier, so two programs on one station name still both publish.
std::string clientId(const std::string& station) {
  return "kelvane-" + station + "-" + std::to_string(::getpid());
}

std::string errorText(int result) {
  if (result == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(result);
}

}  // namespace

MqttPublisher::MqttPublisher(PublishSettings settings, std::ostream& log)
    : settings_(std::move(settings)),
      topicRoot_(stationTopicRoot(settings_)),
      statusTopic_(statusTopic(settings_)),
      address_(brokerAddressText(settings_.host, settings_.port)),
      log_(log),
      queue_(settings_.queueLimit) {
  initialiseLibrary();
  client_ = mosquitto_new(clientId(settings_.station).c_str(), true, this);
  if (!client_) throw std::runtime_error("cannot create the MQTT client: out of memory");
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(client_, static_cast<unsigned>(settings_.inFlightLimit));
  mosquitto_reconnect_delay_set(client_, static_cast<unsigned>(settings_.retryFirst.count()),
                                static_cast<unsigned>(settings_.retryLast.count()), true);
  mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
  mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);

  const std::string offline = offlineStatusText();
  int result = mosquitto_will_set(client_, statusTopic_.c_str(), static_cast<int>(offline.size()),
                                  offline.data(), kSummaryQos, true);
  if (result == MOSQ_ERR_SUCCESS && !settings_.user.empty()) {
    result = mosquitto_username_pw_set(
        client_, settings_.user.c_str(),
        settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  if (result != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(client_);
    throw std::runtime_error("cannot prepare the MQTT client: " + errorText(result));
  }
  if (!settings_.caFile.empty()) {
    // The library only says "invalid arguments" for a file it cannot read: say why here.
    std::ifstream probe(settings_.caFile);
    const int openError = probe ? 0 : errno;
    result = openError ? MOSQ_ERR_INVAL
                       : mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr, nullptr,
                                           nullptr, nullptr);
    if (result == MOSQ_ERR_NOT_SUPPORTED) {
      // The Windows build's library has no TLS: never fall back to sending in the clear.
      mosquitto_destroy(client_);
      throw std::runtime_error("the MQTT CA file " + settings_.caFile +
                               " asks for TLS, which this build of Kelvane does not have; "
                               "remove the setting to publish without TLS");
    }
    if (result != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(client_);
      throw std::runtime_error("the MQTT CA file " + settings_.caFile + " cannot be used: " +
                               (openError ? std::strerror(openError) : errorText(result)));
    }
  }
}

MqttPublisher::~MqttPublisher() {
  bool wasConnected = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wasConnected = connected_;
  }
  changed_.notify_all();
  if (sender_ && sender_->joinable()) sender_->join();
  if (loopStarted_) {
    if (wasConnected) {
      // A clean disconnect does not fire the will: say offline ourselves first.
      const std::string offline = offlineStatusText();
      mosquitto_publish(client_, nullptr, statusTopic_.c_str(), static_cast<int>(offline.size()),
                        offline.data(), kSummaryQos, true);
    }
    mosquitto_disconnect(client_);
    // Without a connection the network thread may sleep through a reconnect delay: cancel it.
    mosquitto_loop_stop(client_, !wasConnected);
  }
  mosquitto_destroy(client_);
}

void MqttPublisher::start() {
  if (!sender_) sender_ = std::make_unique<Thread>([this] { run(); });
}

void MqttPublisher::onMonitorMessage(MonitorMessage message) {
  OutgoingMessage outgoing;
  outgoing.topic.reserve(topicRoot_.size() + 4 + message.messageType.size());
  outgoing.topic += topicRoot_;
  // A message of no one monitor (the race's raceState, deviceNr -1) goes under "race".
  outgoing.topic += message.deviceNr < 0 ? std::string("race") : std::to_string(message.deviceNr);
  outgoing.topic += '/';
  outgoing.topic += message.messageType;
  outgoing.payload = std::move(message.text);
  outgoing.summary = message.summary;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t dropped = queue_.push(std::move(outgoing));
    droppedUnreported_ += dropped;
    counters_.dropped += dropped;
  }
  changed_.notify_one();
}

void MqttPublisher::onMonitorCount(int count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count == monitorCount_) return;
    monitorCount_ = count;
    statusPending_ = true;
  }
  changed_.notify_one();
}

MqttPublisher::Counters MqttPublisher::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Counters copy = counters_;
  copy.connected = connected_;
  return copy;
}

bool MqttPublisher::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return queue_.empty() && discoveryPending_.empty() && inFlight_ == 0 && !statusPending_;
  });
}

void MqttPublisher::logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_ << line << '\n' << std::flush;
}

bool MqttPublisher::connectFirst() {
  // The library reconnects by itself only after an attempt has begun; until one begins
  // (the broker refuses at once, the name does not resolve) the attempts are ours.
  std::chrono::seconds delay = settings_.retryFirst;
  bool told = false;
  while (true) {
    const int result = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port,
                                               settings_.keepAliveSeconds);
    if (result == MOSQ_ERR_SUCCESS) return true;
    if (!told) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        downTold_ = true;
      }
      logLine("MQTT broker " + address_ + " not reached: " + errorText(result) +
              "; trying again in the background");
      told = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, delay, [&] { return stopping_; })) return false;
    delay = std::min(delay * 2, settings_.retryLast);
  }
}

void MqttPublisher::run() {
  if (!connectFirst()) return;
  const int started = mosquitto_loop_start(client_);
  if (started != MOSQ_ERR_SUCCESS) {
    logLine("MQTT publishing stopped: the client's thread cannot start: " + errorText(started));
    return;
  }
  loopStarted_ = true;

  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    const auto reportAt = lastDropReport_ == std::chrono::steady_clock::time_point{}
                              ? now
                              : lastDropReport_ + settings_.dropReportPeriod;
    if (droppedUnreported_ > 0 && now >= reportAt) {
      const std::uint64_t dropped = droppedUnreported_;
      droppedUnreported_ = 0;
      lastDropReport_ = now;
      lock.unlock();
      logLine("MQTT: " + std::to_string(dropped) + (dropped == 1 ? " message" : " messages") +
              " dropped (the broker at " + address_ + " is slow or away)");
      lock.lock();
      continue;
    }
    const auto silentAt = downSince_ + settings_.silentDownReport;
    if (!connected_ && !downTold_ && now >= silentAt) {
      downTold_ = true;
      lock.unlock();
      logLine("MQTT broker " + address_ + " not reached yet; trying again");
      lock.lock();
      continue;
    }
    const bool canSend = connected_ && inFlight_ < settings_.inFlightLimit;
    if (canSend && (statusPending_ || !discoveryPending_.empty() || !queue_.empty())) {
      OutgoingMessage message;
      if (statusPending_) {
        statusPending_ = false;
        message = {statusTopic_, onlineStatusText(settings_.version, monitorCount_), true};
        if (settings_.homeAssistant) queueDiscovery();
      } else if (!discoveryPending_.empty()) {
        message = std::move(discoveryPending_.front());
        discoveryPending_.pop_front();
      } else {
        message = std::move(*queue_.pop());
      }
      ++inFlight_;
      ++counters_.handedOver;
      lock.unlock();
      const int result = mosquitto_publish(
          client_, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
          message.payload.data(), message.summary ? kSummaryQos : kLiveQos, message.summary);
      lock.lock();
      if (result != MOSQ_ERR_SUCCESS) {
        // The connection went between the check and the hand-over: the message is lost.
        inFlight_ = inFlight_ > 0 ? inFlight_ - 1 : 0;
        ++counters_.dropped;
        ++droppedUnreported_;
        changed_.notify_all();
      }
      continue;
    }
    const auto wake = [&] {
      const auto at = std::chrono::steady_clock::now();
      return stopping_ || (droppedUnreported_ > 0 && at >= reportAt) ||
             (!connected_ && !downTold_ && at >= downSince_ + settings_.silentDownReport) ||
             (connected_ && inFlight_ < settings_.inFlightLimit &&
              (statusPending_ || !discoveryPending_.empty() || !queue_.empty()));
    };
    auto until = std::chrono::steady_clock::time_point::max();
    if (droppedUnreported_ > 0) until = reportAt;
    if (!connected_ && !downTold_) until = std::min(until, silentAt);
    if (until == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock, wake);
    } else {
      changed_.wait_until(lock, until, wake);
    }
  }
}

void MqttPublisher::queueDiscovery() {
  // A reconnect sends them again: a broker restarted without its retained store gets them.
  discoveryPending_.clear();
  for (int device = 0; device < monitorCount_; ++device) {
    for (DiscoveryConfig& config : discoveryConfigs(settings_, device)) {
      discoveryPending_.push_back({std::move(config.topic), std::move(config.payload), true});
    }
  }
  for (int device = monitorCount_; device < discoveredMonitors_; ++device) {
    for (DiscoveryConfig& config : discoveryRemovals(settings_, device)) {
      discoveryPending_.push_back({std::move(config.topic), std::move(config.payload), true});
    }
  }
  discoveredMonitors_ = monitorCount_;
}

void MqttPublisher::onConnect(mosquitto*, void* self, int result) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::string line;
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    if (result == 0) {
      publisher->connected_ = true;
      publisher->inFlight_ = 0;  // what was in flight on the old connection is not ours to count
      publisher->statusPending_ = true;
      publisher->lastRefusal_.clear();
      publisher->downTold_ = false;
      ++publisher->counters_.connections;
      line = "MQTT broker " + publisher->address_ + " reached: publishing under " +
             publisher->topicRoot_;
    } else {
      const std::string reason = mosquitto_connack_string(result);
      publisher->downTold_ = true;
      if (reason != publisher->lastRefusal_) {
        publisher->lastRefusal_ = reason;
        line = "MQTT broker " + publisher->address_ + " refused the connection: " + reason;
        if (result == 4 || result == 5) line += " (check the MQTT user name and password)";
        line += "; trying again";
      }
    }
  }
  publisher->changed_.notify_all();
  if (!line.empty()) publisher->logLine(line);
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int result) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::string line;
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    const std::string reason = mosquitto_strerror(result);
    if (publisher->stopping_) {
    } else if (publisher->connected_) {
      line = "MQTT broker " + publisher->address_ + " lost: " + reason + "; trying again";
      publisher->downSince_ = std::chrono::steady_clock::now();
      publisher->downTold_ = true;
    } else if (publisher->lastRefusal_.empty()) {
      // Ended before the broker accepted us (a TLS handshake that failed, say), and not
      // after a refusal, which onConnect has told: said once until the broker is reached.
      publisher->lastRefusal_ = reason;
      publisher->downTold_ = true;
      line = "MQTT broker " + publisher->address_ + " not reached: " + reason + "; trying again";
    }
    publisher->connected_ = false;
  }
  publisher->changed_.notify_all();
  if (!line.empty()) publisher->logLine(line);
}

void MqttPublisher::onPublish(mosquitto*, void* self, int) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    if (publisher->inFlight_ > 0) --publisher->inFlight_;
    ++publisher->counters_.written;
  }
  publisher->changed_.notify_all();
}

}  // namespace kelvane
