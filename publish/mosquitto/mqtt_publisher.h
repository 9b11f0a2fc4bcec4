// MqttPublisher: publishes every monitor message of this station to an MQTT broker through
// libmosquitto, without ever holding up the data thread.
//
// The data thread only queues (onMonitorMessage: a topic string, a move, a short lock).
// A sender thread of ours hands queued messages to the library while the broker is
// connected, at most inFlightLimit at a time; the library's network thread writes them,
// keeps the connection alive and reconnects with back-off once a first connection attempt
// has begun (the sender thread retries that first attempt itself, so a broker that is down
// at start is reached when it comes). Live updates go with QoS 0, summaries with QoS 1 and
// retained; the retained status says online with the version and the monitor count, and the
// broker's last will turns it offline when the program dies.
//
// Log lines (to the given stream, whole lines, from either thread): broker reached, lost,
// not reached, refused (with the broker's reason), and dropped messages at most once per
// dropReportPeriod. The password is handed to the library only, never written anywhere.
//
// Threads: onMonitorMessage and onMonitorCount from the data thread; counters and
// waitUntilIdle from any thread; construction, start and destruction from one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "base/thread.h"
#include "publish/publish_queue.h"
#include "publish/publish_settings.h"
#include "service/monitor_message_observer.h"

struct mosquitto;

namespace kelvane {

class MqttPublisher : public MonitorMessageObserver {
 public:
  struct Counters {
    std::uint64_t handedOver = 0;   // messages given to the library (status included)
    std::uint64_t written = 0;      // of those, written (QoS 0) or acknowledged (QoS 1)
    std::uint64_t dropped = 0;      // dropped from the full queue or lost on a lost connection
    std::uint64_t connections = 0;  // times the broker accepted us
    bool connected = false;
  };

  // Prepares the client (login, will, TLS); connects only in start(). Throws
  // std::runtime_error for settings the library refuses (an unreadable CA file).
  MqttPublisher(PublishSettings settings, std::ostream& log);
  // Publishes the offline status when connected, disconnects and ends both threads.
  ~MqttPublisher() override;

  // Starts the sender thread, which begins connecting; returns at once.
  void start();

  void onMonitorMessage(MonitorMessage message) override;
  void onMonitorCount(int count) override;

  Counters counters() const;
  // Waits until nothing waits in the queue or in the library, for tests and benchmarks.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

 private:
  void run();
  bool connectFirst();
  void logLine(const std::string& line);
  // With the status: the configs of every monitor, and removals of the monitors gone since.
  // The caller holds mutex_.
  void queueDiscovery();

  // Library callbacks, on its network thread.
  static void onConnect(mosquitto* client, void* self, int result);
  static void onDisconnect(mosquitto* client, void* self, int result);
  static void onPublish(mosquitto* client, void* self, int messageId);

  const PublishSettings settings_;
  const std::string topicRoot_;  // "<prefix>/<station>/"
  const std::string statusTopic_;
  const std::string address_;  // host:port as the log shows it
  std::ostream& log_;
  std::mutex logMutex_;  // guards writes to log_ from the two threads

  mosquitto* client_ = nullptr;  // created and destroyed by the owner's thread
  std::unique_ptr<Thread> sender_;
  bool loopStarted_ = false;  // the library's network thread runs; sender thread writes

  // Guards every field below; changed is signalled whenever one of them changes.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  PublishQueue queue_;
  bool stopping_ = false;       // set by the destructor
  bool connected_ = false;      // the broker has accepted us and not been lost since
  bool statusPending_ = false;  // the online status is to be (re)published
  int monitorCount_ = 0;
  // Home Assistant's discovery configs to publish before the queue (retained, QoS 1), and
  // how many monitors the broker holds configs for.
  std::deque<OutgoingMessage> discoveryPending_;
  int discoveredMonitors_ = 0;
  std::size_t inFlight_ = 0;  // handed to the library and not yet written or acknowledged
  std::uint64_t droppedUnreported_ = 0;
  std::chrono::steady_clock::time_point lastDropReport_{};  // none yet: the first is at once
  std::string lastRefusal_;  // the broker's last refusal, logged once until it changes
  // Since when the broker has not been connected, and whether the log has said so since: a
  // silent failure (a TLS handshake the library gives up on quietly) is told after a while.
  std::chrono::steady_clock::time_point downSince_ = std::chrono::steady_clock::now();
  bool downTold_ = false;
  Counters counters_;
};

}  // namespace kelvane
